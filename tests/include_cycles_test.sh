#!/usr/bin/env bash
# scripts/include_cycles on small trees: it must find a circle through a
# source and its header, and must not take a header included by its own
# source, or a test, for one.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/scripts/include_cycles"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tree() {  # tree NAME FILE:INCLUDES... makes a tree of files with those includes
  local dir="$tmp/$1"; shift
  for entry in "$@"; do
    local f=${entry%%:*} incs=${entry#*:}
    mkdir -p "$dir/$(dirname "$f")"
    : >"$dir/$f"
    for i in ${incs//,/ }; do echo "#include \"$i\"" >>"$dir/$f"; done
  done
  echo "$dir"
}

# a.cc -> b.h, b.cc -> a.h: a circle only when a source and its header are one.
d=$(tree pair "a/a.h:" "a/a.cc:a/a.h,b/b.h" "b/b.h:" "b/b.cc:b/b.h,a/a.h")
if out=$(bash "$check" "$d" 2>&1); then fail "circle through sources not found: $out"; fi
grep -q 'a/a' <<<"$out" && grep -q 'b/b' <<<"$out" || fail "circle not named: $out"

# Three files in a ring, headers only.
d=$(tree ring "x/x.h:y/y.h" "y/y.h:z/z.h" "z/z.h:x/x.h")
if bash "$check" "$d" >/dev/null 2>&1; then fail "ring of headers not found"; fi

# Layers pointing down, a source including its own header, a test including
# a file above it, and a system include: no circle.
d=$(tree down "p/p.h:" "p/p.cc:p/p.h" "q/q.h:p/p.h" "q/q.cc:q/q.h,p/p.h" \
  "p/p_test.cc:q/q.h" "r/r.cc:q/q.h,stdio.h")
bash "$check" "$d" >/dev/null || fail "circle reported in a tree without one"
bash "$check" -l "$d" | grep -qx 'q/q: p/p' || fail "listing: $(bash "$check" -l "$d")"
echo "include cycle check finds circles and only circles"
