#!/usr/bin/env bash
# Adds a deb-src entry for this release and dpkg-dev, so that the builds
# that need a library built from its Debian source package (the browser's,
# the instrumented fuzz build's, the cross builds') can `apt-get source` it.
# Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

. /etc/os-release
list=/etc/apt/sources.list.d/idle-deb-src.sources
need_update=""
if [ ! -f "$list" ]; then
  echo "install-deb-src: adding source packages of $VERSION_CODENAME"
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
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
  $SUDO apt-get update -qq
  need_update=""
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
fi
if [ -n "$need_update" ]; then $SUDO apt-get update -qq; fi
