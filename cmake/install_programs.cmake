# Installation of the programs: lanectl and lanesim with the example scenarios
# (component tools), lanegw with its systemd unit and sample configuration
# (component gateway). The library's own rules are in cmake/install.cmake.

# Programs that load the SDK find it through the system's loader when the
# library folder is one of the system's (a package, /usr/lib/<triplet>), else
# through a run path relative to themselves, so a prefix can be moved.
set(sdk_program_rpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(sdk_program_rpath "")
endif()

if(TARGET lanesim)
  install(TARGETS lanesim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/scenarios/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lanesim/scenarios COMPONENT tools
          FILES_MATCHING PATTERN "*.scn")
endif()
if(TARGET lanectl)
  set_target_properties(lanectl PROPERTIES INSTALL_RPATH "${sdk_program_rpath}")
  install(TARGETS lanectl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

if(TARGET lanegw)
  set_target_properties(lanegw PROPERTIES INSTALL_RPATH "${sdk_program_rpath}")
  install(TARGETS lanegw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gateway)
  # The configuration of a fresh installation: a broker on this host without
  # TLS, so that it passes --check-config as it is; the full sample with TLS
  # and allow-lists (examples/gateway/lanegw.json) goes with the documentation.
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/lanegw.json
          DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/lanegw COMPONENT gateway)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/gateway/lanegw.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lanegw/examples COMPONENT gateway)

  # The unit of examples/ with the installed program's and configuration's
  # paths, written at install time so that `cmake --install --prefix` moves
  # them too. systemd reads units from /lib/systemd/system (Debian 12, given by
  # the package build) and from <prefix>/lib/systemd/system for /usr/local.
  set(SDK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
      "Where the systemd unit of lanegw is installed (relative to the prefix, or absolute)")
  install(CODE "
    set(template \"${CMAKE_SOURCE_DIR}/examples/lanegw.service\")
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
    set(unitdir \"${SDK_SYSTEMD_UNIT_DIR}\")
    foreach(dir bindir sysconfdir unitdir)
      if(NOT IS_ABSOLUTE \"\${\${dir}}\")
        set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
      endif()
    endforeach()
    file(READ \"\${template}\" unit)
    string(REGEX REPLACE \"^(# [^\\n]*\\n)+\" \"\" unit \"\${unit}\")
    string(REPLACE \"/usr/local/bin/\" \"\${bindir}/\" unit \"\${unit}\")
    string(REPLACE \"/etc/lanegw/\" \"\${sysconfdir}/lanegw/\" unit \"\${unit}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/gateway-unit/lanegw.service\" \"\${unit}\")
    file(INSTALL \"${CMAKE_BINARY_DIR}/gateway-unit/lanegw.service\" DESTINATION \"\${unitdir}\")
  " COMPONENT gateway)
endif()
