#!/usr/bin/env bash
# Installs what the browser build and its tests need: Debian's emscripten
# and chromium, and (tools/install-deb-src.sh) the deb-src entry and
# dpkg-dev with which tools/web/build-deps.sh fetches the sources of the
# libraries it builds. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

"$(dirname "$0")/install-deb-src.sh"

PACKAGES=(emscripten chromium libgtest-dev nodejs)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-web: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
