#!/usr/bin/env bash
# The test command's list of what to install, on a machine that lacks
# ninja, clang and mawk: `command -v` answers through a stub, as it would
# there (the machine's own tools stay installed). Then the runtime clang
# needs for the fuzz targets, named by clang's version; and scripts/check,
# run as an account that may not install, naming the apt-get line and
# building nothing.
# Usage: needs_test.sh
. "$(dirname "$0")/common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)

# Inherited by every bash the scripts start, as exported functions are.
command() {
  if [ "$1" = -v ] && [[ " $LOGSIEVE_MISSING " == *" $2 "* ]]; then return 1; fi
  builtin command "$@"
}
export -f command
export LOGSIEVE_MISSING="ninja clang++ mawk"

got=$(bash "$src/scripts/needs") || fail "scripts/needs failed: $got"
[ "$got" = "$(printf '%s\n' clang mawk ninja-build)" ] ||
  fail "needs with ninja, clang++ and mawk missing: $(tr '\n' ' ' <<<"$got")"
# Every tool the tests call, each missing: each named once by its package.
all="cmake ninja g++ make clang++ groff mandoc mawk gzip dpkg-deb dpkg-shlibdeps lintian readelf"
all+=" nm c++filt mkfs.ext4 filefrag chattr mkfs.xfs mkfs.btrfs setfacl setpriv unshare mount losetup"
got=$(LOGSIEVE_MISSING=$all bash "$src/scripts/needs")
for p in cmake ninja-build g++ make clang groff-base mandoc mawk gzip dpkg dpkg-dev lintian \
    binutils e2fsprogs xfsprogs btrfs-progs acl util-linux mount; do
  [ "$(grep -cx "$p" <<<"$got")" -eq 1 ] || fail "package $p not named once: $(tr '\n' ' ' <<<"$got")"
done
unset LOGSIEVE_MISSING

# A clang that cannot link a fuzz target: its version's runtime.
mkdir "$tmp/bin"
printf '#!/bin/sh\n[ "$1" = -dumpversion ] && echo 19.1.7 && exit 0\nexit 1\n' >"$tmp/bin/clang++"
chmod +x "$tmp/bin/clang++"
got=$(PATH=$tmp/bin:$PATH bash "$src/scripts/needs" fuzzer)
[ "$got" = libclang-rt-19-dev ] || fail "needs fuzzer with clang 19 lacking it: $got"
got=$(bash "$src/scripts/needs" fuzzer) || fail "needs fuzzer failed: $got"
[ -z "$got" ] || fail "needs fuzzer where clang links a fuzz target: $got"

# scripts/check, as an account that cannot install: the line to run, and
# nothing built.
copy=$tmp/src
mkdir "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
chmod -R a+rX "$tmp"
export LOGSIEVE_MISSING="ninja clang++ mawk"
as=()
[ "$(id -u)" -ne 0 ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
"${as[@]}" bash "$copy/scripts/check" >"$tmp/check.out" 2>&1 && rc=0 || rc=$?
[ "$rc" -eq 1 ] || fail "scripts/check without ninja, clang, mawk: status $rc: $(cat "$tmp/check.out")"
[ "$(cat "$tmp/check.out")" = "scripts/check needs: apt-get install -y clang mawk ninja-build" ] ||
  fail "scripts/check said: $(cat "$tmp/check.out")"
[ -z "$(find "$copy" -maxdepth 1 -name 'build*')" ] || fail "scripts/check built before installing"

# Its build directories are its own: none is one the README's install
# line configures (build/, with Makefiles), so both work in one tree.
readme=$(sed -n 's/^    \(cmake -S .*\)$/\1/p' "$src/README.md" | grep -o -- '-B [^ ]*' | sort -u)
check=$(grep -o -- '-B [^ ]*' "$src/scripts/check" | sed 's/\$out/build-check/' | sort -u)
[ -n "$readme" ] && [ -n "$check" ] || fail "no -B in the README or scripts/check"
[ -z "$(comm -12 <(echo "$readme") <(echo "$check"))" ] ||
  fail "scripts/check configures a directory of the README's: $check"
echo "scripts/needs names what a fresh machine lacks; scripts/check asks for it first"
