# Cross build for arm64 with Debian's cross toolchain (crossbuild-essential-arm64)
# against the :arm64 development packages installed through multiarch:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# Test programs run under qemu-user, also the discovery of the GoogleTest cases
# at build time: with the arm64 C library of multiarch when it is installed
# (its loader and its libc must come from the same build, or threads hang),
# else with the cross toolchain's (qemu-aarch64 -L /usr/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of arm64")

find_program(SDK_QEMU_AARCH64 qemu-aarch64)
if(SDK_QEMU_AARCH64)
  if(EXISTS /lib/ld-linux-aarch64.so.1)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SDK_QEMU_AARCH64} -L /)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SDK_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
  endif()
endif()
