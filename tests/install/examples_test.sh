#!/usr/bin/env bash
# Runs the scheduling examples' command lines as their set-ups run them, on
# a log of the shape Debian's binkd writes (/var/log/binkd/binkd, kept here
# below a temporary root), as the log's owner (uid 65534 for ftn): the job
# killed after the emptying leaves a journal that the next run finishes
# from, and a clean run prints nothing on standard error, so cron mails
# nothing. The cron.d job runs in a directory root owns (the journal then
# goes to the account's state directory), the systemd service with the
# log's directory read-only, as ProtectSystem=strict with ReadWritePaths=%f
# leaves it (a read-only bind mount in a mount namespace of its own), and
# StateDirectory= given as $STATE_DIRECTORY.
# Usage: examples_test.sh LOGSIEVE FAULTINJECT_LIB SOURCE_DIR
. "$(dirname "$0")/common.sh"
bin=$1 fi=$2 ex=$3/examples
[ "$(id -u)" = 0 ] || fail "needs root: the jobs run as the log's owner through setpriv"
chmod 755 "$tmp"
# The binary and the injector where the log's owner can reach them: the
# build tree may lie in a private home (root's is 0700).
cp "$bin" "$fi" "$tmp/"
bin=$tmp/${bin##*/} fi=$tmp/${fi##*/}
nobody=65534
as_owner() { setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"; }
# The journal's name in a state directory: the log's path, "-" escaped,
# then "/" written as "-".
escaped() { local p=${1#/}; p=${p//-/\\x2d}; echo "${p//\//-}.logsieve"; }

logdir=$tmp/var/log/binkd
log=$logdir/binkd
vartmp=$tmp/var/tmp
mkdir -p "$logdir" "$vartmp"
chmod 1777 "$vartmp"
# Dated lines only: a clean run has nothing to warn about. Enough of them
# for the pass to write the log many times.
content=$tmp/content
old=$(day 30) recent=$(day 3)
{ seq 1 8000 | sed "s/.*/+ $old 10:00:00 BINK  old call &/"
  seq 1 16000 | sed "s/.*/* $recent 10:00:00 BINK  recent call &/"
  echo "# $(day 1) 10:00:01 BINK  debug"; } >"$content"
fresh_log() { cp "$content" "$log"; chown $nobody:$nobody "$log"; }
killed=(LD_PRELOAD="$fi" LOGSIEVE_FI_CALL=write LOGSIEVE_FI_NTH=2 LOGSIEVE_FI_PATH=binkd/binkd
        LOGSIEVE_FI_ACTION=sigkill)

# Runs "$@" three times: killed after the emptying, then the run that
# finishes it, then a clean one; checks the journal at $1's place, the log,
# what is said on standard error. The command reads its extra environment
# from $extra.
three_runs() {
  local what=$1 journal=$2 want=$3
  shift 3
  extra=("${killed[@]}")
  set +e; err=$("$@" 2>&1 >/dev/null); rc=$?; set -e
  [ $rc = 137 ] || fail "$what: the killed run ended $rc: $err"
  [ -f "$journal" ] || fail "$what: no journal at $journal after the kill: $err; $(ls -la "$(dirname "$journal")" 2>&1)"
  [ "$(stat -c %u:%a "$journal")" = $nobody:600 ] || fail "$what: journal $(stat -c %U:%a "$journal")"
  ! cmp -s "$log" "$want" || fail "$what: the kill came too late"
  extra=()
  err=$("$@" 2>&1 >/dev/null) || fail "$what: the recovering run failed: $err"
  [[ $err == *"Found $journal: a run was interrupted on "* ]] || fail "$what: recovery said: $err"
  cmp -s "$log" "$want" || fail "$what: the log is not as one clean run leaves it"
  [ ! -e "$journal" ] || fail "$what: journal left"
  err=$("$@" 2>&1 >/dev/null) || fail "$what: the clean run failed: $err"
  [ -z "$err" ] || fail "$what: a clean run mailed: $err"
  [ -z "$(ls -A "$vartmp")" ] || fail "$what: work files left: $(ls "$vartmp")"
}

# What one undisturbed run leaves.
opts_want() {
  cp "$content" "$tmp/ref"
  TEMP=$vartmp "$bin" "-f$tmp/ref" "$@" >/dev/null 2>&1 || fail "reference run failed"
  mv "$tmp/ref" "$tmp/want"
}

# cron.d: the job line as cron's shell runs it, with the file's settings.
cron=$ex/cron.d/logsieve
line=$(grep -E '^[0-9*]' "$cron")
[ "$(wc -l <<<"$line")" -eq 1 ] || fail "not one job in the cron.d file: $line"
read -r _ _ _ _ _ user cmd <<<"$line"
[ "$user" = ftn ] || fail "cron job not run as Debian binkd's account ftn: $line"
[[ $cmd == "test -f /var/log/binkd/binkd && /usr/bin/logsieve -f/var/log/binkd/binkd "*' >/dev/null' ]] ||
  fail "cron job does not test for the log, run logsieve on it and discard standard output: $cmd"
grep -qx 'MAILTO=[a-z]*' "$cron" || fail "cron.d file without MAILTO"
opts=${cmd#*-f/var/log/binkd/binkd }
opts_want ${opts% >/dev/null}
cmd=${cmd//\/usr\/bin\/logsieve/$bin}
cmd=${cmd//\/var\/log\/binkd\/binkd/$log}
home=$tmp/home/ftn
mkdir -p "$home"
chown $nobody:$nobody "$home"
cron_job() {
  as_owner env -i SHELL=/bin/sh PATH=/usr/bin:/bin HOME="$home" LOGNAME=ftn TEMP="$vartmp" \
    "${extra[@]}" sh -c "$cmd"
}
fresh_log
three_runs "cron.d" "$home/.local/state/logsieve/$(escaped "$log")" "$tmp/want" cron_job
[ "$(ls -A "$logdir")" = binkd ] || fail "cron.d: files beside the log: $(ls -A "$logdir")"
# Rotated with nocreate: no log, no mail.
rm "$log"
err=$(cron_job 2>&1) && fail "cron.d: the job ran without a log"
[ -z "$err" ] || fail "cron.d: a missing log mailed: $err"

# systemd: ExecStart with %f and the unit's options, in the unit's set-up.
unit=$ex/systemd/logsieve@.service
grep -qx 'User=ftn' "$unit" || fail "service not run as Debian binkd's account ftn"
grep -qx 'StateDirectory=logsieve/%i' "$unit" || fail "service without its state directory"
grep -qx 'ConditionPathExists=%f' "$unit" || fail "service runs without its log"
grep -qx 'ProtectSystem=strict' "$unit" || fail "service without ProtectSystem=strict"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = '/usr/bin/logsieve -f%f $LOGSIEVE_OPTIONS' ] || fail "ExecStart: $exec_start"
unit_opts=$(sed -n 's/^Environment="LOGSIEVE_OPTIONS=\(.*\)"$/\1/p' "$unit")
[ -n "$unit_opts" ] || fail "service without its default LOGSIEVE_OPTIONS"
opts_want $unit_opts
state=$tmp/var/lib/logsieve/$(escaped "${log#$tmp}" | sed 's/\.logsieve$//')
mkdir -p "$state"
chown $nobody:$nobody "$state"
chmod 700 "$state"
# As ProtectSystem=strict with ReadWritePaths=-%f leaves it: the log's
# directory read-only, the log itself writable.
protected() {
  unshare -m --propagation private sh -c \
    'mount --bind -o ro "$1" "$1" && mount --bind "$2" "$2" &&
     mount -o remount,bind,rw "$2" && shift 2 && exec "$@"' \
    sh "$logdir" "$log" "$@"
}
service() {
  protected setpriv --reuid=$nobody --regid=$nobody --clear-groups env -i PATH=/usr/bin:/bin \
    STATE_DIRECTORY="$state" TEMP="$vartmp" "${extra[@]}" "$bin" "-f$log" $unit_opts
}
fresh_log
if ! probe=$(protected sh -c 'touch "$0/probe"' "$logdir" 2>&1) && [[ $probe == *ead-only* ]]; then
  three_runs "systemd" "$state/$(escaped "$log")" "$tmp/want" service
  [ "$(ls -A "$logdir")" = binkd ] || fail "systemd: files beside the log: $(ls -A "$logdir")"
  echo "the cron.d and systemd examples keep a journal and recover from a kill"
else
  rm -f "$logdir/probe"
  echo "systemd set-up skipped: no read-only bind mount in a mount namespace here ($probe)"
  exit 77
fi
