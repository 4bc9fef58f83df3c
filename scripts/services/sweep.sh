#!/bin/sh
# Stops every process whose command line or environment names DIR: what was
# started under a test run's directory and is on no pid list any more (a
# server whose list went with its directory, a start script whose test was
# killed, a child a crashed test left behind). DIR must be unique to the run
# (mktemp), so nothing of anyone else's matches. TERM, then KILL after 5 s;
# repeated while a pass still finds some, as a stopped start script may have
# been about to start one more.
# Usage: sweep.sh DIR
set -u
DIR=${1:?usage: sweep.sh DIR}
DIR=${DIR%/}/
. "$(dirname "$0")/lib.sh"

names_dir() {
  for f in cmdline environ; do
    tr '\0' '\n' 2>/dev/null < "/proc/$1/$f" | grep -qF "$DIR" && return 0
  done
  return 1
}

pass=0
while [ $pass -lt 5 ]; do
  found=
  # This script names DIR on its command line, and so may its caller.
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] || [ "$p" = "$PPID" ] && continue
    names_dir "$p" && alive "$p" && found="$found $p"
  done
  [ -n "$found" ] || exit 0
  echo "sweep.sh: stopping what was left running under $DIR:$found" >&2
  kill -TERM $found 2>/dev/null
  i=0
  for p in $found; do
    while alive "$p" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    alive "$p" && names_dir "$p" && kill -KILL "$p" 2>/dev/null
  done
  pass=$((pass + 1))
done
echo "sweep.sh: processes under $DIR outlived $pass passes" >&2
exit 1
