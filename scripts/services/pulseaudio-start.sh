#!/bin/sh
# Private PulseAudio daemon (user mode, as root) with a float32/44100/stereo
# null sink called "auren_test" for exact recordings, and a second null sink
# "auren_test_desktop" with the module's defaults (s16le, rewinds on), as a
# desktop's sink is set up. Everything lives under DIR.
# Usage: eval "$(pulseaudio-start.sh DIR)"     stop: stop.sh DIR
set -eu
DIR=${1:?usage: pulseaudio-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
# unix socket paths are limited to 107 bytes
[ ${#DIR} -le 80 ] || { echo "DIR is too long for unix sockets (max 80 chars): $DIR" >&2; exit 2; }
TIMEOUT=${PULSE_START_TIMEOUT:-20}

# --- install (skipped when already present) --------------------------------
. "$(dirname "$0")/lib.sh"
need pulseaudio pulseaudio-utils

refuse_twice

mkdir -p "$DIR/home/.config" "$DIR/run/pulse"
chmod 700 "$DIR/run" "$DIR/run/pulse"
SOCK=$DIR/run/pulse/native
rm -f "$SOCK"
# client side: fixed server, never autospawn a daemon somewhere else
cat > "$DIR/client.conf" <<EOF
default-server = unix:$SOCK
autospawn = no
EOF

# norewinds=1: without it the sink rewinds when a stream starts and the monitor
# loses the stream's first 10 ms .. 0.9 s (seen with parec); with it parec gets
# every sample. Clients can behave differently on a sink with the default
# settings (a drain that is never acknowledged, for one): the second sink is
# for that.
(
  export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/run" XDG_CONFIG_HOME="$DIR/home/.config"
  unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS DISPLAY PULSE_CLIENTCONFIG
  exec pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=stderr \
    --load="module-null-sink sink_name=auren_test format=float32le rate=44100 channels=2 norewinds=1" \
    --load="module-null-sink sink_name=auren_test_desktop" \
    --load="module-native-protocol-unix socket=$SOCK auth-anonymous=1" \
    --load=module-always-sink
) > "$DIR/pulseaudio.log" 2>&1 < /dev/null &
PID=$!
echo "$PID pulseaudio" >> "$DIR/pids"

# --- wait until "pactl info" answers ----------------------------------------
t=0
until PULSE_SERVER=unix:$SOCK PULSE_CLIENTCONFIG=$DIR/client.conf pactl info >/dev/null 2>&1; do
  if ! alive "$PID"; then
    echo "pulseaudio exited; log follows" >&2; tail -n 20 "$DIR/pulseaudio.log" >&2; exit 1
  fi
  t=$((t + 1))
  [ "$t" -le $((TIMEOUT * 5)) ] || { echo "pulseaudio not ready after ${TIMEOUT}s" >&2; exit 1; }
  sleep 0.2
done

echo "export PULSE_SERVER=unix:$SOCK"
echo "export PULSE_CLIENTCONFIG=$DIR/client.conf"
echo "export PULSE_SINK=auren_test"
echo "export AUREN_TEST_PULSE_MONITOR=auren_test.monitor"
echo "export AUREN_TEST_PULSE_DESKTOP_SINK=auren_test_desktop"
started
