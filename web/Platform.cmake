# The browser build's libraries, under the names the native build gives
# Debian's packages, so the engine's and the core's build files name one
# set of targets. Headers and static libraries are the ones that
# tools/web/build-deps.sh built from Debian's source packages into
# IDLE_WEB_DEPS; what has no browser counterpart (libcurl, threads) is an
# empty target whose users have browser forms.
if(NOT IDLE_WEB_DEPS OR NOT EXISTS ${IDLE_WEB_DEPS}/lib/liblua5.1.a OR NOT EXISTS ${IDLE_WEB_DEPS}/lib/libsodium.a)
  message(FATAL_ERROR "IDLE_WEB_DEPS must name the folder tools/web/build-deps.sh filled (its prefix/)")
endif()

function(idle_web_library name)
  cmake_parse_arguments(ARG "" "" "INCLUDE;LIBS;OPTIONS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(lib ${ARG_LIBS})
    list(APPEND libs ${IDLE_WEB_DEPS}/lib/${lib})
  endforeach()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${libs};${ARG_OPTIONS}")
endfunction()

# PUC Lua 5.1 (the binding is plain 5.1 API) with lua-cjson linked in;
# web/include/lua.hpp adds what the engine uses beyond 5.1.
idle_web_library(PkgConfig::LUAJIT
  INCLUDE ${PROJECT_SOURCE_DIR}/web/include ${IDLE_WEB_DEPS}/include/lua5.1 ${IDLE_WEB_DEPS}/include
  LIBS libcjson.a liblua5.1.a)
set(LUAJIT_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/web/include ${IDLE_WEB_DEPS}/include/lua5.1)
idle_web_library(PkgConfig::JSONCPP INCLUDE ${IDLE_WEB_DEPS}/include LIBS libjsoncpp.a)
set(JSONCPP_INCLUDE_DIRS ${IDLE_WEB_DEPS}/include)
idle_web_library(PkgConfig::LIBPNG INCLUDE ${IDLE_WEB_DEPS}/include LIBS libpng16.a libz.a)
idle_web_library(PkgConfig::FREETYPE INCLUDE ${IDLE_WEB_DEPS}/include/freetype2 LIBS libfreetype.a)
idle_web_library(PkgConfig::EXPAT INCLUDE ${IDLE_WEB_DEPS}/include LIBS libexpat.a)
# GL ES 2 is WebGL 1 through Emscripten's GL library.
idle_web_library(PkgConfig::GLESV2 OPTIONS -sMAX_WEBGL_VERSION=1)
idle_web_library(PkgConfig::EGL)
idle_web_library(CURL::libcurl)
# The updater's package and its signature.
idle_web_library(PkgConfig::LIBZIP INCLUDE ${IDLE_WEB_DEPS}/include LIBS libzip.a libz.a)
idle_web_library(PkgConfig::SODIUM INCLUDE ${IDLE_WEB_DEPS}/include LIBS libsodium.a)
idle_web_library(Threads::Threads)

# GBK output for the C library's iconv (engine/core/web/IconvGbk.cpp).
add_link_options(-Wl,--wrap=iconv_open -Wl,--wrap=iconv -Wl,--wrap=iconv_close)

# Emscripten's link step runs JavaScript tools that need Debian's node
# modules (acorn); a node from elsewhere does not look in their folder.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "env NODE_PATH=/usr/share/nodejs")

# The core catches what jsoncpp throws (nothing escapes its interfaces);
# Emscripten compiles without catching unless asked.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
