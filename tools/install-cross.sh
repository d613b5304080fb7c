#!/usr/bin/env bash
# Installs what an ARM cross build and its qemu runs need.
# usage: tools/install-cross.sh armhf|arm64
# Safe to run again: apt only runs when something is missing, and the
# extracted packages are unpacked again only when their version changed.
#
# Most foreign libraries co-install beside the amd64 ones through multiarch
# (Multi-Arch: same). Two packages cannot:
#   - libtolua++5.1-dev is not Multi-Arch: same (its static library sits in
#     /usr/lib, not in an architecture folder), and
#   - luajit (the interpreter) is Multi-Arch: foreign, so its foreign build
#     would replace the amd64 one that the native tests use.
# Those two are downloaded with apt and unpacked with dpkg -x into an
# extra root (IDLE_ARMHF_ROOT, default /opt/idle-armhf, or IDLE_ARM64_ROOT,
# default /opt/idle-arm64), which cmake/armhf.cmake and cmake/aarch64.cmake
# add to the places CMake looks in.
set -euo pipefail

arch="${1:-}"
case "$arch" in
  armhf) ROOT="${IDLE_ARMHF_ROOT:-/opt/idle-armhf}" ;;
  arm64) ROOT="${IDLE_ARM64_ROOT:-/opt/idle-arm64}" ;;
  *) echo "usage: $0 armhf|arm64" >&2; exit 2 ;;
esac
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "install-cross: adding the $arch architecture"
  $SUDO dpkg --add-architecture "$arch"
  need_update=1
fi

PACKAGES=(
  "crossbuild-essential-$arch"
  qemu-user
  "libjsoncpp-dev:$arch"
  "libluajit-5.1-dev:$arch"
  "libcurl4-openssl-dev:$arch"
  "libzip-dev:$arch" "libsodium-dev:$arch"
  "libcpp-httplib-dev:$arch"
  "libgtest-dev:$arch" "libgmock-dev:$arch"
  "lua-cjson:$arch"
  # The rendering library: GL ES 2 through EGL with Mesa's software
  # rasteriser, PNG and FreeType (all Multi-Arch: same).
  "libegl-dev:$arch" "libgles-dev:$arch" "libegl-mesa0:$arch" "libgl1-mesa-dri:$arch"
  "libpng-dev:$arch" "libfreetype-dev:$arch"
  # The scripts' XML module, and OpenSSL for the WebSocket client's TLS
  # (the client's protocol and sockets are our own code).
  "libexpat1-dev:$arch" "libssl-dev:$arch"
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ -n "${need_update:-}" ]; then
  echo "install-cross: installing ${missing[*]:-}"
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# The two packages that are not co-installable: unpacked, never installed.
EXTRACT=("libtolua++5.1-dev:$arch" "luajit:$arch")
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
  echo "install-cross: unpacking $p $version into $ROOT"
  tmp="$(mktemp -d)"
  chmod 755 "$tmp"  # apt downloads as its own user
  (cd "$tmp" && apt-get download -qq "$p=$version")
  $SUDO dpkg -x "$tmp"/*.deb "$ROOT"
  rm -rf "$tmp"
  echo "$version" | $SUDO tee "$stamp" >/dev/null
done
