# Build for the browser: WebAssembly with Debian's emscripten package. The
# libraries that the native build takes from Debian's binary packages are
# built from Debian's source packages by tools/web/build-deps.sh into
# IDLE_WEB_DEPS (default: web-deps/prefix beside the build folder's cache),
# which this file adds to the places CMake looks in.
#
#   tools/install-web.sh
#   tools/web/build-deps.sh build-web/deps
#   cmake -S . -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/web.cmake -DIDLE_WEB_DEPS=build-web/deps/prefix
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

if(NOT DEFINED IDLE_WEB_DEPS AND DEFINED ENV{IDLE_WEB_DEPS})
  set(IDLE_WEB_DEPS "$ENV{IDLE_WEB_DEPS}")
endif()
if(DEFINED IDLE_WEB_DEPS)
  get_filename_component(IDLE_WEB_DEPS "${IDLE_WEB_DEPS}" ABSOLUTE)
  set(IDLE_WEB_DEPS "${IDLE_WEB_DEPS}" CACHE PATH "Libraries built for the browser from Debian source packages")
  list(APPEND CMAKE_FIND_ROOT_PATH "${IDLE_WEB_DEPS}")
  list(APPEND CMAKE_PREFIX_PATH "${IDLE_WEB_DEPS}")
endif()

# No pkg-config files of the host: the browser's libraries are found by
# their CMake packages or by name under IDLE_WEB_DEPS.
set(ENV{PKG_CONFIG_LIBDIR} "${IDLE_WEB_DEPS}/lib/pkgconfig:${IDLE_WEB_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
