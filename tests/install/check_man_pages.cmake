# The hand-written man pages of the tools against the programs themselves:
# every option of a tool's --help, and every lanectl command of `help`, is in
# its page, so a page cannot fall behind its program.
#   cmake -DPROGRAM=... -DPAGE=... [-DCOMMANDS=ON] -P check_man_pages.cmake
cmake_minimum_required(VERSION 3.18)
foreach(var PROGRAM PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_man_pages: ${var} not given")
  endif()
endforeach()
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result
                ERROR_VARIABLE help_err)
string(APPEND help "${help_err}")
string(REGEX MATCHALL "(^|[ \n])--[a-z][a-z-]+" options "${help}")
set(missing "")
foreach(option IN LISTS options)
  string(STRIP "${option}" option)
  string(FIND "${page}" "${option}" at)
  if(at LESS 0)
    list(APPEND missing ${option})
  endif()
endforeach()

if(COMMANDS)
  # `help` in a session: one command per line, indented by two blanks.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo help
                  COMMAND ${PROGRAM} OUTPUT_VARIABLE session ERROR_VARIABLE session_err)
  string(FIND "${session}" "Result codes:" end)
  string(SUBSTRING "${session}" 0 ${end} session)
  string(REGEX MATCHALL "\n  [a-z]+" commands "${session}")
  foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    if(NOT page MATCHES "\n\\.B[IR]? ${command}[ \n]")
      list(APPEND missing "command ${command}")
    endif()
  endforeach()
endif()

list(REMOVE_DUPLICATES missing)
if(missing)
  message(FATAL_ERROR "${PAGE} does not document: ${missing}")
endif()
list(LENGTH options count)
message(STATUS "${PAGE}: every option documented (${count})")
