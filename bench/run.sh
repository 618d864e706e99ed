#!/usr/bin/env bash
# Benchmarks logsieve against the copy floor and against mawk on generated
# logs, and prints the medians per size.
#
#   bench/run.sh [-a] [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [SIZE...]
#
# SIZE as genlog takes it (10M, 100M, 1G; default: all three). WORK_DIR must
# be on a disk file system (default /var/tmp/logsieve-bench.PID); it is
# removed at the end; -a accepts a memory file system too, for a smoke run
# whose timings do not count. Each round runs, logsieve and the floor
# taking turns at going first:
#   logsieve -fLOG -d14 -l3 -0 on a fresh copy of the log (the copy untimed),
#   the floor: dd of the log to a work file, dd of the kept bytes back over
#     the log, rm of the work file, all with fsync, timed together,
#   mawk with the same rules (bench/filter.awk) writing a result file,
# and checks that logsieve and mawk give the same bytes. Fails only on
# errors, never on timing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
runs=5
dir=
anyfs=
while getopts ab:r:d: opt; do
  case $opt in
    a) anyfs=1 ;;
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    *) echo "usage: $0 [-a] [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [SIZE...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10M 100M 1G)

logsieve=$build/logsieve
genlog=$build/bench/genlog
measure=$build/bench/measure
for t in "$logsieve" "$genlog" "$measure"; do
  [ -x "$t" ] || { echo "missing $t: build first" >&2; exit 1; }
done
command -v mawk >/dev/null || { echo "mawk is not installed" >&2; exit 1; }

made_dir=
if [ -z "$dir" ]; then
  dir=/var/tmp/logsieve-bench.$$
  made_dir=1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cleanup() {
  rm -f "$dir"/master.log "$dir"/log.log "$dir"/work.tmp "$dir"/ref.log \
    "$dir"/mawk.out "$dir"/console.out "$dir"/*.times "$dir"/logsieve??????
  if [ -n "$made_dir" ]; then rmdir "$dir" 2>/dev/null || true; fi
}
trap cleanup EXIT

fstype=$(stat -f -c %T "$dir")
case $fstype in
  tmpfs|ramfs)
    if [ -z "$anyfs" ]; then
      echo "$dir is on $fstype; the benchmark needs a disk" >&2
      exit 1
    fi ;;
esac

# Today's day number as logsieve counts it: no leap day.
month=$(date +%-m)
day=$(date +%-d)
before=(0 0 31 59 90 120 151 181 212 243 273 304 334)
today=$((before[month] + day))

log=$dir/log.log
printf 'logsieve benchmark: %s runs per size, files on %s (%s), %s\n' \
  "$runs" "$dir" "$fstype" "$(date +%F)"
printf 'command: %s -f%s -d14 -l3 -0\n\n' "$logsieve" "$log"
printf '%-6s %9s %9s | %8s %8s %6s | %8s %8s %6s | %8s %6s | %8s\n' \
  size lines kept ls_wall fl_wall ratio ls_cpu fl_cpu ratio mawk_cpu m/ls peak_rss

# One timed run of logsieve on a fresh copy of the log; the first run's
# result is the reference, and every later one must give the same bytes.
run_logsieve() {
  cp "$dir/master.log" "$log"
  sync
  local code=0
  TEMP=$dir "$measure" "$dir/ls.times" "$logsieve" "-f$log" -d14 -l3 -0 \
    > "$dir/console.out" 2>&1 || code=$?
  if [ "$code" != 0 ]; then
    echo "logsieve failed with exit code $code:" >&2
    tail -20 "$dir/console.out" >&2
    exit 1
  fi
  if [ "$1" = 1 ]; then
    cp "$log" "$dir/ref.log"
    kept=$(stat -c %s "$log")
  elif ! cmp -s "$log" "$dir/ref.log"; then
    echo "logsieve gave different output on run $1" >&2
    exit 1
  fi
}

# The floor: the log to a work file, the kept bytes back, the work file gone.
run_floor() {
  cp "$dir/master.log" "$log"
  sync
  "$measure" "$dir/floor.times" sh -c '
    dd if="$1" of="$2" bs=1M conv=fsync status=none &&
    dd if="$2" of="$1" bs=1M count="$3" iflag=count_bytes conv=fsync status=none &&
    rm "$2"' floor "$log" "$dir/work.tmp" "$kept"
}

for size in "${sizes[@]}"; do
  "$genlog" "$dir/master.log" "$size" 7
  lines=$(wc -l < "$dir/master.log")
  rm -f "$dir"/*.times "$dir/ref.log"
  sync
  for ((i = 1; i <= runs; i++)); do
    # What ran just before changes the kernel's cost of the copies, so
    # logsieve and the floor take turns at going first.
    if ((i % 2)); then
      run_logsieve "$i"
      run_floor
    else
      run_floor
      run_logsieve "$i"
    fi

    "$measure" "$dir/mawk.times" sh -c 'exec mawk -v today="$1" -v maxdays=14 -v level=3 \
      -v rmempty=1 -f "$2" "$3" > "$4"' mawk "$today" "$here/filter.awk" \
      "$dir/master.log" "$dir/mawk.out"
    if ! cmp -s "$dir/mawk.out" "$dir/ref.log"; then
      echo "mawk and logsieve disagree on the $size log:" >&2
      cmp "$dir/mawk.out" "$dir/ref.log" >&2 || true
      exit 1
    fi
  done
  paste -d' ' "$dir/ls.times" "$dir/floor.times" "$dir/mawk.times" | awk \
    -v size="$size" -v lines="$lines" -v kept="$kept" '
    function median(a, n,    i, j, t) {
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
      n++
      lw[n] = $1; lc[n] = $2 + $3; rss[n] = $4
      fw[n] = $6; fc[n] = $7 + $8
      mc[n] = $12 + $13
      wr[n] = $1 / $6; cr[n] = ($2 + $3) / ($7 + $8); mr[n] = ($12 + $13) / ($2 + $3)
    }
    END {
      printf "%-6s %9d %9d | %7.3fs %7.3fs %6.2f | %7.3fs %7.3fs %6.2f | %7.3fs %6.1f | %5.2f MB\n",
        size, lines, kept, median(lw, n), median(fw, n), median(wr, n),
        median(lc, n), median(fc, n), median(cr, n), median(mc, n), median(mr, n),
        median(rss, n) / 1024
    }'
  rm -f "$dir/master.log" "$log" "$dir/ref.log" "$dir/mawk.out"
done
printf '\nratio: logsieve/floor (wall, CPU = user+sys); m/ls: mawk CPU/logsieve CPU;\n'
printf 'medians of %s paired runs; peak_rss: logsieve maximum resident set.\n' "$runs"
