# Compares the version node of every export of the shared library with the
# committed list (the Debian symbols file, which the package build checks as
# well), so that no function lands in an older node than the version that
# added it: an application built against a later version is then refused at
# load by an older library ("version 'VIVAVEVADAZID_1.1' not found") instead of
# failing at its first call.
#   cmake -DNM=... -DLIBRARY=... -DSYMBOLS=... -DVERSION=... -P check_export_versions.cmake
cmake_minimum_required(VERSION 3.18)
foreach(var NM LIBRARY SYMBOLS VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_export_versions: ${var} not given")
  endif()
endforeach()

# The list: " name@NODE 1.1.0" lines. The node must be the one of the version
# named (VIVAVEVADAZID_1 for 1.0, VIVAVEVADAZID_1.1 for 1.1), and no node may be
# newer than the library.
file(STRINGS ${SYMBOLS} entries REGEX "^ ")
set(listed "")
set(errors "")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^ ([A-Za-z_][A-Za-z0-9_.]*)@(VIVAVEVADAZID_([0-9]+)(\\.([0-9]+))?) ([0-9]+)\\.([0-9]+)\\.[0-9]+$")
    message(FATAL_ERROR "check_export_versions: cannot read the entry \"${entry}\" of ${SYMBOLS}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(node ${CMAKE_MATCH_2})
  set(node_version ${CMAKE_MATCH_3}.0)
  if(NOT CMAKE_MATCH_5 STREQUAL "")
    set(node_version ${CMAKE_MATCH_3}.${CMAKE_MATCH_5})
  endif()
  set(listed_version ${CMAKE_MATCH_6}.${CMAKE_MATCH_7})
  if(NOT node_version VERSION_EQUAL listed_version)
    string(APPEND errors "  ${name}: listed as added in ${listed_version}, but in node ${node}\n")
  endif()
  if(node_version VERSION_GREATER VERSION)
    string(APPEND errors "  ${name}: node ${node} is newer than the library's version ${VERSION}\n")
  endif()
  list(APPEND listed "${name}@${node}")
endforeach()

# The library's exports, "name@NODE" as in the list.
include(${CMAKE_CURRENT_LIST_DIR}/read_exports.cmake)
read_exports(${NM} ${LIBRARY} exported)

set(unlisted ${exported})
list(REMOVE_ITEM unlisted ${listed})
set(absent ${listed})
list(REMOVE_ITEM absent ${exported})
foreach(item IN LISTS unlisted)
  string(APPEND errors "  exported but not listed: ${item}\n")
endforeach()
foreach(item IN LISTS absent)
  string(APPEND errors "  listed but not exported: ${item}\n")
endforeach()
if(errors)
  message(FATAL_ERROR "check_export_versions: the exports differ from ${SYMBOLS}\n${errors}"
                      "A function added in version X.Y belongs in node VIVAVEVADAZID_X.Y of "
                      "src/api/exports.map and in the list with X.Y.0.")
endif()
list(LENGTH exported count)
message(STATUS "every export is in the node of its version: ${count} symbols")
