#!/usr/bin/env bash
# demo_server --updates DIR: what package-sign publish wrote is served at
# /update/ byte for byte; names outside the folder's plain files are not.
# usage: updates_test.sh DEMO_SERVER PACKAGE_SIGN
set -u
server=$1; sign=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $1"; cat "$work/server.log"; fails=$((fails + 1)); }

mkdir -p "$work/scripts/luaEnter" "$work/site"
echo 'return "published"' >"$work/scripts/luaEnter/banner.lua"
"$sign" publish "$work/scripts" 1.0.3 "$work/site/" >"$work/publish.out" || fail "publish failed"
grep -qF "published $work/site/1.0.3.zip:" "$work/publish.out" || fail "publish names the zip oddly: $(cat "$work/publish.out")"
echo secret >"$work/outside.txt"
ln -s "$work/outside.txt" "$work/site/link.txt"
echo hidden >"$work/site/.hidden"
mkfifo "$work/site/pipe.txt"

"$server" --port-file "$work/port" --updates "$work/site" 2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { fail "the server did not start"; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")/update"
get() { curl -s --max-time 5 --path-as-is -o "$work/got" -w '%{http_code}' "$base/$1"; }
for name in version.txt 1.0.3.zip; do
    [ "$(get "$name")" = 200 ] && cmp -s "$work/got" "$work/site/$name" || fail "$name is not served as published"
done
[ "$(get 1.0.1.zip)" = 404 ] || fail "the built-in 1.0.1 is still served"
for name in link.txt .hidden pipe.txt ../outside.txt %2e%2e/outside.txt "" nothing.zip; do
    [ "$(get "$name")" = 404 ] || fail "/update/$name is served"
done
kill "$pid"; wait "$pid"; pid=

"$server" --port-file "$work/port2" --updates "$work/nowhere" 2>"$work/server.log"
[ "$?" -eq 2 ] || fail "--updates of no folder does not exit 2"
[ "$fails" -eq 0 ] && echo "demo server updates ok"
[ "$fails" -eq 0 ]
