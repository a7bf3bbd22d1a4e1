# Cross build for arm64 (aarch64) Debian with the distribution's cross compilers
# (g++-aarch64-linux-gnu) and the :arm64 development packages of the
# dependencies. Programs built here run through qemu-aarch64: the tests under
# ctest, and the resource generators of tools/gen while building.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs run on the arm64 loader and libraries of the :arm64 packages in the
# machine's own root (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu),
# without a prefix: qemu-aarch64 -L /usr/aarch64-linux-gnu (the cross
# toolchain's own C library) leaves pthread_create hanging.
find_program(IMO_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${IMO_QEMU_AARCH64})

# Libraries, headers and pkg-config files of the target only; programs of the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
