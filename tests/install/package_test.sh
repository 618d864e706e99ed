#!/usr/bin/env bash
# Builds the Debian package and checks its metadata, its contents (a
# stripped and hardened binary, the compressed manual page and changelog,
# the copyright file, the scheduling examples), that the examples' commands
# work, and, where lintian is installed, that lintian passes it.
# Usage: package_test.sh BUILD_DIR
. "$(dirname "$0")/common.sh"
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.out" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.out")"
debs=("$tmp"/logsieve_1.04_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no logsieve_1.04_*.deb in: $(ls "$tmp")"

# Contents.
list=$(dpkg-deb -c "$deb")
doc=./usr/share/doc/logsieve
for f in ./usr/bin/logsieve ./usr/share/man/man1/logsieve.1.gz "$doc/copyright" \
    "$doc/changelog.gz" "$doc/README" "$doc/examples/cron.d/logsieve" \
    "$doc/examples/systemd/logsieve@.service" "$doc/examples/systemd/logsieve@.timer"; do
  grep -q " $f\$" <<<"$list" || fail "$f missing from the package: $list"
done
! grep -q ' ./usr/share/man/man1/logsieve.1$' <<<"$list" || fail "uncompressed manual page: $list"
grep -q '^-rwxr-xr-x .* ./usr/bin/logsieve$' <<<"$list" || fail "binary not executable: $list"
! grep -q "^-rwx.* $doc/" <<<"$list" || fail "executable documentation: $list"
! grep -q " $doc/README.md\$" <<<"$list" || fail "the developers' README.md is in the package"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"
(cd "$root" && md5sum --quiet -c "$tmp/control/md5sums") || fail "md5sums do not match the files"

# A stripped binary, hardened as dpkg-buildflags would have it.
bin=$root/usr/bin/logsieve
sections=$(readelf -S -W "$bin")
! grep -qE '\.symtab|\.debug|\.comment' <<<"$sections" || fail "binary not stripped: $sections"
dynamic=$(readelf -d -W "$bin")
grep -q 'BIND_NOW' <<<"$dynamic" || fail "binary not linked with -z now: $dynamic"
# Output read whole first: grep -q stopping early would break the pipe.
segments=$(readelf -l -W "$bin")
grep -q GNU_RELRO <<<"$segments" || fail "binary not linked with -z relro"
imports=$(readelf --dyn-syms -W "$bin")
grep -q ' __stack_chk_fail' <<<"$imports" || fail "no stack protector in the binary"
grep -qE ' __[a-z]+_chk' <<<"$imports" || fail "no fortified function in the binary"

# The compressed files: whole, and as gzip -9n makes them (no name, no time).
for pair in "usr/share/man/man1/logsieve.1.gz doc/logsieve.1" \
    "usr/share/doc/logsieve/changelog.gz doc/changelog"; do
  set -- $pair
  cmp -s <(gzip -dc "$root/$1") "$src/$2" || fail "/$1 is not $2 compressed"
  head=$(od -An -tx1 -N8 "$root/$1" | tr -d ' ')
  [ "${head:6:10}" = 0000000000 ] || fail "/$1 has a name or time stamp in its gzip header: $head"
done
clog=$(sed -n '1s/^logsieve (\([^)]*\)) unstable; urgency=[a-z]*$/\1/p' "$src/doc/changelog")
[ "$clog" = 1.04 ] || fail "changelog's first entry is not version 1.04: $(head -1 "$src/doc/changelog")"

# The README is the sysop's: what it does, which logs, scheduling, crashes
# and files, with nothing of building, testing or the repository's layout.
readme=$root/usr/share/doc/logsieve/README
for h in "What it does" "Which logs" "Scheduling" "After a crash" "Files it makes"; do
  grep -qx "$h" "$readme" || fail "the package's README has no section \"$h\""
done
! grep -nE 'scripts/|bench|ctest|cmake|demo\.sh|src/|GoogleTest' "$readme" ||
  fail "the package's README holds the developers' part"
[ "$(wc -l <"$readme")" -le 120 ] || fail "the package's README is long: $(wc -l <"$readme") lines"

# The copyright file holds the repository's licence, word for word.
copyright=$root/usr/share/doc/logsieve/copyright
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "copyright file not in the machine-readable format: $(cat "$copyright")"
grep -qx 'License: Expat' "$copyright" || fail "no MIT (Expat) licence: $(cat "$copyright")"
words() { tr -s ' \n' '\n\n' | grep -vx '\.\?'; }
diff <(sed '1,/^License:/d' "$copyright" | words) \
     <(sed '1,/^Copyright/d' "$src/LICENSE" | words) >/dev/null ||
  fail "copyright file's licence text differs from LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" "$copyright" ||
  fail "copyright holder differs from LICENSE"

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = logsieve ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.04 ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
maint=$(field Maintainer)
[[ $maint =~ ^[^\<]+\ \<[^@\>]+@[a-z0-9.-]+\.[a-z]+\>$ ]] || fail "Maintainer: $maint"
[[ $maint != *@localhost* ]] || fail "Maintainer at localhost: $maint"
desc=$(field Description)
[ "${desc%%$'\n'*}" = "clean up FidoNet mailer log files in place" ] || fail "Description: $desc"
grep -q '^ logsieve shortens the log' <<<"$desc" || fail "no long description: $desc"
[ "$(grep -c 'clean up FidoNet' <<<"$desc")" -eq 1 ] || fail "summary repeated: $desc"
# What dpkg-shlibdeps finds: every library the binary needs, with versions.
depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
entries=$(sed 's/, /\n/g' <<<"$depends")
for lib in libc6 libgcc-s1 libstdc++6; do
  grep -q "^$lib (>= [0-9][^)]*)\$" <<<"$entries" ||
    fail "Depends lacks a versioned $lib: $depends"
done
! grep -qv ' (>= ' <<<"$entries" || fail "Depends without a version: $depends"

# The examples' commands clean a log: the cron line as cron's shell runs
# it, and the service's ExecStart with the log from the instance name and
# the unit's options. (examples_test.sh runs them in their set-ups.)
ex=$root/usr/share/doc/logsieve/examples
mkdir -p "$tmp/var/log/binkd"
log=$tmp/var/log/binkd/binkd
printf '%s\n' "+ $(day 30) 10:00:00 BINK  old call" "" "* $(day 3) 10:00:00 BINK  recent" \
  "# $(day 1) 10:00:01 BINK  debug" >"$log"
want="* $(day 3) 10:00:00 BINK  recent"
cronline=$(grep -E '^[0-9*]' "$ex/cron.d/logsieve")
[ "$(wc -l <<<"$cronline")" -eq 1 ] || fail "not one job in the cron.d file: $cronline"
read -r _ _ _ _ _ user cmd <<<"$cronline"
[ -n "$user" ] && [[ $cmd == *' && /usr/bin/logsieve '* ]] || fail "cron job without an absolute path: $cronline"
[[ $cmd == *' >/dev/null' ]] || fail "cron job does not send standard output away: $cronline"
temp=$(sed -n 's/^TEMP=//p' "$ex/cron.d/logsieve")
[ "$temp" = /var/tmp ] || fail "cron.d file does not set TEMP=/var/tmp"
cmd=${cmd//\/usr\/bin\/logsieve/$bin}
cmd=${cmd//\/var\/log\/binkd\/binkd/$log}
mkdir "$tmp/work"
err=$(TEMP=$tmp/work sh -c "$cmd" 2>&1) || fail "cron job failed: $err"
[ -z "$err" ] || fail "cron job mailed on a clean run: $err"
[ "$(cat "$log")" = "$want" ] || fail "cron job left: $(cat "$log")"

unit=$ex/systemd/logsieve@.service
grep -qx 'User=[a-z][a-z0-9-]*' "$unit" || fail "service without User="
grep -qx 'Environment=TEMP=/var/tmp' "$unit" || fail "service without TEMP=/var/tmp"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == /usr/bin/logsieve\ *-f%f* ]] || fail "ExecStart does not take the log from %f: $exec_start"
unit_opts=$(sed -n 's/^Environment="LOGSIEVE_OPTIONS=\(.*\)"$/\1/p' "$unit")
printf '%s\n' "+ $(day 30) 10:00:00 BINK  old call" "* $(day 3) 10:00:00 BINK  recent" >"$log"
exec_start=${exec_start//\/usr\/bin\/logsieve/$bin}
exec_start=${exec_start//\$LOGSIEVE_OPTIONS/$unit_opts}
out=$(TEMP=$tmp/work ${exec_start//%f/$log} 2>"$tmp/err") || fail "ExecStart failed: $out"
[ "$(cat "$log")" = "$want" ] || fail "ExecStart left: $(cat "$log")"
[ ! -s "$tmp/err" ] || fail "ExecStart wrote to standard error: $(cat "$tmp/err")"
grep -qx 'WantedBy=timers.target' "$ex/systemd/logsieve@.timer" || fail "timer not installable"
[ -z "$(ls -A "$tmp/work")" ] || fail "work files left: $(ls "$tmp/work")"

# systemd's own reading of the units, instanced, where systemd is here.
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd"
  cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
  units=()
  for u in service timer; do
    units+=("$root/etc/systemd/system/logsieve@var-log-binkd-binkd.$u")
    cp "$ex/systemd/logsieve@.$u" "${units[-1]}"
  done
  v=$(systemd-analyze verify --man=no --root="$root" "${units[@]}" 2>&1) ||
    fail "systemd-analyze verify: $v"
  [ -z "$v" ] || fail "systemd-analyze verify: $v"
  checked="; systemd reads the units"
else
  checked="; systemd-analyze not installed, units not verified by systemd"
fi

# lintian: no error and no warning.
if command -v lintian >/dev/null; then
  lint=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lint"
  ! grep -qE '^[EW]: ' <<<"$lint" || fail "lintian: $lint"
  checked+="; lintian passes it"
else
  checked+="; lintian not installed (Debian: lintian), not run"
fi
echo "package $(basename "$deb") holds what it must$checked"
