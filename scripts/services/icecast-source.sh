#!/bin/sh
# Starts or stops the ffmpeg source that feeds the icecast-start.sh server in
# DIR, as a station's encoder would come and go. "start" returns once the
# mount is listed again; "stop" kills the source (KILL: no goodbye to the
# server) and returns once it is gone. Only a PID listed in DIR/pids as
# ffmpeg is ever signalled.
# Usage: icecast-source.sh DIR start|stop
set -eu
DIR=${1:?usage: icecast-source.sh DIR start|stop}
ACTION=${2:?usage: icecast-source.sh DIR start|stop}
TIMEOUT=${ICECAST_START_TIMEOUT:-30}
. "$(dirname "$0")/lib.sh"
[ -f "$DIR/icecast.env" ] || { echo "no icecast.env in $DIR (server not started?)" >&2; exit 1; }
. "$DIR/icecast.env"
BASE=http://127.0.0.1:$ICECAST_PORT

sources() {
  [ -f "$DIR/pids" ] || return 0
  while read -r pid name; do
    [ "$name" = ffmpeg ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = ffmpeg ] && alive "$pid" && echo "$pid"
  done < "$DIR/pids"
  return 0
}

case $ACTION in
  start)
    [ -z "$(sources)" ] || { echo "a source already runs in $DIR" >&2; exit 1; }
    ffmpeg -nostdin -hide_banner -loglevel warning -re -stream_loop -1 -i "$DIR/source.mp3" -c copy \
      -content_type audio/mpeg -ice_name "Auren Test Radio" -ice_genre Test \
      -id3v2_version 0 -write_xing 0 -f mp3 \
      "icecast://source:$ICECAST_SOURCE_PASSWORD@127.0.0.1:$ICECAST_PORT$ICECAST_MOUNT" \
      >> "$DIR/ffmpeg.log" 2>&1 < /dev/null &
    FPID=$!; echo "$FPID ffmpeg" >> "$DIR/pids"
    mounted() { curl -sf -u "admin:$ICECAST_ADMIN_PASSWORD" "$BASE/admin/listmounts" | grep -q "mount=\"$ICECAST_MOUNT\""; }
    wait_for "$TIMEOUT" "$FPID" "$DIR/ffmpeg.log" mounted
    ;;
  stop)
    for pid in $(sources); do
      kill -KILL "$pid" 2>/dev/null || :
      i=0
      while alive "$pid" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    done
    ;;
  *) echo "usage: icecast-source.sh DIR start|stop" >&2; exit 2 ;;
esac
