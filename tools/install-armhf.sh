#!/usr/bin/env bash
# Installs what the 32-bit ARM (armhf) cross build and its qemu runs need.
# Safe to run again: apt only runs when something is missing, and the
# extracted packages are unpacked again only when their version changed.
#
# Most armhf libraries co-install beside the amd64 ones through multiarch
# (Multi-Arch: same). Two packages cannot:
#   - libtolua++5.1-dev is not Multi-Arch: same (its static library sits in
#     /usr/lib, not in an architecture folder), and
#   - luajit (the interpreter) is Multi-Arch: foreign, so its armhf build
#     would replace the amd64 one that the native tests use.
# Those two are downloaded with apt and unpacked with dpkg -x into an
# extra root (IDLE_ARMHF_ROOT, default /opt/idle-armhf), which
# cmake/armhf.cmake adds to the places CMake looks in.
set -euo pipefail

ROOT="${IDLE_ARMHF_ROOT:-/opt/idle-armhf}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-armhf: adding the armhf architecture"
  $SUDO dpkg --add-architecture armhf
  need_update=1
fi

PACKAGES=(
  crossbuild-essential-armhf
  qemu-user
  libjsoncpp-dev:armhf
  libluajit-5.1-dev:armhf
  libcurl4-openssl-dev:armhf
  libzip-dev:armhf libsodium-dev:armhf
  libcpp-httplib-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  lua-cjson:armhf
  # The rendering library: GL ES 2 through EGL with Mesa's software
  # rasteriser, PNG and FreeType (all Multi-Arch: same).
  libegl-dev:armhf libgles-dev:armhf libegl-mesa0:armhf libgl1-mesa-dri:armhf
  libpng-dev:armhf libfreetype-dev:armhf
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "install-armhf: installing ${missing[*]:-}"
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# The two packages that are not co-installable: unpacked, never installed.
EXTRACT=(libtolua++5.1-dev:armhf luajit:armhf)
$SUDO mkdir -p "$ROOT/.debs"
for p in "${EXTRACT[@]}"; do
  name="${p%%:*}"
  version="$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')"
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    $SUDO apt-get update -qq
    version="$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')"
  fi
  stamp="$ROOT/.debs/$name.version"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then continue; fi
  echo "install-armhf: unpacking $p $version into $ROOT"
  tmp="$(mktemp -d)"
  chmod 755 "$tmp"  # apt downloads as its own user
  (cd "$tmp" && apt-get download -qq "$p=$version")
  $SUDO dpkg -x "$tmp"/*.deb "$ROOT"
  rm -rf "$tmp"
  echo "$version" | $SUDO tee "$stamp" >/dev/null
done
