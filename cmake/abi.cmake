# The ABI check of the shared library: after every link, abidiff compares it
# with the committed descriptions of the released versions of its major
# version (abi/VIVavevadaZID-X.Y.Z.abi) and fails the build on an incompatible
# change (a function removed or moved to another version node, a changed
# parameter or return type). The description of the library's own version must
# match exactly: a change of the interface comes with a new minor version, its
# version node and its description, written by the target abi_update:
#   cmake --build build --target abi_update
# Descriptions are made on x86-64 from a build with debug information; other
# architectures and sanitizer builds skip the check.
set(sdk_abi_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND NOT SDK_SANITIZE)
  set(sdk_abi_default ON)
endif()
option(SDK_ABI_CHECK "Check the library's ABI against abi/ with abidiff (abigail-tools)"
       ${sdk_abi_default})
if(NOT SDK_ABI_CHECK)
  return()
endif()

find_program(SDK_ABIDIFF abidiff)
find_program(SDK_ABIDW abidw)
if(NOT SDK_ABIDIFF OR NOT SDK_ABIDW)
  message(FATAL_ERROR "The ABI check needs abidiff and abidw (Debian's abigail-tools, installed by "
                      "scripts/setup.sh); -DSDK_ABI_CHECK=OFF builds without it.")
endif()

set(sdk_abi_dir ${CMAKE_SOURCE_DIR}/abi)
file(GLOB sdk_abi_files CONFIGURE_DEPENDS ${sdk_abi_dir}/VIVavevadaZID-*.abi)
set(sdk_abi_stamp ${CMAKE_BINARY_DIR}/abi-check.stamp)
set(sdk_abi_args -DABIDIFF=${SDK_ABIDIFF} -DABIDW=${SDK_ABIDW}
                 -DLIBRARY=$<TARGET_FILE:VIVavevadaZID> -DABI_DIR=${sdk_abi_dir}
                 -DHEADERS=${CMAKE_SOURCE_DIR}/include -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -DVERSION=${PROJECT_VERSION})
add_custom_command(OUTPUT ${sdk_abi_stamp}
                   COMMAND ${CMAKE_COMMAND} ${sdk_abi_args} -DMODE=check
                           -P ${CMAKE_SOURCE_DIR}/cmake/abi_check.cmake
                   COMMAND ${CMAKE_COMMAND} -E touch ${sdk_abi_stamp}
                   DEPENDS VIVavevadaZID ${sdk_abi_files} ${CMAKE_SOURCE_DIR}/cmake/abi_check.cmake
                   COMMENT "Checking the ABI of libVIVavevadaZID against abi/"
                   VERBATIM)
add_custom_target(abi_check ALL DEPENDS ${sdk_abi_stamp})
add_custom_target(abi_update
                  COMMAND ${CMAKE_COMMAND} ${sdk_abi_args} -DMODE=update
                          -P ${CMAKE_SOURCE_DIR}/cmake/abi_check.cmake
                  DEPENDS VIVavevadaZID
                  COMMENT "Writing abi/VIVavevadaZID-${PROJECT_VERSION}.abi"
                  VERBATIM)
