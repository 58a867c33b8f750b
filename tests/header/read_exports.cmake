# read_exports(NM LIBRARY OUT): the dynamic symbols LIBRARY defines, as
# "name@NODE" (a version node itself, an absolute symbol, as "NODE@NODE";
# a symbol without a version as "name@").
function(read_exports nm library out)
  execute_process(COMMAND ${nm} -D --defined-only ${library}
                  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "read_exports: ${nm} failed on ${library}")
  endif()
  string(REPLACE "\n" ";" nm_lines "${nm_out}")
  set(exported "")
  foreach(line IN LISTS nm_lines)
    # "address type name[@@NODE]"
    if(line MATCHES "^[0-9a-fA-F]* *A ([^@ ]+)$")
      list(APPEND exported "${CMAKE_MATCH_1}@${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)@@?([^ ]+)$")
      list(APPEND exported "${CMAKE_MATCH_1}@${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)$")
      list(APPEND exported "${CMAKE_MATCH_1}@")
    endif()
  endforeach()
  set(${out} ${exported} PARENT_SCOPE)
endfunction()
