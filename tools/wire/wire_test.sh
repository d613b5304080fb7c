#!/usr/bin/env bash
# Command-line contract of the wire tool: outputs and exit codes.
set -u
wire="$1"
capture="$2"   # the sample login capture (tests/fixtures/login.capture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0; passes=0
check() {  # name expected actual
  if [ "$2" == "$3" ]; then passes=$((passes+1)); else fails=$((fails+1)); echo "FAIL $1: expected [$2] got [$3]"; fi
}

out=$("$wire" encode 0 '{}'); rc=$?
check "encode rc" 0 "$rc"
check "encode length" 526 "${#out}"
check "encode prefix" 0103 "${out:0:4}"
check "encode header" 03ff0700000009000000ffffffff "$("$wire" encode 2 '{}' --only-id 7 --hash-key 9 --server-id -1)"
"$wire" encode 4 '{}' >/dev/null 2>&1; check "no packet rc" 1 "$?"
check "no packet reason" "wire: no packet: request kind 4 has no record" "$("$wire" encode 4 '{}' 2>&1 >/dev/null)"

# Numbers are decimal and must fit their field: anything else is a usage
# error (64), never wrapped or read as octal.
for bad in "encode 4294967296 {}" "encode -2147483649 {}" "encode 0x10 {}" "encode ' 5' {}" "encode 5x {}" \
           "encode 0 {} --server-id 4294967301" "encode 0 {} --server-id 2147483648" \
           "encode 0 {} --hash-key 2147483648" "encode 0 {} --only-id 4294967296" "encode 0 {} --only-id -1" \
           "encode 0 {} --only-id ''" "encode 0 {} --server-id 99999999999999999999"; do
  eval "\"\$wire\" $bad" >/dev/null 2>&1; check "refused: $bad" 64 "$?"
done
check "leading zeros are decimal" "$("$wire" encode 52 '{}')" "$("$wire" encode 052 '{}')"
check "largest only id" 03ffffffffffffffffff00000000 "$("$wire" encode 2 '{}' --only-id 4294967295)"
check "int range ends" 03ff0000000000000080ffffff7f "$("$wire" encode 2 '{}' --hash-key -2147483648 --server-id 2147483647)"

out=$(printf '0215 07000000 2a000000 05000000\n 7b00000000000000\n' | "$wire" decode); rc=$?
check "decode stdin rc" 0 "$rc"
check "decode line" $'0215\t{"head":{"dwHashKey":42,"dwOnlyID":7,"serverID":5},"i64Time":"123"}' "$out"
"$wire" decode 14010700000009000000050000000100000000000000 >/dev/null 2>&1; check "empty bundle rc" 2 "$?"
"$wire" decode 0215070000 >/dev/null 2>&1; check "truncated rc" 1 "$?"
"$wire" decode 02zz >/dev/null 2>&1; check "bad hex rc" 1 "$?"
check "kinds" $'0\tstUserLogin\t0103' "$("$wire" kinds | head -1)"
check "codes" $'260\tUserAuthDecoder\t0104' "$("$wire" codes | head -1)"

