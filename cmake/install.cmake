# Installation of the SDK: the public header, libVIVavevadaZID.so with its
# SONAME links, the link and log libraries it loads, a pkg-config file and a
# CMake package config with the one imported target VIVavevadaZID::VIVavevadaZID.
# Included from src/CMakeLists.txt once the shared library target exists.
# Components: runtime (the three libraries), devel (header, development link,
# pkg-config file, CMake package, man3 pages, API reference).
include(CMakePackageConfigHelpers)

set(sdk_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VIVavevadaZID)
set(sdk_generated_dir ${CMAKE_BINARY_DIR}/sdk-package)

# The link and log libraries are the SDK's own business: they live in a
# private folder beside it (lib/vivavevadazid/), so that no generic name such as
# liblog4.so.1 lands in the public library folder, and the SDK finds them
# through its run path, wherever the prefix is moved; the linker of an
# application resolves them the same way.
set(sdk_private_libdir ${CMAKE_INSTALL_LIBDIR}/vivavevadazid)
set_target_properties(VIVavevadaZID PROPERTIES INSTALL_RPATH "$ORIGIN/vivavevadazid")

# The three libraries: applications link only libVIVavevadaZID.so, so only it
# gets its development link (libVIVavevadaZID.so); the link and log libraries
# get their files and SONAME links.
install(TARGETS VIVavevadaZID
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel)
install(TARGETS zedUROV log4
        LIBRARY DESTINATION ${sdk_private_libdir} COMPONENT runtime NAMELINK_SKIP)
# The header in a folder of its own, as the libraries: its name is generic.
install(FILES ${CMAKE_SOURCE_DIR}/include/sdk_api_export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vivavevadazid COMPONENT devel)

# pkg-config: the prefix is found from the .pc file's own place, so the
# installed tree may be moved and `cmake --install --prefix` works as given.
file(RELATIVE_PATH sdk_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" sdk_pc_to_prefix "${sdk_pc_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/VIVavevadaZID.pc.in
               ${sdk_generated_dir}/VIVavevadaZID.pc @ONLY)
install(FILES ${sdk_generated_dir}/VIVavevadaZID.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT devel)

# CMake package: find_package(VIVavevadaZID) gives VIVavevadaZID::VIVavevadaZID.
# The config is written here rather than exported, so that the package holds
# that one target and not the link and log libraries, which are private
# dependencies; it, too, finds the prefix from its own place.
file(RELATIVE_PATH sdk_config_to_prefix /prefix/${sdk_config_dir} /prefix)
string(REGEX REPLACE "/$" "" sdk_config_to_prefix "${sdk_config_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/VIVavevadaZIDConfig.cmake.in
               ${sdk_generated_dir}/VIVavevadaZIDConfig.cmake.gen @ONLY)
file(GENERATE OUTPUT ${sdk_generated_dir}/VIVavevadaZIDConfig.cmake
     INPUT ${sdk_generated_dir}/VIVavevadaZIDConfig.cmake.gen)
write_basic_package_version_file(${sdk_generated_dir}/VIVavevadaZIDConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${sdk_generated_dir}/VIVavevadaZIDConfig.cmake
              ${sdk_generated_dir}/VIVavevadaZIDConfigVersion.cmake
        DESTINATION ${sdk_config_dir} COMPONENT devel)
