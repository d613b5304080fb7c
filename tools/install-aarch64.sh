#!/usr/bin/env bash
# Installs what the 64-bit ARM (aarch64) cross build and its qemu runs need
# (tools/install-cross.sh says how).
exec "$(dirname "$0")/install-cross.sh" arm64
