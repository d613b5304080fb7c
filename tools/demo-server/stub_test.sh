#!/usr/bin/env bash
# demo_server --stub: a request the file lists gets the reply its line
# describes, written by the core's reply record; a request nobody answers
# is logged by name; a stub file with a bad line stops the start (exit 2).
# usage: stub_test.sh DEMO_SERVER WIRE
set -u
server=$1; wire=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $1"; cat "$work/server.log"; fails=$((fails + 1)); }

cat >"$work/stubs.jsonl" <<'EOF'
# a store purchase that succeeds
{"request":"0404","reply":"0404","json":{"nErrorCode_tip":0,"nItemID":30201,"nBigType":2}}

{"request":"0214","reply":"0215","json":{"i64Time":"1700000000"}}
EOF
"$server" --port-file "$work/port" --stub "$work/stubs.jsonl" 2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { fail "the server did not start"; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/game"
post() {  # KIND JSON -> the reply as hex
    "$wire" encode "$1" "$2" --only-id 77 | xxd -r -p | curl -s --data-binary @- "$url" | xxd -p | tr -d '\n'
}
reply=$(post 62 '{"nItemID":30201}')
out=$("$wire" decode "$reply")
grep -qF '"nItemID":30201' <<<"$out" && grep -qF '"nBigType":2' <<<"$out" && [ "${out:0:4}" = 0404 ] ||
    fail "the stubbed 0404 reply is not what its line says: $out"
grep -qF '"dwOnlyID":77' <<<"$out" || fail "the stub's header does not carry the session: $out"
reply=$(post 52 '{}')  # the server time request, stubbed over the built-in answer
"$wire" decode "$reply" | grep -qF '"i64Time":"1700000000"' || fail "a stub does not replace a built-in answer"
# A request that nothing answers: the usual error reply, and its name in the log.
unknown=$("$wire" kinds | awk -F'\t' '$3 == "0304" { print $1; exit }')
if [ -n "$unknown" ]; then
    post "$unknown" '{}' >/dev/null
    grep -qE "unknown request 0304 \(.+\)" "$work/server.log" || fail "an unknown request is not logged by name"
fi
kill "$pid"; wait "$pid"; pid=

# Bad stub files: named with their line, and the server does not start.
printf '{"request":"0404","reply":"0404","json":{"nItemID":"many"}}\n' >"$work/bad1"
printf '# fine\n{"request":"404","reply":"0404"}\n' >"$work/bad2"
printf '{"request":"0404","reply":"0404"}\n{"request":"0404","reply":"0405"}\n' >"$work/bad3"
printf '{"request":"0404","reply":"9999"}\n' >"$work/bad4"
deep=$(printf '%.0s[' $(seq 2000))
printf '\n{"request":"0404","reply":"0404","json":{"x":%s}}\n' "$deep" >"$work/bad5"
printf '{"request":"0404","reply":"0404","jsn":{"nItemID":1}}\n' >"$work/bad6"
printf '{"request":"0404","reply":"0404","json":{"nItemId":30201}}\n' >"$work/bad7"
printf '{"request":"0404","reply":"0404","json":{"nItemID":1.5}}\n' >"$work/bad8"
printf '{"request":"0X04","reply":"0404"}\n' >"$work/bad9"
printf '{"request":"0404","reply":"0404","json":{"nBigType":true}}\n' >"$work/bad10"
printf '{"request":"0404","reply":"0404","request":"0405"}\n' >"$work/bad11"
# file:line:what the reason says
for bad in "bad1:1:nItemID" "bad2:2:four hex digits" "bad3:2:stubbed already" "bad4:1:no reply record for 9999" \
           "bad5:2:nested deeper than 1000" "bad6:1:unknown key \"jsn\"" "bad7:1:json.nItemId: not a key" \
           "bad8:1:json.nItemID: 1.5 is read as 1" "bad9:1:four hex digits" "bad10:1:json.nBigType: true is read as 1" \
           "bad11:1:not a JSON object"; do
    file=${bad%%:*}; rest=${bad#*:}; line=${rest%%:*}; why=${rest#*:}
    timeout 10 "$server" --port-file "$work/port2" --stub "$work/$file" 2>"$work/server.log"
    rc=$?
    [ "$rc" -eq 2 ] || fail "--stub $file exited with $rc, expected 2"
    grep -qF "$file line $line: " "$work/server.log" || fail "--stub $file does not name line $line"
    grep -qF "$why" "$work/server.log" || fail "--stub $file does not say \"$why\""
done
# Not a file: refused at once (a FIFO without a writer must not hold the start).
mkfifo "$work/fifo"
mkdir "$work/folder"
for bad in fifo:"not a regular file" folder:"a folder"; do
    file=${bad%%:*}; why=${bad#*:}
    start=$(date +%s%N)
    timeout 10 "$server" --port-file "$work/port2" --stub "$work/$file" 2>"$work/server.log"
    rc=$?
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$rc" -eq 2 ] || fail "--stub $file exited with $rc, expected 2"
    [ "$took" -lt 1000 ] || fail "--stub $file took $took ms"
    grep -qF "$work/$file: cannot be read: $why" "$work/server.log" || fail "--stub $file does not say \"$why\""
done
[ "$fails" -eq 0 ] && echo "demo server stubs ok"
[ "$fails" -eq 0 ]
