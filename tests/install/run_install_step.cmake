# One step of the installation test, run with cmake -P:
#   STEP=install       cmake --install BUILD_DIR into a fresh PREFIX, and check
#                      the installed files and links;
#   STEP=pkg_config    build EXAMPLE with cc and pkg-config against PREFIX, run it;
#   STEP=find_package  build C_EXAMPLE with its own CMakeLists.txt, run it;
#   STEP=cpp_example   build CPP_EXAMPLE with its own CMakeLists.txt, run it
#                      against LANESIM.

# Runs a command; stops the test with its output when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${line}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs the example against the installed libraries only, with the SDK's
# listeners on loopback at this step's port offset, and checks what it printed.
# Another process may hold one of those ports for a moment (a link's ephemeral
# port, a test of another build tree): then the next of a few offsets is tried.
function(run_example binary)
  set(log_dir ${WORK_DIR}/${STEP}-log)
  foreach(attempt RANGE 9)
    math(EXPR offset "${PORT_OFFSET} + ${attempt} * 10")
    file(REMOVE_RECURSE ${log_dir})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
                            ZIRU_PORT_OFFSET=${offset} ZIRU_BIND_ADDRESS=127.0.0.1
                            VIVAVEVADAZID_LOG_DIR=${log_dir} ${binary}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(result EQUAL 0 OR NOT err MATCHES "already in use")
      break()
    endif()
    message(STATUS "port offset ${offset} is taken: ${err}")
  endforeach()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the example failed (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
  foreach(expected "header ${VERSION}, library ${VERSION}" "SDK_Init -> 0 "
                   "RemoteOperateGateOpen -> 18 " "CapturePhoto -> 18 " "SDK_Exit -> 0 ")
    string(FIND "${out}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the example did not print \"${expected}\"")
    endif()
  endforeach()
endfunction()

# Runs the example beside one simulated lane: the two run as one pipeline, the
# example waiting for the lane's registration, the lane ending a moment after
# the barrier command (or after its duration at the latest). The command may
# come before the lane's scenario starts, so the lane notes it with a fault
# (an answer 50 ms late) that the scenario waits to see used up.
function(run_against_lanesim binary)
  set(log_dir ${WORK_DIR}/${STEP}-log)
  set(scenario ${WORK_DIR}/${STEP}.scn)
  file(WRITE ${scenario} "1 +0 wait faults=spent timeout=20000\n")
  foreach(attempt RANGE 9)
    math(EXPR offset "${PORT_OFFSET} + ${attempt} * 10")
    file(REMOVE_RECURSE ${log_dir})
    execute_process(COMMAND ${LANESIM} --devices 1 --port-offset ${offset} --udp-listen off
                            --reconnect 50:200 --fault mode=late,delay=50,cmd=1909,times=1
                            --scenario ${scenario} --exit-after-scenarios
                            --linger 2000 --duration 30000 --quiet
                    COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
                            ZIRU_PORT_OFFSET=${offset} ZIRU_BIND_ADDRESS=127.0.0.1
                            VIVAVEVADAZID_LOG_DIR=${log_dir} ${binary} 20
                    RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 60)
    list(GET results 1 result)
    if(result EQUAL 0 OR NOT err MATCHES "already in use")
      break()
    endif()
    message(STATUS "port offset ${offset} is taken: ${err}")
  endforeach()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the example failed (${results}):\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
  foreach(expected "header ${VERSION}, library ${VERSION}" "SDK_Init -> 0 "
                   "RemoteOperateGateOpen 1001 -> 0 " "GetDeviceParam 1001 -> 0 "
                   "parameter document, " "SDK_Exit -> 0 ")
    string(FIND "${out}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the example did not print \"${expected}\":\n${out}\n${err}")
    endif()
  endforeach()
endfunction()

file(GLOB libdir_candidates LIST_DIRECTORIES true ${PREFIX}/lib ${PREFIX}/lib64 ${PREFIX}/lib/*-linux-gnu)
set(libdir "")
foreach(dir IN LISTS libdir_candidates)
  if(EXISTS ${dir}/libVIVavevadaZID.so)
    set(libdir ${dir})
  endif()
endforeach()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  file(GLOB_RECURSE installed RELATIVE ${PREFIX} LIST_DIRECTORIES false ${PREFIX}/*)
  list(SORT installed)
  string(REPLACE ";" "\n  " listing "${installed}")
  message(STATUS "installed:\n  ${listing}")
  file(GLOB libdir_candidates LIST_DIRECTORIES true ${PREFIX}/lib ${PREFIX}/lib64 ${PREFIX}/lib/*-linux-gnu)
  foreach(dir IN LISTS libdir_candidates)
    if(EXISTS ${dir}/libVIVavevadaZID.so)
      set(libdir ${dir})
    endif()
  endforeach()
  if(NOT libdir)
    message(FATAL_ERROR "no libVIVavevadaZID.so under ${PREFIX}")
  endif()
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  foreach(file include/vivavevadazid/sdk_api_export.h)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  # The development link points to the SONAME link, which points to the file;
  # the private libraries live in the SDK's own folder with their SONAME links
  # only, and nothing of them in the public folder.
  foreach(link libVIVavevadaZID.so libVIVavevadaZID.so.${major} vivavevadazid/libzedUROV.so.1
               vivavevadazid/liblog4.so.1)
    if(NOT IS_SYMLINK ${libdir}/${link})
      message(FATAL_ERROR "not a link: ${libdir}/${link}")
    endif()
  endforeach()
  file(GLOB public_private ${libdir}/libzedUROV* ${libdir}/liblog4*)
  if(public_private)
    message(FATAL_ERROR "a private library in the public folder: ${public_private}")
  endif()
  # The programs, their pages and the gateway's files.
  foreach(file bin/lanectl bin/lanesim bin/lanegw share/man/man1/lanectl.1
               share/man/man1/lanesim.1 share/man/man8/lanegw.8 share/man/man3/SDK_Init.3
               share/man/man3/vivavevadazid.3 share/lanesim/scenarios/vehicle_entry.scn
               etc/lanegw/lanegw.json lib/systemd/system/lanegw.service)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  # The programs load the installed SDK by their run path, with no setting.
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/lanegw --version)
  if(NOT run_output MATCHES "SDK ${VERSION}")
    message(FATAL_ERROR "lanegw --version: ${run_output}")
  endif()
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${PREFIX}/bin/lanectl --help)
  file(READ ${PREFIX}/lib/systemd/system/lanegw.service unit)
  if(NOT unit MATCHES "ExecStart=${PREFIX}/bin/lanegw ")
    message(FATAL_ERROR "the unit does not start the installed lanegw:\n${unit}")
  endif()
  foreach(file libVIVavevadaZID.so.${VERSION} pkgconfig/VIVavevadaZID.pc
               cmake/VIVavevadaZID/VIVavevadaZIDConfig.cmake
               cmake/VIVavevadaZID/VIVavevadaZIDConfigVersion.cmake)
    if(NOT EXISTS ${libdir}/${file})
      message(FATAL_ERROR "not installed: ${libdir}/${file}")
    endif()
  endforeach()
  foreach(file vivavevadazid/libzedUROV.so vivavevadazid/liblog4.so)
    if(EXISTS ${libdir}/${file})
      message(FATAL_ERROR "a private library has a development link: ${file}")
    endif()
  endforeach()
elseif(STEP STREQUAL "pkg_config")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
                          ${PKG_CONFIG} --cflags --libs VIVavevadaZID
                  RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE err
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find the SDK: ${err}")
  endif()
  message(STATUS "pkg-config: ${flags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
                          ${PKG_CONFIG} --modversion VIVavevadaZID
                  OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "the pkg-config file says version ${pc_version}, not ${VERSION}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(binary ${WORK_DIR}/c_example_pkg_config)
  file(REMOVE ${binary})
  run(${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror ${EXAMPLE} ${flags} -o ${binary})
  run_example(${binary})
elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/consumer-build)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${C_EXAMPLE} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=-Werror")
  run(${CMAKE_COMMAND} --build ${build})
  run_example(${build}/c_example)
elseif(STEP STREQUAL "cpp_example")
  set(build ${WORK_DIR}/cpp-example-build)
  file(REMOVE_RECURSE ${build})
  run(${CMAKE_COMMAND} -S ${CPP_EXAMPLE} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=-Werror")
  run(${CMAKE_COMMAND} --build ${build})
  run_against_lanesim(${build}/cpp_example)
else()
  message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
