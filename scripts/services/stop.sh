#!/bin/sh
# Stops what a *-start.sh started in DIR. Only the PIDs listed in DIR/pids
# ("PID COMM" per line) are signalled, newest first, and only while
# /proc/PID/comm still shows the recorded name (guards against PID reuse).
# Usage: stop.sh DIR
set -u
DIR=${1:?usage: $(basename "$0") DIR}
[ -f "$DIR/pids" ] || exit 0
state() { sed 's/.*) //;s/ .*//' /proc/"$1"/stat 2>/dev/null; }
alive() { s=$(state "$1"); [ -n "$s" ] && [ "$s" != Z ]; }
ours() { [ "$(cat /proc/"$1"/comm 2>/dev/null)" = "$2" ]; }

# newest first (reverse the file without tac)
sed -n '1!G;h;$p' "$DIR/pids" | while read -r pid name; do
  [ -n "$pid" ] || continue
  ours "$pid" "$name" && alive "$pid" || continue
  kill -TERM "$pid" 2>/dev/null
  i=0
  while alive "$pid" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if alive "$pid" && ours "$pid" "$name"; then
    echo "$name ($pid) ignored SIGTERM, sending SIGKILL" >&2
    kill -KILL "$pid" 2>/dev/null
  fi
done
rm -f "$DIR/pids"
