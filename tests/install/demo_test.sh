#!/usr/bin/env bash
# The README's demo runs, cleans its copy, and leaves the repository and
# the temporary directory as they were. Usage: demo_test.sh LOGSIEVE_BIN
. "$(dirname "$0")/common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
demo=$src/examples/mailer.log
sum=$(sha256sum <"$demo")

out=$(LOGSIEVE_BIN=$1 TMPDIR=$tmp bash "$src/examples/demo.sh" 2>&1) && rc=0 || rc=$?
[ "$rc" -eq 0 ] || fail "demo ended with $rc: $out"
[ "$(sha256sum <"$demo")" = "$sum" ] || fail "the demo changed examples/mailer.log"
[ -z "$(ls -A "$tmp")" ] || fail "demo left files: $(ls -A "$tmp")"

n=$(grep -c '' "$demo")
kept=$(sed -n "s/^Kept \([0-9]*\) of $n lines ([0-9]* of [0-9]* bytes)\.\$/\1/p" <<<"$out")
[ -n "$kept" ] || fail "no summary for $n lines in: $out"
[ "$kept" -gt 0 ] && [ "$kept" -lt "$n" ] || fail "demo kept $kept of $n lines"
after=$(sed -n '/^=== The demo log after/,/^$/p' <<<"$out" | sed '1d;$d')
[ "$(grep -c '' <<<"$after")" -eq "$kept" ] || fail "after-listing is not $kept lines: $after"
grep -q "^[!+*-] $(date '+%d %b') " <<<"$after" || fail "no entry of today after the run"
recent=$(for i in $(seq 0 14); do day "$i"; done)
while IFS= read -r line; do
  d=${line:2:6}
  [[ $d =~ ^[0-9][0-9]\ [A-Z][a-z][a-z]$ ]] || continue
  grep -qx "$d" <<<"$recent" || fail "an entry older than 14 days survived: $line"
done <<<"$after"
! grep -q '^[#:] ' <<<"$after" || fail "levels above 3 survived -l3"
! grep -qx '' <<<"$after" || fail "an empty line survived -0"
echo "demo cleaned a copy with $kept of $n lines left"
