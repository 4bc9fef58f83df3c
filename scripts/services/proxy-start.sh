#!/bin/sh
# Private proxies on 127.0.0.1, as a user's network may put in the way:
# tinyproxy as an HTTP proxy (absolute-form forwarding and CONNECT tunnels)
# and Dante as a SOCKS5 proxy, both without authentication. The SOCKS5 proxy
# refuses, by its rules, every connection into 192.0.2.0/24 (TEST-NET-1,
# reachable nowhere), so that a refusal can be seen; it logs the
# connections it lets through.
# Usage: eval "$(proxy-start.sh DIR)"       stop: stop.sh DIR
set -eu
DIR=${1:?usage: proxy-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
TIMEOUT=${PROXY_START_TIMEOUT:-20}

. "$(dirname "$0")/lib.sh"
need tinyproxy dante-server

refuse_twice

port_busy() { grep -qi ":$(printf '%04X' "$1") [0-9A-F]*:[0-9A-F]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
free_port() { p=$1; while port_busy "$p"; do p=$((p + 1)); done; echo "$p"; }

# Both drop root for nobody; their logs go to stderr, redirected as root.
HTTP_PORT=$(free_port 28300)
cat > "$DIR/tinyproxy.conf" <<CONF
User nobody
Group nogroup
Port $HTTP_PORT
Listen 127.0.0.1
Timeout 60
MaxClients 64
Allow 127.0.0.1
LogLevel Info
DisableViaHeader Yes
CONF
tinyproxy -d -c "$DIR/tinyproxy.conf" > "$DIR/tinyproxy.log" 2>&1 < /dev/null &
TPID=$!; echo "$TPID tinyproxy" >> "$DIR/pids"
wait_for "$TIMEOUT" "$TPID" "$DIR/tinyproxy.log" port_busy "$HTTP_PORT"

SOCKS_PORT=$(free_port $((HTTP_PORT + 1)))
cat > "$DIR/danted.conf" <<CONF
logoutput: stderr
internal: 127.0.0.1 port = $SOCKS_PORT
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks block { from: 0.0.0.0/0 to: 192.0.2.0/24 log: error }
socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }
CONF
danted -f "$DIR/danted.conf" -p "$DIR/danted.pid" > "$DIR/danted.log" 2>&1 < /dev/null &
DPID=$!; echo "$DPID danted" >> "$DIR/pids"
wait_for "$TIMEOUT" "$DPID" "$DIR/danted.log" port_busy "$SOCKS_PORT"

echo "export AUREN_TEST_HTTP_PROXY_PORT=$HTTP_PORT"
echo "export AUREN_TEST_SOCKS_PROXY_PORT=$SOCKS_PORT"
echo "export AUREN_TEST_SOCKS_REFUSED_HOST=192.0.2.1"
started
