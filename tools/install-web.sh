#!/usr/bin/env bash
# Installs what the browser build and its tests need: Debian's emscripten
# and chromium, dpkg-dev for unpacking source packages, and a deb-src entry
# for this release so that tools/web/build-deps.sh can fetch the sources of
# the libraries it builds. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

. /etc/os-release
list=/etc/apt/sources.list.d/idle-deb-src.sources
need_update=""
if [ ! -f "$list" ]; then
  echo "install-web: adding source packages of $VERSION_CODENAME"
  $SUDO tee "$list" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $VERSION_CODENAME-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  need_update=1
fi

PACKAGES=(emscripten chromium dpkg-dev libgtest-dev nodejs)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ -n "$need_update" ]; then
  echo "install-web: installing ${missing[*]:-}"
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
