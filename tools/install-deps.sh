#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Safe to run
# again: apt-get skips what is already there, and the update runs only when a
# package is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libjsoncpp-dev
  luajit libluajit-5.1-dev
  libtolua++5.1-dev
  lua-cjson
  lua-check  # luacheck: the sample game's scripts against the host's globals
  libcurl4-openssl-dev
  libzip-dev libsodium-dev  # hot update: package unpacking and signatures
  libcpp-httplib-dev
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri  # GL ES 2 through EGL; Mesa's software rasteriser
  libpng-dev
  libfreetype-dev fonts-wqy-microhei  # TTF labels; the CJK fallback font
  libsdl2-dev xvfb xauth  # the host's --window, and window runs under a virtual display
  libsdl2-ttf-dev  # bench only: the stroked label's reference
  clang libclang-rt-dev  # libFuzzer and the sanitizer runtimes of the fuzz targets
  libexpat1-dev  # the scripts' XML module
  libssl-dev  # the scripts' WebSocket client (OpenSSL for wss://)
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
