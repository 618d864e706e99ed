#!/usr/bin/env bash
# Installs the build into a temporary prefix and cleans a log with the
# installed binary; the documentation is installed beside it.
# Usage: install_test.sh BUILD_DIR
. "$(dirname "$0")/common.sh"
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)

cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.out" ||
  fail "cmake --install: $(cat "$tmp/install.out")"
bin=$tmp/usr/bin/logsieve
[ -x "$bin" ] || fail "no executable $bin"
cmp -s <(gzip -dc "$tmp/usr/share/man/man1/logsieve.1.gz") "$src/doc/logsieve.1" ||
  fail "manual page not installed as share/man/man1/logsieve.1.gz"
doc=$tmp/usr/share/doc/logsieve
for f in README copyright changelog.gz examples/cron.d/logsieve \
    examples/systemd/logsieve@.service examples/systemd/logsieve@.timer; do
  [ -f "$doc/$f" ] || fail "share/doc/logsieve/$f not installed"
done
cmp -s "$doc/README" "$src/doc/README" || fail "the README installed is not doc/README"
[ ! -e "$doc/README.md" ] || fail "the developers' README.md is installed"

log=$tmp/mailer.log
printf '%s\n' "+ $(day 30) 10:00:00 MAIL  old call" "" \
  "* $(day 3) 10:00:00 MAIL  recent call" "# $(day 3) 10:00:01 MAIL  debug" \
  "" "" "! $(day 0) 08:00:00 MAIL  today" >"$log"
want=$(printf '%s\n' "* $(day 3) 10:00:00 MAIL  recent call" "! $(day 0) 08:00:00 MAIL  today")

out=$("$bin" "-f$log" -d14 -l3 -0 2>"$tmp/err") && rc=0 || rc=$?
[ "$rc" -eq 0 ] || fail "exit status $rc, output: $out $(cat "$tmp/err")"
[ ! -s "$tmp/err" ] || fail "a clean run wrote to standard error: $(cat "$tmp/err")"
rm "$tmp/err"
[ "$(cat "$log")" = "$want" ] || fail "log after the run: $(cat "$log")"
[ "$(tail -c1 "$log" | od -An -c | tr -d ' ')" = '\n' ] || fail "log does not end in LF"
grep -qx "Kept 2 of 7 lines ($(wc -c <"$log") of [0-9]* bytes)." <<<"$out" || fail "no run summary in: $out"
[ "$(ls "$tmp")" = "$(printf '%s\n' install.out mailer.log usr)" ] ||
  fail "left behind: $(ls "$tmp")"
echo "installed binary and manual page work"
