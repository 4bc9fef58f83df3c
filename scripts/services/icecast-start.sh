#!/bin/sh
# Private Icecast 2 server on 127.0.0.1 with mount /radio.mp3 (ICY metadata
# every 16000 bytes), fed by ffmpeg looping a generated 60 s 128 kb/s MP3.
# Usage: eval "$(icecast-start.sh DIR)"       stop: stop.sh DIR
# Title:  icecast-set-title DIR "Artist - Title"
# Source: icecast-source.sh DIR stop|start (the encoder goes and comes back)
# Port:   ICECAST_PORT=NNNN to force one; default: first free from 28000.
# Wire charset of titles: ICECAST_CHARSET (default UTF-8; ISO-8859-1 gives
# Latin-1 bytes, with unmappable characters sent as &#NNNN; entities).
# Burst sent to a new listener: ICECAST_BURST_SIZE bytes (default 65535).
set -eu
DIR=${1:?usage: icecast-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
TIMEOUT=${ICECAST_START_TIMEOUT:-30}
MOUNT=/radio.mp3

. "$(dirname "$0")/lib.sh"
need icecast2 ffmpeg curl

refuse_twice

# a TCP port nobody listens on (looks at /proc, no extra tools needed)
port_busy() { grep -qi ":$(printf '%04X' "$1") [0-9A-F]*:[0-9A-F]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
free_port() { p=$1; while port_busy "$p"; do p=$((p + 1)); done; echo "$p"; }

rnd() { od -An -N8 -tx1 /dev/urandom | tr -d ' \n'; }
SRCPASS=src$(rnd); ADMPASS=adm$(rnd)

# write_config: icecast.xml for $PORT.
# icecast refuses to run as root and switches to nobody before it opens its
# logs; logs go to stderr ("-") which the shell below redirects as root, and
# log/ is world-writable for anything else icecast wants to write there.
write_config() {
mkdir -p "$DIR/log"; chmod 777 "$DIR/log"
cat > "$DIR/icecast.xml" <<EOF
<icecast>
  <location>loopback</location>
  <admin>root@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>100</clients>
    <sources>4</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>${ICECAST_BURST_SIZE:-65535}</burst-size>
  </limits>
  <authentication>
    <source-password>$SRCPASS</source-password>
    <relay-password>$SRCPASS</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>$ADMPASS</admin-password>
  </authentication>
  <listen-socket>
    <port>$PORT</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <mount type="normal">
    <mount-name>$MOUNT</mount-name>
    <mp3-metadata-interval>16000</mp3-metadata-interval>
    <charset>${ICECAST_CHARSET:-UTF-8}</charset>
    <stream-name>Auren Test Radio</stream-name>
    <stream-description>loopback test stream</stream-description>
    <genre>Test</genre>
    <public>0</public>
  </mount>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$DIR/log</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>-</accesslog>
    <errorlog>-</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    <changeowner><user>nobody</user><group>nogroup</group></changeowner>
  </security>
</icecast>
EOF
chmod 644 "$DIR/icecast.xml"
}

# 60 s of a 440 Hz sine as a plain MP3 (no ID3/Xing header), made once
SRC=$DIR/source.mp3
if [ ! -s "$SRC" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "sine=frequency=440:sample_rate=44100:duration=60" -ac 2 \
    -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 "$SRC.tmp" >&2
  mv "$SRC.tmp" "$SRC"
fi

# Ready only when the server on the port takes our admin password: another
# run's Icecast may have bound the free port we picked first (ours then
# exits, and a plain check would have found theirs). Then the next free
# port is tried.
ours() { curl -sf -o /dev/null -u "admin:$ADMPASS" "http://127.0.0.1:$PORT/admin/stats"; }
if [ -n "${ICECAST_PORT:-}" ] && port_busy "$ICECAST_PORT"; then
  echo "port $ICECAST_PORT is busy" >&2; exit 1
fi
attempt=1
while :; do
  PORT=${ICECAST_PORT:-$(free_port 28000)}
  write_config
  icecast2 -c "$DIR/icecast.xml" > "$DIR/icecast.log" 2>&1 < /dev/null &
  PID=$!; echo "$PID icecast2" >> "$DIR/pids"
  i=0
  until ours; do
    alive "$PID" || break
    i=$((i + 1))
    [ $i -le $((TIMEOUT * 10)) ] || { echo "timeout waiting for icecast2" >&2; tail -n 30 "$DIR/icecast.log" >&2; exit 1; }
    sleep 0.1
  done
  ours && break
  if [ -n "${ICECAST_PORT:-}" ] || [ $attempt -ge 10 ]; then
    echo "icecast2 died; log follows" >&2; tail -n 30 "$DIR/icecast.log" >&2; exit 1
  fi
  attempt=$((attempt + 1))
done
BASE=http://127.0.0.1:$PORT

cat > "$DIR/icecast.env" <<EOF
ICECAST_PORT=$PORT
ICECAST_ADMIN_PASSWORD=$ADMPASS
ICECAST_SOURCE_PASSWORD=$SRCPASS
ICECAST_MOUNT=$MOUNT
EOF
"$(dirname "$0")/icecast-source.sh" "$DIR" start
echo "export AUREN_TEST_ICECAST_URL=$BASE$MOUNT"
echo "export AUREN_TEST_ICECAST_PORT=$PORT"
echo "export AUREN_TEST_ICECAST_ADMIN=admin:$ADMPASS"
started
