#!/bin/sh
# package-sign: a key pair signs a file, the public key checks it, and a
# changed file or another key fails.
set -u
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

pub=$("$tool" keygen "$dir/secret") || fail "keygen"
other=$("$tool" keygen "$dir/other") || fail "second keygen"
[ ${#pub} -eq 64 ] || fail "public key is not 64 hex digits: $pub"
"$tool" keygen "$dir/secret" >/dev/null 2>&1 && fail "keygen overwrote an existing secret"
[ "$(stat -c %a "$dir/secret")" = 600 ] || fail "secret key file is readable by others"

printf 'PK\003\004 package bytes' > "$dir/v2.zip"
"$tool" sign "$dir/secret" "$dir/v2.zip" >/dev/null || fail "sign"
[ "$(stat -c %s "$dir/v2.zip.sig")" = 64 ] || fail "signature is not 64 bytes"
"$tool" verify "$pub" "$dir/v2.zip" >/dev/null || fail "good signature refused"
"$tool" verify "$other" "$dir/v2.zip" >/dev/null 2>&1 && fail "another key accepted"
printf 'x' >> "$dir/v2.zip"
"$tool" verify "$pub" "$dir/v2.zip" >/dev/null 2>&1 && fail "changed package accepted"
"$tool" verify "not-hex" "$dir/v2.zip" >/dev/null 2>&1 && fail "bad key accepted"
echo "package-sign: ok"
