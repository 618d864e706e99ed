#!/usr/bin/env bash
# The kernel's own copy (copy_file_range, by xfs_io's copy_range) of a
# generated log into a work file against the copy through user space (dd
# bs=1M, as the benchmark's floor copies), each flushed; and the kernel's
# copy followed by one read of the log's cached pages, which is what the
# copy would still need for the journal's check value and the log's shape.
# Medians of the rounds, the order rotated from round to round.
#
#   bench/copyrange.sh [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [SIZE]
#
# WORK_DIR (default /var/tmp/logsieve-copyrange.PID) must be on the file
# system to measure; SIZE as genlog takes it (default 1G).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
runs=5
dir=
while getopts b:r:d: opt; do
  case $opt in
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [SIZE]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
size=${1:-1G}
genlog=$build/bench/genlog
measure=$build/bench/measure
for t in "$genlog" "$measure"; do
  [ -x "$t" ] || { echo "missing $t: build first" >&2; exit 1; }
done
command -v xfs_io >/dev/null || { echo "xfs_io is missing (Debian package xfsprogs)" >&2; exit 1; }
made=
if [ -z "$dir" ]; then
  dir=/var/tmp/logsieve-copyrange.$$
  made=1
fi
mkdir -p "$dir"
trap 'rm -f "$dir"/log "$dir"/work "$dir"/*.times; [ -z "$made" ] || rmdir "$dir"' EXIT

"$genlog" "$dir/log" "$size" 7
sync
printf 'copies of a %s log on %s (%s), %s rounds, log cached\n' "$size" "$dir" \
  "$(stat -f -c %T "$dir")" "$runs"

Dd() { "$measure" "$dir/dd.times" dd if="$dir/log" of="$dir/work" bs=1M conv=fsync status=none; }
Range() { "$measure" "$dir/range.times" xfs_io -f -c "copy_range $dir/log" -c fsync "$dir/work"; }
RangeRead() {
  "$measure" "$dir/rangeread.times" sh -c 'xfs_io -f -c "copy_range $1" -c fsync "$2" &&
    cat "$1" > /dev/null' rangeread "$dir/log" "$dir/work"
}
kinds=(Dd Range RangeRead)
for ((round = 1; round <= runs; round++)); do
  for ((k = 0; k < 3; k++)); do
    rm -f "$dir/work"
    cat "$dir/log" > /dev/null
    "${kinds[(round - 1 + k) % 3]}"
  done
done
printf '%-22s %9s %9s %9s\n' copy wall cpu busy
for k in dd range rangeread; do
  awk -v name="$k" '
    function median(a, n,    i, j, t) {
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; w[n] = $1; c[n] = $2 + $3; b[n] = $6 }
    END {
      label = name == "dd" ? "dd bs=1M, fsync" : name == "range" ? "copy_file_range, fsync" : "  and one cached read"
      printf "%-22s %8.3fs %8.3fs %8.2fs\n", label, median(w, n), median(c, n), median(b, n)
    }' "$dir/$k.times"
done
