#!/bin/sh
# package-sign: a key pair signs a file as one version, the public key checks
# it, and a changed file, another key or another version fails; publish
# refuses what a package must not hold and what the version list cannot take.
# (The published package installing through the updater is tested in
# tests/engine/updater_test.cpp.)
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
"$tool" verify "$pub" "$dir/v2.zip" v2 >/dev/null || fail "good signature refused with its version named"
"$tool" verify "$pub" "$dir/v2.zip" v3 >/dev/null 2>&1 && fail "signature accepted as another version"
"$tool" verify "$other" "$dir/v2.zip" >/dev/null 2>&1 && fail "another key accepted"
cp "$dir/v2.zip" "$dir/v3.zip"; cp "$dir/v2.zip.sig" "$dir/v3.zip.sig"
"$tool" verify "$pub" "$dir/v3.zip" >/dev/null 2>&1 && fail "v2's package and signature accepted as v3"
printf 'x' >> "$dir/v2.zip"
"$tool" verify "$pub" "$dir/v2.zip" >/dev/null 2>&1 && fail "changed package accepted"
"$tool" verify "not-hex" "$dir/v2.zip" >/dev/null 2>&1 && fail "bad key accepted"

# publish
mkdir -p "$dir/scripts/luaEnter" "$dir/site"
echo 'return 1' > "$dir/scripts/luaEnter/main.lua"
for v in x "../up" ".hidden" "a&b"; do
  "$tool" publish "$dir/scripts" "$v" "$dir/site" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "version name \"$v\" not refused with exit 2"
done
ln -s /etc/passwd "$dir/scripts/luaEnter/link.lua"
"$tool" publish "$dir/scripts" 1.0.1 "$dir/site" >/dev/null 2>&1 && fail "a symbolic link was published"
[ -z "$(ls "$dir/site")" ] || fail "a refused publish wrote into the site"
rm "$dir/scripts/luaEnter/link.lua"
printf '1.0.0&0.5&0&0\n#\n' > "$dir/site/version.txt"
"$tool" publish "$dir/scripts" 1.0.1 "$dir/site" --key "$dir/secret" --forced >/dev/null || fail "publish"
"$tool" verify "$pub" "$dir/site/1.0.1.zip" >/dev/null || fail "published signature refused"
[ "$(cat "$dir/site/version.txt")" = "$(printf '1.0.0&0.5&0&0\n1.0.1&0.01&1&0\n#')" ] \
  || fail "version file: $(cat "$dir/site/version.txt")"
"$tool" publish "$dir/scripts" 1.0.1 "$dir/site" >/dev/null 2>&1 && fail "a published version was replaced"
printf '1.0.0&0.5&0\n' > "$dir/site/broken.txt"
"$tool" publish "$dir/scripts" 1.0.2 "$dir/site" --list broken >/dev/null 2>&1 && fail "a broken version file was extended"
[ -e "$dir/site/1.0.2.zip" ] && fail "a refused publish left its package"
# A site named with a final '/' names its files once ("site/1.0.3.zip").
out=$("$tool" publish "$dir/scripts" 1.0.3 "$dir/site/") || fail "publish into site/"
case "$out" in "published $dir/site/1.0.3.zip: "*) ;; *) fail "publish said: $out" ;; esac

# What the default client would refuse is not published: exit 1, the bound
# named, nothing written.
refused() {  # WHAT BOUND-TEXT ARGS...
  what=$1; bound=$2; shift 2
  before=$(ls "$dir/site" | sort)
  "$tool" publish "$@" >/dev/null 2>"$dir/err"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$what: exit $rc, expected 1"
  grep -qF "$bound" "$dir/err" || fail "$what: the bound is not named: $(cat "$dir/err")"
  [ "$(ls "$dir/site" | sort)" = "$before" ] || fail "$what: the site changed"
}
awk 'BEGIN { for (i = 1; i <= 1023; i++) printf "v%04d&0.01&0&0\n", i; print "#" }' > "$dir/site/many.txt"
refused "4,097 pieces" "update.maxVersionPieces" "$dir/scripts" 2.0.0 "$dir/site" --list many
long=$(printf 'n%.0s' $(seq 120))
awk -v p="$long" 'BEGIN { for (i = 1; i <= 478; i++) printf "%s%07d&0.01&0&0\n", p, i; print "#" }' > "$dir/site/long.txt"
refused "a version file over 64 KiB" "update.maxVersionFileBytes" "$dir/scripts" "${long}x" "$dir/site" --list long
mkdir -p "$dir/wide"
(cd "$dir/wide" && seq 100001 | xargs touch)
refused "100,001 files" "update.maxEntries" "$dir/wide" 2.0.1 "$dir/site"
rm -rf "$dir/wide"
mkdir -p "$dir/big"
truncate -s $((1024 * 1024 * 1024 + 1)) "$dir/big/huge.bin"
refused "a package over 1 GiB unpacked" "update.maxUnpackedBytes" "$dir/big" 2.0.2 "$dir/site"
rm -rf "$dir/big"

# A file swapped after the walk (for a link to an outside file, or a FIFO)
# is not what gets published: the zip is written from the file that was
# checked, and publish neither signs other bytes nor hangs.
echo "outside secret" > "$dir/outside"
for swap in link fifo; do
  rm -rf "$dir/race"; mkdir -p "$dir/race"
  truncate -s 400M "$dir/race/a.bin"   # deflated first: time to swap the next file
  echo 'return 2' > "$dir/race/z.lua"
  timeout 60 "$tool" publish "$dir/race" "race-$swap" "$dir/site" --key "$dir/secret" >/dev/null 2>"$dir/err" &
  pid=$!
  sleep 0.3
  rm "$dir/race/z.lua"
  if [ "$swap" = link ]; then ln -s "$dir/outside" "$dir/race/z.lua"; else mkfifo "$dir/race/z.lua"; fi
  wait "$pid"
  rc=$?
  [ "$rc" -eq 1 ] || fail "a file swapped for a $swap: exit $rc, expected 1"
  grep -qF "z.lua is no longer a regular file" "$dir/err" || fail "swapped for a $swap: $(cat "$dir/err")"
  [ -e "$dir/site/race-$swap.zip" ] && fail "a file swapped for a $swap was published"
done
rm -rf "$dir/race"
echo "package-sign: ok"
