#!/usr/bin/env bash
# Builds logsieve and shows it cleaning a fresh copy of examples/mailer.log,
# its dates moved so that the last entry is today's. Works in a temporary
# directory: no file of the repository is changed.
# LOGSIEVE_BIN names a binary to use instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export LC_ALL=C

bin=${LOGSIEVE_BIN:-}
if [ -z "$bin" ]; then
  # What the build needs, from Debian's packages where it is missing (as
  # root; anyone else is told what to install).
  need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v c++ >/dev/null || need+=(g++)
  command -v make >/dev/null || command -v ninja >/dev/null || need+=(make)
  [ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
  if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The demo needs: apt-get install -y ${need[*]}" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
  fi
  build=$root/build-demo
  gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  echo "Building logsieve in $build ..."
  cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DLOGSIEVE_TESTS=OFF >/dev/null
  cmake --build "$build" >/dev/null
  bin=$build/logsieve
fi
bin=$(realpath "$bin")

work=$(mktemp -d "${TMPDIR:-/tmp}/logsieve-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/mailer.log

# The demo's entries run from 01 Feb to 28 Feb 2025; move them all by the
# same number of days so that 28 Feb becomes today.
ref_end=2025-02-28
shift_days=$(( ($(date -u -d "$(date +%F)" +%s) - $(date -u -d "$ref_end" +%s)) / 86400 ))
declare -A moved
for d in $(seq 1 28); do
  from=$(printf '%02d Feb' "$d")
  moved[$from]=$(date -u -d "2025-02-$(printf '%02d' "$d") $shift_days days" '+%d %b')
done
map=$work/dates
for k in "${!moved[@]}"; do printf '%s\t%s\n' "$k" "${moved[$k]}"; done >"$map"
awk -F'\t' -v OFS='' '
  NR == FNR { to[$1] = $2; next }
  { d = substr($0, 3, 6) }
  d in to { $0 = substr($0, 1, 2) to[d] substr($0, 9) }
  { print }
' "$map" "$root/examples/mailer.log" >"$log"
rm -f "$map"

before=$(wc -l <"$log")
echo
echo "=== The demo log before the run ($before lines, today is $(date '+%d %b')):"
cat "$log"
echo
echo "=== $ (cd $work && logsieve -fmailer.log -d14 -l3 -0)"
status=0
(cd "$work" && "$bin" -fmailer.log -d14 -l3 -0) || status=$?
echo
echo "=== The demo log after the run ($(wc -l <"$log") lines, exit status $status):"
cat "$log"
echo
echo "Entries older than 14 days are gone, so are the levels 4 to 6"
echo "(\"#\", \":\" and blank) and the empty lines; undated lines after the"
echo "first recent entry stay and are reported as unrecognised."
exit "$status"
