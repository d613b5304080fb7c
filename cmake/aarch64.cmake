# Cross build for 64-bit ARM phones with Debian's aarch64-linux-gnu
# toolchain. Libraries come from the arm64 multiarch packages; the two that
# cannot be co-installed are unpacked into IDLE_ARM64_ROOT by
# tools/install-aarch64.sh. Tests run under qemu-user.
#
#   tools/install-aarch64.sh
#   cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT DEFINED IDLE_ARM64_ROOT)
  if(DEFINED ENV{IDLE_ARM64_ROOT})
    set(IDLE_ARM64_ROOT "$ENV{IDLE_ARM64_ROOT}")
  else()
    set(IDLE_ARM64_ROOT /opt/idle-arm64)
  endif()
endif()
set(IDLE_ARM64_ROOT "${IDLE_ARM64_ROOT}" CACHE PATH "Unpacked arm64 packages that multiarch cannot co-install")

# The unpacked root first (its libtolua++ must win over the amd64 one in
# /usr/lib), then the host root for the multiarch folders; programs
# (tolua++ generator, code generators) are the host's.
set(CMAKE_FIND_ROOT_PATH "${IDLE_ARM64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config must see only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest discovery) run under qemu-user. The arm64
# loader and libraries are in the host root through multiarch.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)

# The arm64 interpreter for the Lua tests, run under the same emulator.
set(IDLE_LUAJIT_COMMAND qemu-aarch64 -L / "${IDLE_ARM64_ROOT}/usr/bin/luajit"
    CACHE STRING "Command that runs the Lua tests' interpreter")
