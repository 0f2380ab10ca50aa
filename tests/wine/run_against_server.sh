#!/usr/bin/env bash
# run_against_server.sh SERVER WORKDIR -- COMMAND...
# Makes two data directories with SERVER and serves the first: over TLS on
# 127.0.0.1 with its own certificate (and plain on [::1] only), and over TLS
# with certificates from the same root that each fail one check: on 127.0.0.2
# one that names neither address, on 127.0.0.3 one that has expired, on
# 127.0.0.4 one not yet valid. Runs COMMAND with the ports, the application
# token, the server's root and the other directory's root in its environment
# (paths as wine's Z: drive shows them). Stops the servers after.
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

# The other certificates come from the data directory's root through
# `openssl ca`, which can set dates in the past.
ca="$workdir/ca"
mkdir -p "$ca"
: >"$ca/index.txt"
openssl rand -hex 8 >"$ca/serial"
printf '%s\n' '[ca]' 'default_ca = issuing' '[issuing]' "database = $ca/index.txt" \
  "new_certs_dir = $ca" "serial = $ca/serial" 'default_md = sha256' 'policy = names' \
  'copy_extensions = copy' '[names]' 'commonName = supplied' >"$ca/ca.cnf"
# issue NAME SUBJECT-ALT-NAMES FROM UNTIL: valid from FROM to UNTIL
# (YYYYMMDDHHMMSSZ), as $workdir/NAME.pem and .key.
issue() {
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$1" -addext "subjectAltName=$2" \
    -addext extendedKeyUsage=serverAuth -keyout "$workdir/$1.key" -out "$ca/$1.csr" &&
    openssl ca -batch -notext -config "$ca/ca.cnf" -cert "$data/root-ca.pem" \
      -keyfile "$data/root-ca.key" -startdate "$3" -enddate "$4" -in "$ca/$1.csr" \
      -out "$workdir/$1.pem"
}
at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
if ! { issue other-name DNS:other.example "$(at '-1 day')" "$(at '+2 days')" &&
  issue expired IP:127.0.0.3 20200101000000Z 20200201000000Z &&
  issue not-yet-valid IP:127.0.0.4 "$(at '+30 days')" "$(at '+60 days')"; } \
  >"$workdir/openssl.log" 2>&1; then
  cat "$workdir/openssl.log" >&2
  exit 1
fi

windowsPath() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

pids=()
"$server" serve --data-dir "$data" --listen '[::1]:0' --tls-listen 127.0.0.1:0 >"$log" 2>&1 &
pids+=($!)
# serveWith ADDRESS NAME: the data directory over TLS on ADDRESS with NAME's
# certificate, logging to $log.NAME.
serveWith() {
  "$server" serve --data-dir "$data" --listen none --tls-listen "$1:0" \
    --tls-cert "$workdir/$2.pem" --tls-key "$workdir/$2.key" >"$log.$2" 2>&1 &
  pids+=($!)
}
serveWith 127.0.0.2 other-name
serveWith 127.0.0.3 expired
serveWith 127.0.0.4 not-yet-valid
stop() {
  kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
}
portOf() {
  sed -n "s|^listening on tls://$2:\([0-9]*\)\$|\1|p" "$1" | head -n 1
}
port='' otherPort='' expiredPort='' notYetValidPort='' ipv6Port=''
for _ in $(seq 100); do
  port=$(portOf "$log" 127.0.0.1) otherPort=$(portOf "$log.other-name" 127.0.0.2)
  expiredPort=$(portOf "$log.expired" 127.0.0.3)
  notYetValidPort=$(portOf "$log.not-yet-valid" 127.0.0.4)
  ipv6Port=$(sed -n 's|^listening on \[::1\]:\([0-9]*\)$|\1|p' "$log" | head -n 1)
  [ -n "$port" ] && [ -n "$otherPort" ] && [ -n "$expiredPort" ] && [ -n "$notYetValidPort" ] &&
    break
  sleep 0.1
done
if [ -z "$port" ] || [ -z "$otherPort" ] || [ -z "$expiredPort" ] || [ -z "$notYetValidPort" ]; then
  echo "a server printed no TLS port" >&2
  cat "$log"* >&2
  stop
  exit 1
fi

TARSEL_SERVER_PORT=$port TARSEL_SERVER_OTHER_PORT=$otherPort TARSEL_SERVER_IPV6_PORT=$ipv6Port \
  TARSEL_SERVER_EXPIRED_PORT=$expiredPort TARSEL_SERVER_NOT_YET_VALID_PORT=$notYetValidPort \
  TARSEL_SERVER_TOKEN=$(head -n 1 "$data/app-token" | sed 's/[ \t\r]*$//') \
  TARSEL_CA_FILE=$(windowsPath "$data/root-ca.pem") \
  TARSEL_OTHER_CA_FILE=$(windowsPath "$other/root-ca.pem") "$@"
status=$?
stop
[ "$status" -ne 0 ] && cat "$log" >&2
exit "$status"
