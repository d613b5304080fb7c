# Cross build for 32-bit ARM phones (long is 32 bits, char is unsigned) with
# Debian's arm-linux-gnueabihf toolchain. Libraries come from the armhf
# multiarch packages; the two that cannot be co-installed are unpacked into
# IDLE_ARMHF_ROOT by tools/install-armhf.sh. Tests run under qemu-user.
#
#   tools/install-armhf.sh
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Large-file interfaces, as a phone build should use them: with a 32-bit
# off_t, stat fails on files past 2 GiB and readdir fails (EOVERFLOW) on
# 64-bit directory cookies, which is what ext4 hands qemu-user.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

if(NOT DEFINED IDLE_ARMHF_ROOT)
  if(DEFINED ENV{IDLE_ARMHF_ROOT})
    set(IDLE_ARMHF_ROOT "$ENV{IDLE_ARMHF_ROOT}")
  else()
    set(IDLE_ARMHF_ROOT /opt/idle-armhf)
  endif()
endif()
set(IDLE_ARMHF_ROOT "${IDLE_ARMHF_ROOT}" CACHE PATH "Unpacked armhf packages that multiarch cannot co-install")

# The unpacked root first (its libtolua++ must win over the amd64 one in
# /usr/lib), then the host root for the multiarch folders; programs
# (tolua++ generator, code generators) are the host's.
set(CMAKE_FIND_ROOT_PATH "${IDLE_ARMHF_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must see only the armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest discovery) run under qemu-user. The armhf
# loader and libraries are in the host root through multiarch.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

# The armhf interpreter for the Lua tests, run under the same emulator.
set(IDLE_LUAJIT_COMMAND qemu-arm -L / "${IDLE_ARMHF_ROOT}/usr/bin/luajit"
    CACHE STRING "Command that runs the Lua tests' interpreter")
