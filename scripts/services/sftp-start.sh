#!/bin/sh
# Private OpenSSH server on 127.0.0.1 offering only SFTP (internal-sftp), with
# its own host key and a password-less client key for root, all under DIR.
# Files to fetch go in DIR/files (a 1 MiB sample.bin is made there).
# Usage: eval "$(sftp-start.sh DIR)"        stop: stop.sh DIR
# Port:  SFTP_PORT=NNNN to force one; default first free from 28022.
set -eu
DIR=${1:?usage: sftp-start.sh DIR}
mkdir -p "$DIR" && DIR=$(cd "$DIR" && pwd)
case $DIR in *[!A-Za-z0-9_./+-]*) echo "DIR must not contain spaces or quotes: $DIR" >&2; exit 2;; esac
TIMEOUT=${SFTP_START_TIMEOUT:-20}

. "$(dirname "$0")/lib.sh"
need openssh-server openssh-client curl

refuse_twice

port_busy() { grep -qi ":$(printf '%04X' "$1") [0-9A-F]*:[0-9A-F]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
free_port() { p=$1; while port_busy "$p"; do p=$((p + 1)); done; echo "$p"; }
PORT=${SFTP_PORT:-$(free_port 28022)}
port_busy "$PORT" && { echo "port $PORT is busy" >&2; exit 1; }

mkdir -p "$DIR/files"
[ -e "$DIR/files/sample.bin" ] || head -c 1048576 /dev/urandom > "$DIR/files/sample.bin"
# keys, made once: host key, client key (no passphrase), authorized_keys
[ -s "$DIR/ssh_host_ed25519_key" ] ||
  ssh-keygen -q -t ed25519 -N '' -C auren-test-host -f "$DIR/ssh_host_ed25519_key" >&2
[ -s "$DIR/id_ed25519" ] ||
  ssh-keygen -q -t ed25519 -N '' -C auren-test-client -f "$DIR/id_ed25519" >&2
cp "$DIR/id_ed25519.pub" "$DIR/authorized_keys"
chmod 600 "$DIR/ssh_host_ed25519_key" "$DIR/id_ed25519" "$DIR/authorized_keys"
# known_hosts line as OpenSSH and libcurl/libssh2 expect it for a non-22 port
printf '[127.0.0.1]:%s %s\n' "$PORT" "$(cut -d' ' -f1,2 "$DIR/ssh_host_ed25519_key.pub")" > "$DIR/known_hosts"
# host key digests for CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256 / _MD5
SHA256=$(ssh-keygen -l -E sha256 -f "$DIR/ssh_host_ed25519_key.pub" | awk '{print $2}' | sed 's/^SHA256://')
MD5=$(ssh-keygen -l -E md5 -f "$DIR/ssh_host_ed25519_key.pub" | awk '{print $2}' | sed 's/^MD5://; s/://g')

cat > "$DIR/sshd_config" <<EOF
Port $PORT
ListenAddress 127.0.0.1
HostKey $DIR/ssh_host_ed25519_key
PidFile $DIR/sshd.pid
AuthorizedKeysFile $DIR/authorized_keys
AllowUsers root
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
X11Forwarding no
AllowTcpForwarding no
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel VERBOSE
EOF
# sshd insists on its privilege-separation directory (compiled in: /run/sshd)
[ -d /run/sshd ] || { mkdir -p /run/sshd && chmod 755 /run/sshd; }
/usr/sbin/sshd -t -f "$DIR/sshd_config" || { echo "sshd config test failed" >&2; exit 1; }
/usr/sbin/sshd -D -f "$DIR/sshd_config" -E "$DIR/sshd.log" > "$DIR/sshd.out" 2>&1 < /dev/null &
PID=$!; echo "$PID sshd" >> "$DIR/pids"

URL=sftp://root@127.0.0.1:$PORT$DIR/files
i=0
until curl -sf -o /dev/null --hostpubsha256 "$SHA256" --key "$DIR/id_ed25519" \
        --pubkey "$DIR/id_ed25519.pub" "$URL/sample.bin"; do
  alive "$PID" || { echo "sshd died" >&2; tail -n 20 "$DIR/sshd.log" "$DIR/sshd.out" >&2; exit 1; }
  i=$((i + 1)); [ $i -le $((TIMEOUT * 10)) ] || { echo "sshd not ready" >&2; tail -n 20 "$DIR/sshd.log" >&2; exit 1; }
  sleep 0.1
done

echo "export AUREN_TEST_SFTP_URL=$URL"
echo "export AUREN_TEST_SFTP_PORT=$PORT"
echo "export AUREN_TEST_SFTP_KEY=$DIR/id_ed25519"
echo "export AUREN_TEST_SFTP_PUBKEY=$DIR/id_ed25519.pub"
echo "export AUREN_TEST_SFTP_KNOWN_HOSTS=$DIR/known_hosts"
echo "export AUREN_TEST_SFTP_HOST_SHA256=$SHA256"
echo "export AUREN_TEST_SFTP_HOST_MD5=$MD5"
started
