#!/usr/bin/env bash
# run_against_server.sh SERVER WORKDIR -- COMMAND...
# Makes two data directories with SERVER, serves the first over TLS on
# 127.0.0.1 with its own certificate (and plain on [::1] only) and over TLS on
# 127.0.0.2 with one that names neither address, and runs COMMAND with the
# ports, the application token,
# the server's root and the other directory's root in its environment
# (paths as wine's Z: drive shows them). Stops the server after.
set -uo pipefail
server=$1 workdir=$2
shift 2
[ "$1" = "--" ] && shift
rm -rf "$workdir"
mkdir -p "$workdir"
data="$workdir/data" other="$workdir/other" log="$workdir/server.log"

for dir in "$data" "$other"; do
  if ! "$server" init "$dir" >"$workdir/init.log" 2>&1; then
    cat "$workdir/init.log" >&2
    exit 1
  fi
done
# The second listener's certificate, from the same root, for another name.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other.example -days 2 \
  -addext subjectAltName=DNS:other.example -addext extendedKeyUsage=serverAuth \
  -CA "$data/root-ca.pem" -CAkey "$data/root-ca.key" \
  -keyout "$workdir/other-name.key" -out "$workdir/other-name.pem" 2>"$workdir/openssl.log" || {
  cat "$workdir/openssl.log" >&2
  exit 1
}

windowsPath() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

"$server" serve --data-dir "$data" --listen '[::1]:0' --tls-listen 127.0.0.1:0 >"$log" 2>&1 &
serverPid=$!
"$server" serve --data-dir "$data" --listen none --tls-listen 127.0.0.2:0 \
  --tls-cert "$workdir/other-name.pem" --tls-key "$workdir/other-name.key" \
  >"$log.other" 2>&1 &
otherPid=$!
stop() {
  kill "$serverPid" "$otherPid" 2>/dev/null
  wait "$serverPid" "$otherPid" 2>/dev/null
}
portOf() {
  sed -n "s|^listening on tls://$2:\([0-9]*\)\$|\1|p" "$1" | head -n 1
}
port='' otherPort='' ipv6Port=''
for _ in $(seq 100); do
  port=$(portOf "$log" 127.0.0.1) otherPort=$(portOf "$log.other" 127.0.0.2)
  ipv6Port=$(sed -n 's|^listening on \[::1\]:\([0-9]*\)$|\1|p' "$log" | head -n 1)
  [ -n "$port" ] && [ -n "$otherPort" ] && break
  sleep 0.1
done
if [ -z "$port" ] || [ -z "$otherPort" ]; then
  echo "the server printed no TLS port" >&2
  cat "$log" "$log.other" >&2
  stop
  exit 1
fi

TARSEL_SERVER_PORT=$port TARSEL_SERVER_OTHER_PORT=$otherPort TARSEL_SERVER_IPV6_PORT=$ipv6Port \
  TARSEL_SERVER_TOKEN=$(head -n 1 "$data/app-token" | sed 's/[ \t\r]*$//') \
  TARSEL_CA_FILE=$(windowsPath "$data/root-ca.pem") \
  TARSEL_OTHER_CA_FILE=$(windowsPath "$other/root-ca.pem") "$@"
status=$?
stop
[ "$status" -ne 0 ] && cat "$log" >&2
exit "$status"
