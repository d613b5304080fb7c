#!/usr/bin/env bash
# Builds the libraries whose parsers the fuzz targets reach (libpng,
# libzip, FreeType, expat) from Debian's source packages with clang, the
# fuzzer's coverage and AddressSanitizer, as shared libraries of the same
# names as Debian's, so the fuzz build (configured with
# -DIDLE_FUZZ_DEPS=DIR/prefix) links them instead of the uninstrumented
# system ones and the targets explore the libraries' code through ours.
# Everything stays under DIR (src, build, prefix); a library is built again
# only when its Debian version changed.
#
# usage: tools/fuzz/build-deps.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:?usage: build-deps.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
src=$dir/src
bld=$dir/build
prefix=$dir/prefix
mkdir -p "$src" "$bld" "$prefix/.versions"
jobs=$(nproc)

"$root/tools/install-deb-src.sh"
. "$root/tools/source-packages.sh"

# No UBSan here: the libraries' own undefined behaviour is theirs to mend,
# and one report would stop every run; ASan still catches their bad reads
# and writes.
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address"

cmake_build() {  # name source-folder [cmake options...]; $extra: more compile flags
    local name=$1 source=$2 flags="$flags ${extra:-}"
    shift 2
    rm -rf "${bld:?}/$name"
    CC=clang CXX=clang++ cmake -S "$source" -B "$bld/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON "$@" \
        >"$bld/$name.log" 2>&1 || { cat "$bld/$name.log" >&2; exit 1; }
    cmake --build "$bld/$name" -j "$jobs" >>"$bld/$name.log" 2>&1 || { tail -40 "$bld/$name.log" >&2; exit 1; }
    cmake --install "$bld/$name" >>"$bld/$name.log" 2>&1 || { tail -20 "$bld/$name.log" >&2; exit 1; }
}

png=$(fetch libpng1.6)
if ! built libpng1.6; then
    echo "fuzz build-deps: libpng" >&2
    cmake_build libpng "$png" -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    mark libpng1.6
fi

zip=$(fetch libzip)
if ! built libzip; then
    echo "fuzz build-deps: libzip" >&2
    cmake_build libzip "$zip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    mark libzip
fi

freetype=$(fetch freetype)
if ! built freetype; then
    echo "fuzz build-deps: freetype" >&2
    cmake_build freetype "$freetype" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
    mark freetype
fi

expat=$(fetch expat)
if ! built expat; then
    echo "fuzz build-deps: expat" >&2
    # DTDs on, as in Debian's build, but through the compiler: Debian's
    # patched source tests XML_DTD == 1, which the build's empty definition
    # breaks.
    extra=-DXML_DTD=1 cmake_build expat "$expat/expat" -DEXPAT_DTD=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
    mark expat
fi
echo "fuzz build-deps: libraries in $prefix" >&2
