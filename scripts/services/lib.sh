# Shared by the *-start.sh scripts: package installs, liveness and the
# start-twice guard. Sourced, not run. Expects DIR to be set.

# need PKG...: installs the packages that are missing (non-interactive,
# waits for the dpkg lock, one apt-get update retry).
need() {
  miss=
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || miss="$miss $p"
  done
  [ -z "$miss" ] && return 0
  inst() { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
             -o DPkg::Lock::Timeout=300 $miss >&2; }
  inst || { apt-get update >&2 && inst; }
}

state() { sed 's/.*) //;s/ .*//' /proc/"$1"/stat 2>/dev/null; }
alive() { s=$(state "$1"); [ -n "$s" ] && [ "$s" != Z ]; }

# refuse_twice: exits when a process recorded in DIR/pids still runs, then
# starts a fresh pid list. Entries are "PID COMM"; the name guards against
# PID reuse. From here until started(), any exit of the script (a failed
# wait, a signal, its caller gone) stops what it has started so far: no one
# else would, as the caller only learns of a server that came up.
refuse_twice() {
  if [ -s "$DIR/pids" ]; then
    while read -r pid name; do
      if [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = "$name" ] && alive "$pid"; then
        echo "already running in $DIR (pid $pid); run stop.sh first" >&2; exit 1
      fi
    done < "$DIR/pids"
  fi
  : > "$DIR/pids"
  trap '"$(dirname "$0")/stop.sh" "$DIR" >&2' EXIT
  trap 'exit 1' HUP INT TERM PIPE
}

# started: the servers are up and their environment printed; stopping them
# is now the caller's job.
started() { trap - EXIT HUP INT TERM PIPE; }

# wait_for SECONDS PID LOG COMMAND...: polls COMMAND every 0.1 s until it
# succeeds; gives up with the log's tail when PID dies or time runs out.
wait_for() {
  w_t=$1 w_pid=$2 w_log=$3; shift 3; w_i=0
  until "$@" >/dev/null 2>&1; do
    alive "$w_pid" || { echo "$(basename "$w_log" .log) died; log follows" >&2; tail -n 30 "$w_log" >&2; exit 1; }
    w_i=$((w_i + 1))
    [ $w_i -le $((w_t * 10)) ] || { echo "timeout waiting for: $*" >&2; tail -n 30 "$w_log" >&2; exit 1; }
    sleep 0.1
  done
}
