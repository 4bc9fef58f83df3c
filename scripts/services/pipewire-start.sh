#!/bin/sh
# Private PipeWire graph: own D-Bus session bus, pipewire with a config based
# on minimal.conf whose ALSA nodes are replaced by one null sink
# "auren-test-sink" (F32, 44100 Hz, FL FR), and wireplumber for linking.
# Usage: eval "$(pipewire-start.sh DIR)"      stop: stop.sh DIR
set -eu
DIR=${1:?usage: pipewire-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
# unix socket paths are limited to 107 bytes
[ ${#DIR} -le 80 ] || { echo "DIR is too long for unix sockets (max 80 chars): $DIR" >&2; exit 2; }
TIMEOUT=${PIPEWIRE_START_TIMEOUT:-30}
SINK=auren-test-sink

. "$(dirname "$0")/lib.sh"
need pipewire pipewire-bin libspa-0.2-modules wireplumber dbus-daemon

refuse_twice

mkdir -p "$DIR/run" "$DIR/home" "$DIR/config" "$DIR/state"
chmod 700 "$DIR/run"
rm -f "$DIR/run/bus" "$DIR/run/pipewire-0" "$DIR/run/pipewire-0.lock"

# --- 1. a session bus of our own (no service activation) -------------------
cat > "$DIR/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$DIR/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$DIR/dbus.conf" --nofork --nopidfile --print-address=1 \
  > "$DIR/dbus.address" 2> "$DIR/dbus.log" < /dev/null &
PID=$!; echo "$PID dbus-daemon" >> "$DIR/pids"
wait_for "$TIMEOUT" "$PID" "$DIR/dbus.log" test -s "$DIR/dbus.address"
BUS=unix:path=$DIR/run/bus

# --- 2. pipewire ---------------------------------------------------------------
cat > "$DIR/pipewire.conf" <<EOF
# derived from /usr/share/pipewire/minimal.conf: ALSA adapters replaced by a
# null sink; graph clock pinned to 44100 Hz so nothing is resampled.
context.properties = {
    link.max-buffers          = 16
    core.daemon               = true
    core.name                 = pipewire-0
    default.clock.rate        = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum     = 1024
    default.clock.min-quantum = 32
    default.clock.max-quantum = 8192
    settings.check-quantum    = true
    settings.check-rate       = true
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt  args = { nice.level = -11 }  flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access  args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
# No "default" metadata object here, unlike minimal.conf: wireplumber makes
# its own, and with two of that name it may keep the default sink in the
# other one than pw-metadata and the clients read.
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver  node.name = Dummy-Driver
                 node.group = pipewire.dummy  priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver  node.name = Freewheel-Driver
                 priority.driver = 19000  node.group = pipewire.freewheel  node.freewheel = true } }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "$SINK"
            node.description = "Auren test sink"
            media.class      = "Audio/Sink"
            audio.format     = "F32"
            audio.rate       = 44100
            audio.channels   = 2
            audio.position   = [ FL FR ]
            monitor.channel-volumes = true
            adapter.auto-port-config = { mode = dsp  monitor = true  control = false  position = preserve }
        }
    }
]
context.exec = [ ]
EOF
(
  export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/run" PIPEWIRE_RUNTIME_DIR="$DIR/run" \
         XDG_CONFIG_HOME="$DIR/config" XDG_STATE_HOME="$DIR/state" DBUS_SESSION_BUS_ADDRESS="$BUS"
  unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
  exec pipewire -c "$DIR/pipewire.conf"
) > "$DIR/pipewire.log" 2>&1 < /dev/null &
PID=$!; echo "$PID pipewire" >> "$DIR/pids"
wait_for "$TIMEOUT" "$PID" "$DIR/pipewire.log" test -S "$DIR/run/pipewire-0"

# --- 3. wireplumber (session manager: links streams to the sink) ----------
(
  export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/run" PIPEWIRE_RUNTIME_DIR="$DIR/run" \
         XDG_CONFIG_HOME="$DIR/config" XDG_STATE_HOME="$DIR/state" DBUS_SESSION_BUS_ADDRESS="$BUS"
  unset PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
  exec wireplumber
) > "$DIR/wireplumber.log" 2>&1 < /dev/null &
PID=$!; echo "$PID wireplumber" >> "$DIR/pids"
# ready when wireplumber has picked our sink as the default audio sink
default_is_ours() {
  PIPEWIRE_RUNTIME_DIR="$DIR/run" pw-metadata -n default 0 default.audio.sink 2>/dev/null |
    grep -q "\"name\":\"$SINK\""
}
wait_for "$TIMEOUT" "$PID" "$DIR/wireplumber.log" default_is_ours

echo "export PIPEWIRE_RUNTIME_DIR=$DIR/run"
echo "export PIPEWIRE_REMOTE=pipewire-0"
echo "export AUREN_PW_TEST_SINK_NAME=$SINK"
echo "export AUREN_TEST_DBUS_ADDRESS=$BUS"
started
