#!/usr/bin/env bash
# The manual page lints clean and names every option and exit status the
# program has. Usage: manual_test.sh GROFF SOURCE_DIR LOGSIEVE_BIN
. "$(dirname "$0")/common.sh"
groff=$1
src=$2
bin=$3
page=$src/doc/logsieve.1

command -v "$groff" >/dev/null || fail "groff not found (Debian package groff-base)"
warn=$("$groff" -t -man -ww -z "$page" 2>&1) || fail "groff failed: $warn"
[ -z "$warn" ] || fail "groff warnings: $warn"
# mandoc reads the page too, the date included.
if command -v mandoc >/dev/null; then
  warn=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $warn"
  [ -z "$warn" ] || fail "mandoc -T lint: $warn"
  linted="groff and mandoc"
else
  linted="groff (mandoc not installed)"
fi
date=$(sed -n 's/^\.TH [^ ]* [0-9] "\([^"]*\)".*/\1/p' "$page")
[[ $date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && [ "$(date -d "$date" +%F)" = "$date" ] ||
  fail "manual page date is not a valid YYYY-MM-DD: $date"

# A crontab line names logsieve by its absolute path: cron's PATH is short.
for f in "$page" "$src/README.md" "$src/doc/README" "$src/examples/cron.d/logsieve"; do
  while IFS= read -r line; do
    [[ $line =~ (^|[[:space:]])/usr/bin/logsieve\  ]] || fail "crontab line without /usr/bin/logsieve in $f: $line"
  done < <(grep -E '^ *([0-9*,/-]+ +){5}' "$f" | grep logsieve || true)
done

text=$("$groff" -t -man -Tascii -rLL=80n -P-cbou "$page")
section() { awk -v h="$1" '/^[A-Z]/ { on = ($0 == h) } on' <<<"$text"; }
opts=$(section OPTIONS)
# Every option the program's own usage text offers.
usage=$("$bin" 2>&1 || true)
list=$(grep -o '^     -[a-z0-9]' <<<"$usage" | tr -d ' ')
[ "$(wc -l <<<"$list")" -ge 5 ] || fail "usage text lists no options: $usage"
for o in $list; do
  grep -q "^       $o" <<<"$opts" || fail "option $o not described"
done

status=$(section 'EXIT STATUS')
# Every exit code the program's source can end with.
codes=$(grep -rhoE --exclude='*_test.cc' 'Halt\(s, [0-9]+\)|k[A-Za-z]+(Exit|Failure) = [0-9]+' "$src/src" |
  grep -oE '[0-9]+$|[0-9]+\)' | tr -d ')' | sort -nu)
[ "$(wc -l <<<"$codes")" -ge 5 ] || fail "exit codes not found in the source: $codes"
for c in $codes; do
  grep -qx "       $c  *.*" <<<"$status" || fail "exit status $c not described"
done
grep -q 'error 33' <<<"$status" || fail "the lock's error 33 not described"
levels=$(section LEVELS)
for c in '!' '+' '\*' '-' '#' ':'; do
  grep -q "^ *[0-6]  *$c " <<<"$levels" || fail "level character $c missing"
done
echo "manual page lints clean in $linted and documents the options and exit codes"