# Annotated dumps: the envelope fields, and a stop at the failing field.
login_reply=$(grep -o '"reply":"1401[0-9a-f]*"' "$capture" | cut -d'"' -f4)
out=$("$wire" decode --annotate "$login_reply"); rc=$?
check "annotate rc" 0 "$rc"
check "annotate bundle length" 1 "$(grep -c '^    14     4  2a 00 00 00  .*bundle length = 42$' <<<"$out")"
check "annotate packet length" 1 "$(grep -c 'packet length = 38$' <<<"$out")"
check "annotate end" 1 "$(grep -c 'packet length = 0 (no packet follows)$' <<<"$out")"
check "annotate verdict" "decoder: 1 packet" "$(tail -1 <<<"$out")"
out=$("$wire" decode --annotate 0215070000002a00000005); rc=$?
check "annotate truncated rc" 1 "$rc"
check "annotate truncated stop" "head.serverID: expected int32 (4 bytes), 1 left" "$(grep -o 'head.serverID:.*' <<<"$out")"
out=$("$wire" decode --annotate 1401070000002a00000005000000000000001600); rc=$?
check "annotate empty bundle rc" 1 "$rc"
check "annotate empty bundle" "bundle length: 0: an empty bundle, nothing after it is read" "$(grep -o 'bundle length:.*' <<<"$out")"
# The captured game-server login request (no header, no secrets) encodes to
# the captured packet again.
json=$(sed -n 3p "$capture" | sed 's/.*"json":"\(\([^"\\]\|\\.\)*\)".*/\1/; s/\\"/"/g')
packet=$(sed -n 3p "$capture" | grep -o '"packet":"[0-9a-f]*"' | cut -d'"' -f4)
check "captured request" "$packet" "$("$wire" encode 1 "$json")"
out=$("$wire" encode --annotate 1 "$json"); rc=$?
check "captured request annotate rc" 0 "$rc"
check "captured request name" 1 "$(grep -c '^   144    48  d5 c5 c8 fd b7 e1 00 .*playername = "张三丰"$' <<<"$out")"
out=$("$wire" encode --annotate 52 '{}' --hash-key 9); rc=$?
check "encode annotate rc" 0 "$rc"
check "encode annotate header" 1 "$(grep -c '^     6     4  09 00 00 00  .*head.dwHashKey = 9$' <<<"$out")"

# Replay: the sample login decodes as captured; a record that now decodes
# differently is named with its first differing key.
out=$("$wire" replay "$capture"); rc=$?
check "replay rc" 0 "$rc"
check "replay summary" "replay: 3 exchanges, 3 packets, 0 differ" "$out"
# Not a file: refused at once (a FIFO without a writer must not hold it).
mkfifo "$work/fifo.capture"; mkdir "$work/folder.capture"
for bad in fifo folder; do
  timeout 5 "$wire" replay "$work/$bad.capture" >/dev/null 2>&1; check "replay of a $bad rc" 2 "$?"
done
sed 's/\\"svrver\\":100/\\"svrver\\":99/' "$capture" >"$work/changed.capture"
out=$("$wire" replay "$work/changed.capture"); rc=$?
check "replay changed rc" 1 "$rc"
check "replay changed report" 'line 3: kind 1, packet 1 (0106 RLoginNewly): "svrver" differs: captured 99, now 100' "$(head -1 <<<"$out")"
check "replay changed summary" "replay: 3 exchanges, 3 packets, 1 differs" "$(tail -1 <<<"$out")"
printf 'not json\n' >"$work/bad.capture"
"$wire" replay "$work/bad.capture" >/dev/null 2>&1; check "replay not a capture rc" 2 "$?"
{ head -1 "$capture"; printf '{"kind":"x"}\n\x00\xff garbage\n'; } >"$work/hostile.capture"
out=$("$wire" replay "$work/hostile.capture"); rc=$?
check "replay hostile rc" 2 "$rc"
check "replay hostile lines" 2 "$(grep -c 'not an exchange line' <<<"$out")"
# Nested deeper than the JSON reader goes: the line is reported, never an abort.
deep=$(printf '%*s' 1200 '' | tr ' ' '[')
{ head -1 "$capture"; printf '{"kind":1,"reply":"","decoded":true,"texts":%s}\n' "$deep"; } >"$work/deep.capture"
out=$("$wire" replay "$work/deep.capture" 2>&1); rc=$?
check "replay deep rc" 2 "$rc"
check "replay deep line" "line 2: not an exchange line" "$(head -1 <<<"$out")"
printf '%s\n' "$deep" >"$work/deep-first.capture"
"$wire" replay "$work/deep-first.capture" >/dev/null 2>&1; check "replay deep first line rc" 2 "$?"

