#!/usr/bin/env bash
# Installs what the 32-bit ARM (armhf) cross build and its qemu runs need
# (tools/install-cross.sh says how).
exec "$(dirname "$0")/install-cross.sh" armhf
