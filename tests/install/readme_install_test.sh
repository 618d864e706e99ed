#!/usr/bin/env bash
# The README's Installing commands, run as written on a machine without
# GoogleTest: in a copy of the tree whose build directory is configured
# first with GoogleTest hidden from CMake, installing under a temporary
# DESTDIR. Checks that the tests were skipped with a word at configure
# time, what was installed, that it cleans a log, and the package.
# Usage: readme_install_test.sh
. "$(dirname "$0")/common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)

# The code lines of the README's Installing section.
cmds=$(sed -n '/^## Installing$/,/^## /p' "$src/README.md" | sed -n 's/^    \([^ ].*\)$/\1/p')
[ "$(grep -c '' <<<"$cmds")" -ge 2 ] || fail "no commands in the README's Installing section: $cmds"
grep -qx 'cmake -S . -B build && cmake --build build && cmake --install build' <<<"$cmds" ||
  fail "the README no longer builds and installs with one plain CMake line: $cmds"

copy=$tmp/src
mkdir "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
cmake -S "$copy" -B "$copy/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$tmp/pre.out" 2>&1 ||
  fail "configure without GoogleTest: $(cat "$tmp/pre.out")"

export DESTDIR=$tmp/root CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
(cd "$copy" && bash -euo pipefail -c "$cmds") >"$tmp/readme.out" 2>&1 ||
  fail "the README's install commands failed: $(tail -30 "$tmp/readme.out")"
grep -q 'GoogleTest not found.*the tests are not built' "$tmp/readme.out" ||
  fail "configure did not say the tests are skipped: $(head -30 "$tmp/readme.out")"
[ ! -e "$copy/build/unit_tests" ] || fail "tests were built without GoogleTest"

prefix=$DESTDIR/usr/local
bin=$prefix/bin/logsieve
[ -x "$bin" ] || fail "no $bin: $(cd "$DESTDIR" && find . | head -30)"
for f in share/man/man1/logsieve.1.gz share/doc/logsieve/README share/doc/logsieve/copyright \
    share/doc/logsieve/changelog.gz share/doc/logsieve/examples/cron.d/logsieve; do
  [ -f "$prefix/$f" ] || fail "$f not installed under /usr/local"
done
# Output read whole first: grep -q stopping early would break the pipe.
dynamic=$(readelf -d -W "$bin")
grep -q BIND_NOW <<<"$dynamic" || fail "the plain Release build is not hardened (no bind-now)"
imports=$(readelf --dyn-syms -W "$bin")
grep -qE ' __[a-z]+_chk' <<<"$imports" || fail "the plain Release build is not fortified"

log=$tmp/mailer.log
printf '%s\n' "+ $(day 30) 10:00:00 MAIL  old" "! $(day 0) 08:00:00 MAIL  today" >"$log"
err=$("$bin" "-f$log" -d14 2>&1 >/dev/null) || fail "installed binary failed: $err"
[ -z "$err" ] || fail "a clean run wrote to standard error: $err"
[ "$(cat "$log")" = "! $(day 0) 08:00:00 MAIL  today" ] || fail "log after the run: $(cat "$log")"
debs=("$copy"/build/logsieve_1.04_*.deb)
[ -f "${debs[0]}" ] || fail "the README's cpack line made no package: $(ls "$copy/build")"
echo "README install commands: built without GoogleTest (tests skipped), installed, package made"