# Request templates: every key in wire order, and the template encodes as
# it stands, for every built request kind.
layout_keys() {  # the top-level JSON keys of `wire layout`, in order
  "$wire" layout "$1" | awk 'NR > 1 && /^  [0-9]/ { print ($3 == "x" ? $6 : $4) }' | sed 's/[.[].*//' | grep -v '^0x' | uniq
}
sample_keys() { "$wire" sample "$1" | grep -o '^  "[^"]*"' | tr -d ' "'; }
for what in 3 0 0x0104 0303; do
  check "sample keys in wire order: $what" "$(layout_keys "$what")" "$(sample_keys "$what")"
done
refused=0
while IFS=$'\t' read -r kind _ _; do
  "$wire" encode "$kind" "$("$wire" sample "$kind")" >/dev/null 2>&1 || { refused=$((refused+1)); echo "sample of kind $kind does not encode"; }
done < <("$wire" kinds)
check "every request template encodes" 0 "$refused"
"$wire" sample 99999 >/dev/null 2>&1; check "sample of no record rc" 1 "$?"
# A kind or code out of range or oddly written names no record: a usage
# error (64), as for encode, never wrapped to kind 62 or code 0404.
for cmd in sample layout; do
  for bad in 4294967358 0x100000404 "' 62'" "'+62'" "'0x+404'" "'0x'" "'62 '" "''" 0x0404x "'-'" 99999999999; do
    eval "\"\$wire\" $cmd $bad" >/dev/null 2>&1; check "refused: $cmd $bad" 64 "$?"
  done
done
check "a kind and a code still read" 0 "$("$wire" sample 62 >/dev/null && "$wire" layout 0x0404 >/dev/null && "$wire" layout 0404 >/dev/null; echo $?)"
# Editor annotations: valid Lua; each record a class with the keys of its layout.
"$wire" annotations >"$work/protocol.lua"; check "annotations rc" 0 "$?"
if command -v luajit >/dev/null; then
  check "annotations load" ok "$(luajit -e "assert(loadfile('$work/protocol.lua')) print('ok')" 2>&1)"
fi
class_fields() {  # the ---@field names of class $1 (an optional key's "?" dropped)
  awk -v c="$1" '($0 == "---@class " c || $0 == "---@class (exact) " c) { on = 1; next }
                 on && /^---@field/ { sub(/\?$/, "", $2); print $2; next } on { exit }' "$work/protocol.lua"
}
for pair in "3 RAllItemsInfo" "3 RAllItemsInfo.request" "0 stUserLogin.request" "0x0104 UserAuthDecoder"; do
  set -- $pair
  check "annotated fields of $2" "$(layout_keys "$1")" "$(class_fields "$2")"
done
check "class comment names the code" 1 "$(grep -B1 -x -- '---@class RAllItemsInfo' "$work/protocol.lua" | grep -c '^---reply 0303$')"
check "request class comment names the kind" 1 "$(grep -B1 -x -- '---@class (exact) RAllItemsInfo.request' "$work/protocol.lua" | grep -c '^---request kind 3 (code 0303)')"
# A request's keys are optional, a reply's are not; one header class for all.
check "request keys optional" 0 "$(awk '/^---@class \(exact\) stUserLogin.request$/ { on = 1; next } on && /^---@field/ && $2 !~ /\?$/ { n++ } on && !/^---@field/ { exit } END { print n + 0 }' "$work/protocol.lua")"
check "one header class" 1 "$(grep -c -x -- '---@class stHead' "$work/protocol.lua")"
check "no header class per record" 0 "$(grep -c -- '^---@class .*\.head$' "$work/protocol.lua")"
check "sendGameTable per kind" "$("$wire" kinds | grep -vc '^-1')" "$(grep -c '^---@overload fun(self: LuaNetWork, kind: ' "$work/protocol.lua")"
check "kind 62 to its request class and reply" 1 "$(grep -c -F -- 'kind: 62, request: SGBuySTHFromStore.request|string, url: string, onOk?: fun(reply: NetReply.0404)' "$work/protocol.lua")"

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
