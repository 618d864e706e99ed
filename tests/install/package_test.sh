#!/usr/bin/env bash
# Builds the Debian package and checks its metadata and that it holds the
# binary and the manual page. Usage: package_test.sh BUILD_DIR
. "$(dirname "$0")/common.sh"
build=$1

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.out" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.out")"
debs=("$tmp"/logsieve_1.04_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no logsieve_1.04_*.deb in: $(ls "$tmp")"

list=$(dpkg-deb -c "$deb")
for f in ./usr/bin/logsieve ./usr/share/man/man1/logsieve.1; do
  grep -q " $f\$" <<<"$list" || fail "$f missing from the package: $list"
done
grep -q '^-rwxr-xr-x .* ./usr/bin/logsieve$' <<<"$list" || fail "binary not executable: $list"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = logsieve ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.04 ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
desc=$(field Description)
[ "${desc%%$'\n'*}" = "clean up FidoNet mailer log files in place" ] || fail "Description: $desc"
grep -q '^ logsieve shortens the log' <<<"$desc" || fail "no long description: $desc"
[ "$(grep -c 'clean up FidoNet' <<<"$desc")" -eq 1 ] || fail "summary repeated: $desc"
echo "package $(basename "$deb") holds the binary and the manual page"
