#!/usr/bin/env bash
# scripts/folder_rule on copies of src/: it passes the tree as it is, fails
# an include against the rule (naming the file), a circle between folders
# and a folder without a rule, and lets a test include any folder; and the
# build of a copy of the project with a wrong include fails.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
check="$top/scripts/folder_rule"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
copy() { rm -rf "$tmp/src"; cp -r "$top/src" "$tmp/src"; }

copy
bash "$check" "$tmp/src" >/dev/null || fail "the tree as it is fails"

# The bottom folder reaching up.
echo '#include "rules/rules.h"' >>"$tmp/src/platform/file.cc"
if out=$(bash "$check" "$tmp/src" 2>&1); then fail "platform -> rules not found"; fi
grep -q 'platform/file.cc: platform may not include rules' <<<"$out" || fail "not named: $out"

# Two folders including each other.
copy
echo '#include "run/halt.h"' >>"$tmp/src/report/report.h"
if out=$(bash "$check" "$tmp/src" 2>&1); then fail "report -> run not found"; fi
grep -q 'circle' <<<"$out" && grep -q 'report may not include run' <<<"$out" ||
  fail "circle not reported: $out"

# A folder the rule does not know.
copy
mkdir "$tmp/src/extra"
echo '#include "platform/file.h"' >"$tmp/src/extra/extra.cc"
if out=$(bash "$check" "$tmp/src" 2>&1); then fail "folder without a rule passed"; fi
grep -q 'folder extra has no rule' <<<"$out" || fail "not named: $out"

# A test may look at anything.
copy
echo '#include "run/run.h"' >>"$tmp/src/platform/file_test.cc"
bash "$check" "$tmp/src" >/dev/null || fail "a test's include refused"

# The build checks it too: a wrong include fails `cmake --build`.
copy
mkdir "$tmp/scripts"
cp "$top/CMakeLists.txt" "$tmp/"
cp "$top/scripts/folder_rule" "$tmp/scripts/"
cmake -S "$tmp" -B "$tmp/build" -DLOGSIEVE_TESTS=OFF >/dev/null
cmake --build "$tmp/build" --target folder_rule >/dev/null 2>&1 || fail "the build refuses the tree as it is"
echo '#include "run/halt.h"' >>"$tmp/src/rules/rules.cc"
if out=$(cmake --build "$tmp/build" --target folder_rule 2>&1); then fail "the build let rules -> run through"; fi
grep -q 'rules/rules.cc: rules may not include run' <<<"$out" || fail "build output: $out"
echo "folder rule check finds wrong includes and only those"
