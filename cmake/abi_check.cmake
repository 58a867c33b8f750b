# Run by the targets of cmake/abi.cmake:
#   MODE=check   abidiff of LIBRARY against every description in ABI_DIR of the
#                same major version: no incompatible change against any, no
#                change at all against the one of VERSION;
#   MODE=update  writes the description of VERSION from LIBRARY.
cmake_minimum_required(VERSION 3.18)
foreach(var ABIDIFF ABIDW LIBRARY ABI_DIR HEADERS SOURCE_DIR VERSION MODE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "abi_check: ${var} not given")
  endif()
endforeach()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(own ${ABI_DIR}/VIVavevadaZID-${VERSION}.abi)

if(MODE STREQUAL "update")
  # Only what the library exports, with the types of the public header; paths
  # relative to the project, so the file does not depend on the checkout.
  execute_process(COMMAND ${ABIDW} --exported-interfaces-only --headers-dir ${HEADERS}
                          --drop-private-types --no-corpus-path --no-comp-dir-path --no-show-locs
                          ${LIBRARY}
                  OUTPUT_VARIABLE xml RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "abidw failed (${result}): ${err}")
  endif()
  string(REPLACE "${SOURCE_DIR}/" "" xml "${xml}")
  file(WRITE ${own} "${xml}")
  message(STATUS "wrote ${own}")
  return()
endif()

file(GLOB descriptions ${ABI_DIR}/VIVavevadaZID-${major}.*.abi)
if(NOT EXISTS ${own})
  message(FATAL_ERROR "abi_check: no description of ${VERSION} (${own}); after a version change "
                      "write it with the target abi_update and commit it")
endif()
# abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an incompatible change.
foreach(description IN LISTS descriptions)
  get_filename_component(name ${description} NAME)
  execute_process(COMMAND ${ABIDIFF} --exported-interfaces-only --hd2 ${HEADERS}
                          --drop-private-types ${description} ${LIBRARY}
                  RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE err)
  if(description STREQUAL own)
    set(allowed 0)
  else()
    set(allowed 0 4)
  endif()
  if(NOT result IN_LIST allowed)
    if(description STREQUAL own AND result EQUAL 4)
      set(why "the interface changed within version ${VERSION}: a new function needs a new minor "
              "version with its own version node (src/api/exports.map) and description "
              "(target abi_update)")
    else()
      set(why "an incompatible change against ${name}: an application built against that "
              "version would no longer run")
    endif()
    string(JOIN "" why ${why})
    message(FATAL_ERROR "ABI check failed (abidiff status ${result}): ${why}\n${report}${err}")
  endif()
  message(STATUS "ABI compatible with ${name}")
endforeach()
