#!/bin/sh
# Private nginx on 127.0.0.1: plain HTTP and HTTPS (TLS 1.2 and 1.3, certificate from a test CA
# made here) serving DIR/www (or $NGINX_ROOT) with byte ranges, a second
# HTTPS port whose self-signed certificate no CA vouches for, plus
#   /chunked/<f>   same file, but sent with Transfer-Encoding: chunked
#                  (an empty body appended after it => length unknown; no
#                  ranges there)
#   /redirect/<f>  301 -> /<f>          /to-https/<f>  301 -> https://.../<f>
# Usage: eval "$(nginx-start.sh DIR)"        stop: stop.sh DIR
# Ports: NGINX_HTTP_PORT / NGINX_HTTPS_PORT / NGINX_UNTRUSTED_PORT, default first
# free from 28080 / 28443 / 28543. The access log (DIR/logs/access.log) ends each
# line with reused=r for a resumed TLS session, reused=. for a new one.
set -eu
DIR=${1:?usage: nginx-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
TIMEOUT=${NGINX_START_TIMEOUT:-20}
ROOT=${NGINX_ROOT:-$DIR/www}

. "$(dirname "$0")/lib.sh"
need nginx openssl curl

refuse_twice

port_busy() { grep -qi ":$(printf '%04X' "$1") [0-9A-F]*:[0-9A-F]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
# free_port BASE TAKEN...: the first port from BASE that is neither busy nor taken
free_port() {
  p=$1; shift
  while port_busy "$p" || case " $* " in *" $p "*) true;; *) false;; esac; do p=$((p + 1)); done
  echo "$p"
}
HTTP_PORT=${NGINX_HTTP_PORT:-$(free_port 28080)}
HTTPS_PORT=${NGINX_HTTPS_PORT:-$(free_port 28443 "$HTTP_PORT")}
UNTRUSTED_PORT=${NGINX_UNTRUSTED_PORT:-$(free_port 28543 "$HTTP_PORT" "$HTTPS_PORT")}
for p in "$HTTP_PORT" "$HTTPS_PORT" "$UNTRUSTED_PORT"; do port_busy "$p" && { echo "port $p is busy" >&2; exit 1; }; done

mkdir -p "$DIR/logs" "$DIR/tmp" "$DIR/tls" "$ROOT"
# something to serve even when the caller brings nothing: 1 MiB of fixed bytes
[ -e "$ROOT/sample.bin" ] || head -c 1048576 /dev/urandom > "$ROOT/sample.bin"
# Another run may take a port between the choice above and nginx binding it;
# ours then exits, and only this token tells the other server's answer apart.
TOKEN=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s' "$TOKEN" > "$ROOT/instance-token"
: > "$ROOT/.chunked-tail"

# --- test CA and a server certificate for 127.0.0.1 / localhost (made once) --
T=$DIR/tls
if [ ! -s "$T/server.pem" ]; then
  (
    cd "$T"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -keyout ca.key -out ca.pem -subj "/CN=Auren Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1"
    printf '%s\n' "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" \
      "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:$(uname -n)" > server.ext
    openssl x509 -req -sha256 -days 825 -in server.csr -CA ca.pem -CAkey ca.key \
      -CAcreateserial -extfile server.ext -out server.pem
    chmod 600 ca.key server.key
  ) > "$T/openssl.log" 2>&1 || { cat "$T/openssl.log" >&2; exit 1; }
fi
if [ ! -s "$T/untrusted.pem" ]; then
  ( cd "$T" && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
      -keyout untrusted.key -out untrusted.pem -subj "/CN=127.0.0.1" \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" && chmod 600 untrusted.key
  ) > "$T/openssl-untrusted.log" 2>&1 || { cat "$T/openssl-untrusted.log" >&2; exit 1; }
fi

cat > "$DIR/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
user root;
pid $DIR/nginx.pid;
error_log $DIR/logs/error.log info;
events { worker_connections 256; }
http {
    include /etc/nginx/mime.types;
    types { audio/wav wav; audio/flac flac; audio/opus opus; }
    default_type application/octet-stream;
    log_format auren '\$remote_addr "\$request" \$status \$body_bytes_sent \$ssl_protocol reused=\$ssl_session_reused';
    access_log $DIR/logs/access.log auren;
    client_body_temp_path $DIR/tmp/body;
    proxy_temp_path $DIR/tmp/proxy;
    fastcgi_temp_path $DIR/tmp/fastcgi;
    uwsgi_temp_path $DIR/tmp/uwsgi;
    scgi_temp_path $DIR/tmp/scgi;
    sendfile on;
    keepalive_timeout 30;
    server {
        listen 127.0.0.1:$HTTP_PORT;
        listen 127.0.0.1:$HTTPS_PORT ssl;
        server_name 127.0.0.1 localhost;
        ssl_certificate $T/server.pem;
        ssl_certificate_key $T/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $ROOT;
        location / { }
        location /chunked/ {
            alias $ROOT/;
            # Not the SSI filter: it drops a '<' that ends a file, held back
            # as the possible start of a command.
            add_after_body /.chunked-tail;
            addition_types *;
            chunked_transfer_encoding on;
        }
        location ~ ^/redirect/(.*)\$ { return 301 /\$1; }
        location ~ ^/to-https/(.*)\$ { return 301 https://127.0.0.1:$HTTPS_PORT/\$1; }
    }
    server {
        listen 127.0.0.1:$UNTRUSTED_PORT ssl;
        server_name 127.0.0.1 localhost;
        ssl_certificate $T/untrusted.pem;
        ssl_certificate_key $T/untrusted.key;
        root $ROOT;
    }
}
EOF

nginx -t -q -p "$DIR/" -c "$DIR/nginx.conf" -e "$DIR/logs/error.log" 2>&1 >&2 ||
  { echo "nginx config test failed" >&2; exit 1; }
nginx -p "$DIR/" -c "$DIR/nginx.conf" -e "$DIR/logs/error.log" \
  > "$DIR/logs/nginx.out" 2>&1 < /dev/null &
PID=$!; echo "$PID nginx" >> "$DIR/pids"

i=0
until [ "$(curl -sf "http://127.0.0.1:$HTTP_PORT/instance-token")" = "$TOKEN" ] &&
      [ "$(curl -sf --cacert "$T/ca.pem" "https://127.0.0.1:$HTTPS_PORT/instance-token")" = "$TOKEN" ]; do
  alive "$PID" || { echo "nginx died" >&2; tail -n 20 "$DIR/logs/error.log" "$DIR/logs/nginx.out" >&2; exit 1; }
  i=$((i + 1)); [ $i -le $((TIMEOUT * 10)) ] || { echo "nginx not ready" >&2; exit 1; }
  sleep 0.1
done

echo "export AUREN_TEST_HTTP_URL=http://127.0.0.1:$HTTP_PORT"
echo "export AUREN_TEST_HTTPS_URL=https://127.0.0.1:$HTTPS_PORT"
echo "export AUREN_TEST_HTTP_ROOT=$ROOT"
echo "export AUREN_TEST_HTTPS_UNTRUSTED_URL=https://127.0.0.1:$UNTRUSTED_PORT"
echo "export AUREN_TEST_CA=$T/ca.pem"
started
