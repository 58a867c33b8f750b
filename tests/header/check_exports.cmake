# Compares the dynamic symbol table of the shared library with the functions
# the public header declares, and checks the library's SONAME.
#   cmake -DNM=... -DOBJDUMP=... -DLIBRARY=... -DHEADER=... -DSONAME=... -P check_exports.cmake
foreach(var NM OBJDUMP LIBRARY HEADER SONAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_exports: ${var} not given")
  endif()
endforeach()

# Declarations in the header begin a line with SDK_API; the function name is
# the last identifier before the parameter list.
file(STRINGS ${HEADER} declarations REGEX "^SDK_API ")
set(declared "")
foreach(line IN LISTS declarations)
  if(NOT line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(")
    message(FATAL_ERROR "check_exports: cannot read the declaration: ${line}")
  endif()
  list(APPEND declared ${CMAKE_MATCH_1})
endforeach()
list(LENGTH declared declared_count)
list(REMOVE_DUPLICATES declared)
list(LENGTH declared unique_count)
if(NOT declared_count EQUAL unique_count)
  message(FATAL_ERROR "check_exports: a function is declared twice in ${HEADER}")
endif()

# Functions only: a version node is an absolute symbol "NODE@NODE".
include(${CMAKE_CURRENT_LIST_DIR}/read_exports.cmake)
read_exports(${NM} ${LIBRARY} symbols)
set(exported "")
foreach(symbol IN LISTS symbols)
  string(REGEX MATCH "^[^@]+" name "${symbol}")
  if(NOT symbol STREQUAL "${name}@${name}")
    list(APPEND exported ${name})
  endif()
endforeach()

list(SORT declared)
list(SORT exported)
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
if(missing OR extra)
  message(FATAL_ERROR "check_exports: the library's symbols differ from the header\n"
                      "  declared but not exported: ${missing}\n"
                      "  exported but not declared: ${extra}")
endif()
message(STATUS "exports match the header: ${unique_count} functions")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0 OR NOT dump MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "check_exports: no SONAME in ${LIBRARY}")
endif()
string(STRIP "${CMAKE_MATCH_1}" soname)
if(NOT soname STREQUAL SONAME)
  message(FATAL_ERROR "check_exports: SONAME is ${soname}, expected ${SONAME}")
endif()
message(STATUS "SONAME ${soname}")
