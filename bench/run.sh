#!/usr/bin/env bash
# Benchmarks logsieve against the copy floor and against mawk on generated
# logs, and prints one row of medians per size and option set.
#
#   bench/run.sh [-a] [-c] [-v] [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [-i FS] [-s SETS] [-w SECONDS] [SIZE...]
#
# SIZE as genlog takes it (10M, 100M, 1G, 4G; default: all four, a size
# skipped with a note when the disk has not five times its bytes free).
# WORK_DIR must be on a disk file system (default /var/tmp/logsieve-bench.PID);
# it is removed at the end; -a accepts a memory file system too, for a smoke
# run whose timings do not count. -i FS (ext4, xfs or btrfs; root only)
# runs on a sparse loop image of that file system made in WORK_DIR, room
# for five times the largest size, mounted there for the run: XFS made with
# reflink and btrfs let the work file be a clone of the log. There the CPU
# columns are the whole machine's busy time during each command (from
# /proc/stat), since the loop device's kernel threads do much of the I/O
# outside the command's own usage. Option sets: -d14 -l3 -0 (the age cut
# drops the top of the log), -l6 and none (every line is read back), and
# -d14 -l3 -0 with -a into a plain and into a .gz archive (the floor then
# also writes the removed bytes to a file, with fsync) and with -n (the
# log only read; the floor reads it once); -s 3 runs the first three alone. -c
# drops the page cache before every command (as root: it empties the whole
# machine's cache, so only when asked). Each
# round runs, in an order rotated from round to round:
#   logsieve -fLOG OPTIONS on a fresh copy of the log,
#   the floor: dd of the log to a work file, dd of the kept bytes back over
#     the log, rm of the work file, all with fsync, timed together,
#   mawk with the same rules (bench/filter.awk) writing a result file,
# and checks that every logsieve run and every mawk run give the bytes of
# an untimed logsieve run first. CPU is user + system time from wait4's
# resource usage, in microseconds (on a loop image: see -i). -v prints every round's times and ratios
# under its row. Fails only on errors, never on timing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build
runs=5
dir=
anyfs=
drop=
settle=
verbose=0
image=
usage="usage: $0 [-a] [-c] [-v] [-b BUILD_DIR] [-r RUNS] [-d WORK_DIR] [-i FS] [-s SETS] [-w SECONDS] [SIZE...]"
nsets=
while getopts acvb:r:d:i:s:w: opt; do
  case $opt in
    a) anyfs=1 ;;
    c) drop=1 ;;
    v) verbose=1 ;;
    b) build=$OPTARG ;;
    r) runs=$OPTARG ;;
    d) dir=$OPTARG ;;
    i) image=$OPTARG ;;
    s) nsets=$OPTARG ;;
    w) settle=$OPTARG ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10M 100M 1G 4G)
