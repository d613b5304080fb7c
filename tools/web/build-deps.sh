#!/usr/bin/env bash
# Builds the browser build's libraries from Debian's source packages with
# Emscripten and the project's toolchain (cmake/web.cmake): zlib, libpng,
# FreeType, jsoncpp, expat, libzip, libsodium, Google Benchmark, PUC Lua 5.1,
# lua-cjson and the tolua++ runtime.
# Everything stays under DIR:
#   DIR/src       the fetched and unpacked source packages
#   DIR/build     their build folders
#   DIR/prefix    headers and static libraries (what IDLE_WEB_DEPS names)
# A package is fetched and built again only when its Debian version changed
# (DIR/prefix/.versions), so a second run does nothing.
#
# usage: tools/web/build-deps.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:?usage: build-deps.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
src=$dir/src
bld=$dir/build
prefix=$dir/prefix
mkdir -p "$src" "$bld" "$prefix/.versions"
toolchain=$root/cmake/web.cmake
jobs=$(nproc)

. "$root/tools/source-packages.sh"

cmake_build() {  # name source-folder [cmake options...]
    local name=$1 source=$2
    shift 2
    rm -rf "${bld:?}/$name"
    cmake -S "$source" -B "$bld/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DIDLE_WEB_DEPS="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_CXX_FLAGS=-fexceptions "$@" >"$bld/$name.log" 2>&1 ||
        { cat "$bld/$name.log" >&2; exit 1; }
    cmake --build "$bld/$name" -j "$jobs" >>"$bld/$name.log" 2>&1 || { tail -40 "$bld/$name.log" >&2; exit 1; }
    cmake --install "$bld/$name" >>"$bld/$name.log" 2>&1 || { tail -20 "$bld/$name.log" >&2; exit 1; }
}

zlib=$(fetch zlib)
if ! built zlib; then
    echo "build-deps: zlib" >&2
    cmake_build zlib "$root/web/deps/zlib" -DZLIB_SOURCE="$zlib"
    mark zlib
fi

png=$(fetch libpng1.6)
if ! built libpng1.6; then
    echo "build-deps: libpng" >&2
    cmake_build libpng "$png" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_ROOT="$prefix" -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    mark libpng1.6
fi

freetype=$(fetch freetype)
if ! built freetype; then
    echo "build-deps: freetype" >&2
    # zlib: ours (FreeType's own copy would clash with it at link time).
    cmake_build freetype "$freetype" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON \
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    mark freetype
fi

jsoncpp=$(fetch libjsoncpp)
if ! built libjsoncpp; then
    echo "build-deps: jsoncpp" >&2
    cmake_build jsoncpp "$jsoncpp" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
        -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DBUILD_STATIC_LIBS=ON \
        -DBUILD_OBJECT_LIBS=OFF
    mark libjsoncpp
fi

expat=$(fetch expat)
if ! built expat; then
    echo "build-deps: expat" >&2
    cmake_build expat "$expat/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
        -DEXPAT_DTD=OFF  # the game reads no DTDs (and the patched source needs XML_DTD as 1 or unset)
    mark expat
fi

# The updater's: libzip (the package's zip) and libsodium (its signature).
# Emscripten's type-size probes come back as 7 bytes: libzip is told the
# sizes of off_t (64-bit) and size_t.
zip=$(fetch libzip)
if ! built libzip; then
    echo "build-deps: libzip" >&2
    cmake_build libzip "$zip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_OFF_T=8 -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 \
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    mark libzip
fi

sodium=$(fetch libsodium)
if ! built libsodium; then
    echo "build-deps: libsodium" >&2
    cmake_build sodium "$root/web/deps/sodium" -DSODIUM_SOURCE="$sodium"
    mark libsodium
fi

# Google Benchmark, for the reply-path benchmarks in WebAssembly.
benchmark=$(fetch benchmark)
if ! built benchmark; then
    echo "build-deps: benchmark" >&2
    cmake_build benchmark "$benchmark" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF -DHAVE_STD_REGEX=ON -DHAVE_POSIX_REGEX=ON \
        -DHAVE_STEADY_CLOCK=ON -DHAVE_THREAD_SAFETY_ATTRIBUTES=OFF -DHAVE_GNU_POSIX_REGEX=OFF \
        -DGIT_VERSION="$(cat "$src/benchmark.version" | sed "s/-.*//")"  # as Debian configures it
    mark benchmark
fi

lua=$(fetch lua5.1)
cjson=$(fetch lua-cjson)
if ! built lua5.1 || ! built lua-cjson; then
    echo "build-deps: lua5.1, lua-cjson" >&2
    cmake_build lua "$root/web/deps/lua" -DLUA_SOURCE="$lua" -DCJSON_SOURCE="$cjson"
    mark lua5.1
    mark lua-cjson
fi
# The tolua++ runtime (the generator is the native tolua++5.1).
tolua=$(fetch tolua++)
if ! built tolua++; then
    echo "build-deps: tolua++ runtime" >&2
    cmake_build tolua "$root/web/deps/tolua" -DTOLUA_SOURCE="$tolua" -DLUA_INCLUDE_DIR="$prefix/include/lua5.1"
    mark tolua++
fi
echo "build-deps: libraries in $prefix" >&2
