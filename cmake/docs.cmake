# Manual pages and the HTML API reference.
#  - man3: one page per exported function and vivavevadazid(3), generated from
#    the doc blocks of the public header by scripts/header_doc.py;
#  - man1/man8: the pages of lanectl, lanesim and lanegw (docs/man/*.in);
#  - html: the API reference, Doxygen over the same header (SDK_BUILD_API_REFERENCE).
find_package(Python3 COMPONENTS Interpreter)
find_package(Doxygen QUIET)

# The pages' date: the build's SOURCE_DATE_EPOCH when set (reproducible packages).
string(TIMESTAMP SDK_MAN_DATE "%Y-%m-%d" UTC)
set(sdk_man_dir ${CMAKE_BINARY_DIR}/man)
set(sdk_header ${CMAKE_SOURCE_DIR}/include/sdk_api_export.h)

foreach(page lanectl.1 lanesim.1 lanegw.8)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.in ${sdk_man_dir}/${page} @ONLY)
endforeach()
install(FILES ${sdk_man_dir}/lanectl.1 ${sdk_man_dir}/lanesim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${sdk_man_dir}/lanegw.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT gateway)

if(Python3_Interpreter_FOUND)
  set(sdk_man3_stamp ${sdk_man_dir}/man3.stamp)
  add_custom_command(OUTPUT ${sdk_man3_stamp}
                     COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/header_doc.py man
                             ${sdk_header} ${CMAKE_SOURCE_DIR}/src/api/exports.map
                             ${PROJECT_VERSION} ${sdk_man_dir}/man3
                     COMMAND ${CMAKE_COMMAND} -E touch ${sdk_man3_stamp}
                     DEPENDS ${sdk_header} ${CMAKE_SOURCE_DIR}/src/api/exports.map
                             ${CMAKE_SOURCE_DIR}/scripts/header_doc.py
                     COMMENT "Writing the man3 pages from the header's doc blocks"
                     VERBATIM)
  add_custom_target(man_pages ALL DEPENDS ${sdk_man3_stamp})
  install(DIRECTORY ${sdk_man_dir}/man3 DESTINATION ${CMAKE_INSTALL_MANDIR} COMPONENT devel
          FILES_MATCHING PATTERN "*.3")
else()
  message(WARNING "No Python 3 interpreter: the man3 pages are not built")
endif()

set(sdk_api_reference_default OFF)
if(DOXYGEN_FOUND AND Python3_Interpreter_FOUND)
  set(sdk_api_reference_default ON)
endif()
option(SDK_BUILD_API_REFERENCE "Build the HTML API reference (Doxygen)" ${sdk_api_reference_default})
if(SDK_BUILD_API_REFERENCE)
  if(NOT DOXYGEN_FOUND OR NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "SDK_BUILD_API_REFERENCE needs doxygen and python3")
  endif()
  set(SDK_DOXYGEN_OUTPUT ${CMAKE_BINARY_DIR}/api-reference)
  set(SDK_DOXYGEN_FILTER "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/header_doc.py doxygen")
  configure_file(${CMAKE_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
  add_custom_command(OUTPUT ${SDK_DOXYGEN_OUTPUT}/html/index.html
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${SDK_DOXYGEN_OUTPUT}
                     COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_BINARY_DIR}/Doxyfile
                     DEPENDS ${sdk_header} ${CMAKE_SOURCE_DIR}/scripts/header_doc.py
                             ${CMAKE_SOURCE_DIR}/docs/Doxyfile.in
                     COMMENT "Writing the HTML API reference"
                     VERBATIM)
  add_custom_target(api_reference ALL DEPENDS ${SDK_DOXYGEN_OUTPUT}/html/index.html)
  install(DIRECTORY ${SDK_DOXYGEN_OUTPUT}/html DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT devel)