# A smoke run does not wait for the memory to settle (see Prepare below).
[ -n "$settle" ] || settle=$([ -n "$anyfs" ] && echo 0 || echo 3)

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
base=$dir
cleanup() {
  rm -f "$dir"/master.log "$dir"/log.log "$dir"/work.tmp "$dir"/ref.log \
    "$dir"/mawk.out "$dir"/console.out "$dir"/*.times "$dir"/logsieve?????? \
    "$dir"/archive "$dir"/archive.gz
  if [ -n "$image" ]; then
    umount "$base/mnt" 2>/dev/null || true
    rmdir "$base/mnt" 2>/dev/null || true
    rm -f "$base/fs.img"
  fi
  if [ -n "$made_dir" ]; then rmdir "$base" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The loop image, sparse, for five times the largest size and the file
# system's own room.
if [ -n "$image" ]; then
  case $image in
    ext4) mkfs=(mkfs.ext4 -q -F) ;;
    xfs) mkfs=(mkfs.xfs -q -f -m reflink=1) ;;
    btrfs) mkfs=(mkfs.btrfs -q -f) ;;
    *) echo "-i: ext4, xfs or btrfs, not $image" >&2; exit 2 ;;
  esac
  command -v "${mkfs[0]}" >/dev/null || { echo "-i $image: ${mkfs[0]} is missing" >&2; exit 1; }
  [ "$(id -u)" = 0 ] || { echo "-i: mounting a loop image needs root" >&2; exit 1; }
  largest=0
  for size in "${sizes[@]}"; do
    b=$(numfmt --from=si "${size%B}")
    [ "$b" -le "$largest" ] || largest=$b
  done
  truncate -s $((largest * 5 + 1000000000)) "$base/fs.img"
  "${mkfs[@]}" "$base/fs.img" >/dev/null
  mkdir -p "$base/mnt"
  mount -o loop "$base/fs.img" "$base/mnt"
  dir=$base/mnt
fi

fstype=$(stat -f -c %T "$dir")
case $fstype in
  tmpfs|ramfs)
    if [ -z "$anyfs" ]; then
      echo "$dir is on $fstype; the benchmark needs a disk" >&2
      exit 1
    fi ;;
esac

# With -c the page cache is dropped before every command (root only);
# otherwise only the log is read again.
can_drop=
if [ -n "$drop" ]; then
  if ! { [ -w /proc/sys/vm/drop_caches ] && sync && echo 1 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    echo "-c: the page cache cannot be dropped here (root only)" >&2
    exit 1
  fi
  can_drop=1
fi

# Today's day number as logsieve counts it: no leap day.
month=$(date +%-m)
day=$(date +%-d)
before=(0 0 31 59 90 120 151 181 212 243 273 304 334)
today=$((before[month] + day))

# The option sets, and the same rules as filter.awk's variables
# (maxdays level rmempty; level -1: no level filter).
sets=("-d14 -l3 -0" "-l6" "" "-d14 -l3 -0 -aA" "-d14 -l3 -0 -aA.gz" "-d14 -l3 -0 -n")
awkvars=("14 3 1" "0 6 0" "0 -1 0" "14 3 1" "14 3 1" "14 3 1")
# What the floor does for each set: copy (the log out and the kept bytes
# back), archive (that, and the removed bytes to a file), read (the log read).
floors=(copy copy copy archive archive read)
if [ -n "$nsets" ]; then
  sets=("${sets[@]:0:$nsets}")
  awkvars=("${awkvars[@]:0:$nsets}")
fi
archive=$dir/archive

log=$dir/log.log
printf 'logsieve benchmark: %s rounds per row, files on %s (%s%s), %s\n' \
  "$runs" "$dir" "$fstype" "${image:+ on a loop image}" "$(date +%F)"
[ -z "$image" ] || printf 'CPU: the whole machine'"'"'s busy time during each command (/proc/stat)\n' 
printf 'command: %s -f%s OPTIONS\n' "$logsieve" "$log"
if [ -n "$can_drop" ]; then
  printf 'before each command: page cache dropped, %s s to settle, log and programs read in\n\n' "$settle"
else
  printf 'before each command: log and programs read in (page cache not dropped: no -c)\n\n'
fi
printf '%-6s %-18s %9s %9s | %8s %8s %5s | %8s %8s %5s | %8s %5s | %8s\n' \
  size options lines kept ls_wall fl_wall ratio ls_cpu fl_cpu ratio mawk_cpu m/ls peak_rss

# The same memory state before every command. This machine is a virtual
# machine that hands free memory back to its host; a page it has handed
# back costs a fault into the host when the kernel takes it again, so what
# ran before changes the system time of the next command's copies (by up
# to a factor of two). Hence: a fresh copy of the log, written out; the
# page cache dropped, which leaves the same free memory every time; a
# pause, in which the kernel reports the freed pages to the host; then the
# log and the programs read back in, so that every command starts with its
# input warm and nothing else of the benchmark cached.
Prepare() {
  cp "$dir/master.log" "$log"
  sync
  if [ -n "$can_drop" ]; then
    echo 3 > /proc/sys/vm/drop_caches
    [ "$settle" = 0 ] || sleep "$settle"
  fi
  cat "$log" > /dev/null
  "$logsieve" > /dev/null 2>&1 || true
  "$measure" /dev/null true
  dd if=/dev/null of=/dev/null status=none
  mawk 'BEGIN {}'
  rm -f "$dir/work.tmp" "$dir/mawk.out" "$archive" "$archive.gz"
}

# logsieve OPTIONS on a fresh copy of the log; its result must be ref.log
# (for a preview, the log as it was).
RunLogsieve() {
  Prepare
  local code=0
  # shellcheck disable=SC2086  # the option set splits into its options
  TEMP=$dir "$measure" "$dir/ls.times" "$logsieve" "-f$log" ${options//-aA/-a$archive} \
    > "$dir/console.out" 2>&1 || code=$?
  if [ "$code" != 0 ]; then
    echo "logsieve $options failed with exit code $code:" >&2
    tail -20 "$dir/console.out" >&2
    exit 1
  fi
  local want=$dir/ref.log
  [ "${floors[s]}" != read ] || want=$dir/master.log
  if ! cmp -s "$log" "$want"; then
    echo "logsieve $options gave different output on round $round" >&2
    exit 1
  fi
}

# The floor: the log to a work file, the kept bytes back, the work file
# gone; with an archive the removed bytes also go to a file; a preview's
# floor reads the log once.
RunFloor() {
  Prepare
  case ${floors[s]} in
    read)
      "$measure" "$dir/floor.times" dd if="$log" of=/dev/null bs=1M status=none ;;
    *)
      local removed=0
      [ "${floors[s]}" != archive ] || removed=$(($(stat -c %s "$log") - kept))
      "$measure" "$dir/floor.times" sh -c '
        dd if="$1" of="$2" bs=1M conv=fsync status=none &&
        { [ "$5" = 0 ] || dd if="$2" of="$4" bs=1M count="$5" iflag=count_bytes conv=fsync status=none; } &&
        dd if="$2" of="$1" bs=1M count="$3" iflag=count_bytes conv=fsync status=none &&
        rm "$2"' floor "$log" "$dir/work.tmp" "$kept" "$archive" "$removed" ;;
  esac
}

RunMawk() {
  Prepare
  local v
  read -r -a v <<< "$vars"
  "$measure" "$dir/mawk.times" sh -c 'exec mawk -v today="$1" -v maxdays="$2" \
    -v level="$3" -v rmempty="$4" -f "$5" "$6" > "$7"' mawk "$today" "${v[@]}" \
    "$here/filter.awk" "$log" "$dir/mawk.out"
  if ! cmp -s "$dir/mawk.out" "$dir/ref.log"; then
    echo "mawk and logsieve $options disagree on the $size log:" >&2
    cmp "$dir/mawk.out" "$dir/ref.log" >&2 || true
    exit 1
  fi
}

# genlog's sizes: powers of 1000.
Bytes() {
  local t=${1%B} mul=1
  local n=${t%[KkMmGg]}
  case ${t: -1} in
    K|k) mul=1000 ;;
    M|m) mul=1000000 ;;
    G|g) mul=1000000000 ;;
  esac
  echo $((n * mul))
}

programs=(RunLogsieve RunFloor RunMawk)
for size in "${sizes[@]}"; do
  # The master, the log, the work file, mawk's result and the reference.
  need=$(($(Bytes "$size") * 5))
  free=$(df -P -B1 "$dir" | awk 'NR == 2 { print $4 }')
  if [ "$free" -lt "$need" ]; then
    printf '%-6s skipped: %s needs %d MB free on %s, %d MB are\n' "$size" "$size" \
      $((need / 1000000)) "$dir" $((free / 1000000))
    continue
  fi
  "$genlog" "$dir/master.log" "$size" 7
  lines=$(wc -l < "$dir/master.log")
  for ((s = 0; s < ${#sets[@]}; s++)); do
    options=${sets[s]}
    vars=${awkvars[s]}
    rm -f "$dir"/*.times
    # The reference result, untimed: the cleaning alone.
    cp "$dir/master.log" "$dir/ref.log"
    cleaning=${options%% -[an]*}
    # shellcheck disable=SC2086
    if ! TEMP=$dir "$logsieve" "-f$dir/ref.log" $cleaning > "$dir/console.out" 2>&1; then
      echo "logsieve $options failed:" >&2
      tail -20 "$dir/console.out" >&2
      exit 1
    fi
    kept=$(stat -c %s "$dir/ref.log")
    for ((round = 1; round <= runs; round++)); do
      # Each program goes first, second and last in turn.
      for ((k = 0; k < 3; k++)); do
        "${programs[(round - 1 + k) % 3]}"
      done
    done
    paste -d' ' "$dir/ls.times" "$dir/floor.times" "$dir/mawk.times" | awk \
      -v size="$size" -v options="${options:-none}" -v lines="$lines" -v kept="$kept" \
      -v verbose="$verbose" -v busy="${image:+1}" '
      function median(a, n,    i, j, t) {
        for (i = 2; i <= n; i++)
          for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      # Fields: 1-6 logsieve, 7-12 floor, 13-18 mawk; each WALL USER SYS RSS
      # EXIT BUSY. CPU is user + system, or on a loop image the machine busy.
      {
        n++
        lw[n] = $1; lc[n] = busy ? $6 : $2 + $3; rss[n] = $4
        fw[n] = $7; fc[n] = busy ? $12 : $8 + $9
        mc[n] = busy ? $18 : $14 + $15
        wr[n] = $1 / $7; cr[n] = lc[n] / fc[n]; mr[n] = mc[n] / lc[n]
        detail[n] = sprintf("  round %d: ls %.3f/%.3f+%.3f busy %.2f  floor %.3f/%.3f+%.3f busy %.2f  mawk %.3f+%.3f  (wall/user+sys) %.2f %.2f %.1f",
          n, $1, $2, $3, $6, $7, $8, $9, $12, $14, $15, wr[n], cr[n], mr[n])
      }
      END {
        printf "%-6s %-18s %9.0f %9.0f | %7.3fs %7.3fs %5.2f | %7.3fs %7.3fs %5.2f | %7.3fs %5.1f | %5.2f MB\n",
          size, options, lines, kept, median(lw, n), median(fw, n), median(wr, n),
          median(lc, n), median(fc, n), median(cr, n), median(mc, n), median(mr, n),
          median(rss, n) / 1024
        if (verbose) for (i = 1; i <= n; i++) print detail[i]
      }'
  done
  rm -f "$dir/master.log" "$log" "$dir/ref.log" "$dir/mawk.out"
done
printf '\nratio: logsieve/floor (wall; CPU = %s); m/ls: mawk CPU/logsieve CPU;\n' \
  "$([ -n "$image" ] && echo "the machine's busy time" || echo 'user + system')"
printf 'each the median of %s per-round ratios, the times the medians of their own;\n' "$runs"
printf 'peak_rss: logsieve maximum resident set.\n'
