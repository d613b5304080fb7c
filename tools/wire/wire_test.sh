#!/usr/bin/env bash
# Command-line contract of the wire tool: outputs and exit codes.
set -u
wire="$1"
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

echo "$passes passed, $fails failed"
[ "$fails" -eq 0 ]
