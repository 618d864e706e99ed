#!/usr/bin/env bash
# The writer's losses: a mailer appends a line every EVERY microseconds while
# logsieve cleans a fresh copy of a generated log, RUNS times per way of
# writing: one that keeps the log open in append mode (held) and one that
# opens it for each line (per-line, binkd's way). Counts, over all runs, the
# writer's lines lost, there twice, behind a later one of its own, and
# standing among the lines the run kept. Not a timing: it fails only when a
# tool fails.
#
#   bench/loss.sh [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [-e EVERY] [-o OPTIONS] [SIZE]
#
# SIZE as genlog takes it (default 60M); RUNS default 20; EVERY default 500;
# OPTIONS default "-d14 -0". WORK_DIR default /var/tmp/logsieve-loss.PID,
# removed at the end. live_writer is built with the tests.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
runs=20
dir=
every=500
opts="-d14 -0"
usage="usage: $0 [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [-e EVERY] [-o OPTIONS] [SIZE]"
while getopts b:r:d:e:o: opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    e) every=$OPTARG ;;
    o) opts=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
size=${1:-60M}

logsieve=$build/logsieve
genlog=$build/bench/genlog
writer=$build/live_writer
for t in "$logsieve" "$genlog" "$writer"; do
  [ -x "$t" ] || { echo "missing $t: build first (with the tests)" >&2; exit 1; }
done

made_dir=
if [ -z "$dir" ]; then
  dir=/var/tmp/logsieve-loss.$$
  made_dir=1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
writer_pid=
cleanup() {
  if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
  rm -f "$dir"/master.log "$dir"/log.log "$dir"/written "$dir"/console.out "$dir"/logsieve??????
  if [ -n "$made_dir" ]; then rmdir "$dir" 2>/dev/null || true; fi
}
trap cleanup EXIT

"$genlog" "$dir/master.log" "$size"
echo "log $size, $runs runs per writer, a line every $every us, logsieve $opts"
printf '%-9s %9s %6s %6s %9s %9s %8s\n' writer written lost twice behind among exit!=0

for mode in held per-line; do
  written=0 lost=0 twice=0 behind=0 among=0 failed=0
  for ((r = 0; r < runs; r++)); do
    cp "$dir/master.log" "$dir/log.log"
    "$writer" "$mode" "$dir/log.log" W --every-us "$every" >"$dir/written" &
    writer_pid=$!
    # shellcheck disable=SC2086  # the options are words of their own
    TEMP=$dir "$logsieve" -f"$dir/log.log" $opts >"$dir/console.out" 2>&1 || failed=$((failed + 1))
    kill -TERM "$writer_pid"
    wait "$writer_pid"
    writer_pid=
    n=$(cat "$dir/written")
    # The writer's lines in the log's order: each seq once, in order, and
    # none before a line that is not the writer's.
    read -r l t b a < <(mawk -v n="$n" '
      $5 == "LIVE" && $6 == "W" {
        s = $7 + 0; seen[s]++; if (s < last) behind++
        last = s; c++; next
      }
      { among = c }
      END {
        for (i = 0; i < n; i++)
          if (!(i in seen)) lost++
          else if (seen[i] > 1) twice += seen[i] - 1
        printf "%d %d %d %d\n", lost, twice, behind, among
      }' "$dir/log.log")
    written=$((written + n)) lost=$((lost + l)) twice=$((twice + t))
    behind=$((behind + b)) among=$((among + a))
  done
  printf '%-9s %9d %6d %6d %9d %9d %8d\n' \
    "$mode" "$written" "$lost" "$twice" "$behind" "$among" "$failed"
done
