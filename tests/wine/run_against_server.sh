#!/usr/bin/env bash
# run_against_server.sh SERVER PEER WORKDIR -- COMMAND...
# Makes two data directories with SERVER and serves the first: over TLS on
# 127.0.0.1 with its own certificate (and plain on [::1] only), and over TLS
# with certificates that each fail one check: from the same root, on
# 127.0.0.2 one that names neither address, on 127.0.0.3 one that has
# expired, on 127.0.0.4 one not yet valid, on 127.0.0.1 again one that names
# localhost only as its subject beside an IP entry; on 127.0.0.5 one from a
# forgery of the root (its subject, serial and key identifier, another key),
# on 127.0.0.6 one from a root of another name, each sent with its root.
# Starts PEER with tests/wine/peer/handshake_trickle.script. Runs COMMAND
# with the ports, the application token, the server's root, the other
# directory's root and a file of both roots in its environment (paths as
# wine's Z: drive shows them). Stops the servers after.
set -uo pipefail
server=$1 peer=$2 workdir=$3
shift 3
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
# issue NAME SUBJECT-ALT-NAMES FROM UNTIL [ROOT]: valid from FROM to UNTIL
# (YYYYMMDDHHMMSSZ), issued by ROOT (a path without .pem/.key, the data
# directory's root-ca by default), as $workdir/NAME.pem and .key; with ROOT,
# NAME.pem is followed by the root, as a server sends its chain. NAME is the
# subject's common name.
issue() {
  local root=${5:-$data/root-ca}
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$1" -addext "subjectAltName=$2" \
    -addext extendedKeyUsage=serverAuth -keyout "$workdir/$1.key" -out "$ca/$1.csr" &&
    openssl ca -batch -notext -config "$ca/ca.cnf" -cert "$root.pem" -keyfile "$root.key" \
      -startdate "$3" -enddate "$4" -in "$ca/$1.csr" -out "$workdir/$1.pem" &&
    if [ -n "${5:-}" ]; then cat "$root.pem" >>"$workdir/$1.pem"; fi
}
# root NAME SUBJECT [OPENSSL-REQ-ARGUMENTS...]: a self-signed CA as
# $workdir/NAME.pem and .key.
root() {
  local name=$1 subject=$2
  shift 2
  openssl req -x509 -new -newkey rsa:2048 -nodes -days 30 -subj "$subject" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$workdir/$name.key" -out "$workdir/$name.pem" "$@"
}
# field ARGUMENT: the data directory root's subject, serial or key
# identifier as `openssl x509` prints it, without its label.
field() {
  openssl x509 -noout "$@" -in "$data/root-ca.pem" | sed -e 's/^[a-z]*=//' -e '/Key Identifier/d' -e 's/^ *//'
}
at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
# The root's authority key identifier as a self-signed root has it: its own
# key identifier, which req would otherwise compute from the new key.
keyId=$(field -ext subjectKeyIdentifier)
keyIdBytes=$(((${#keyId} + 1) / 3))
authorityKeyId=$(printf '30:%02X:80:%02X:%s' $((keyIdBytes + 2)) "$keyIdBytes" "$keyId")
if ! { issue other-name DNS:other.example "$(at '-1 day')" "$(at '+2 days')" &&
  issue expired IP:127.0.0.3 20200101000000Z 20200201000000Z &&
  issue not-yet-valid IP:127.0.0.4 "$(at '+30 days')" "$(at '+60 days')" &&
  issue localhost IP:127.0.0.1 "$(at '-1 day')" "$(at '+2 days')" &&
  root forged-root "$(field -subject -nameopt compat)" -set_serial "0x$(field -serial)" \
    -addext "subjectKeyIdentifier=$keyId" -addext "authorityKeyIdentifier=DER:$authorityKeyId" &&
  issue forged IP:127.0.0.5 "$(at '-1 day')" "$(at '+2 days')" "$workdir/forged-root" &&
  root another-root "/CN=Another Test Root CA" &&
  issue another-root-server IP:127.0.0.6 "$(at '-1 day')" "$(at '+2 days')" \
    "$workdir/another-root"; } >"$workdir/openssl.log" 2>&1; then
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
serveWith 127.0.0.1 localhost
serveWith 127.0.0.5 forged
serveWith 127.0.0.6 another-root-server
"$peer" "$(dirname "$0")/peer/handshake_trickle.script" "$workdir/trickle.out" 120000 \
  >"$workdir/trickle.port" &
pids+=($!)
stop() {
  kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
}
# Each listener's port, by the environment variable it goes in.
declare -A ports=([TARSEL_SERVER_PORT]="$log 127.0.0.1"
  [TARSEL_SERVER_OTHER_PORT]="$log.other-name 127.0.0.2"
  [TARSEL_SERVER_EXPIRED_PORT]="$log.expired 127.0.0.3"
  [TARSEL_SERVER_NOT_YET_VALID_PORT]="$log.not-yet-valid 127.0.0.4"
  [TARSEL_SERVER_SUBJECT_NAME_PORT]="$log.localhost 127.0.0.1"
  [TARSEL_SERVER_FORGED_ROOT_PORT]="$log.forged 127.0.0.5"
  [TARSEL_SERVER_ANOTHER_ROOT_PORT]="$log.another-root-server 127.0.0.6")
portOf() {
  sed -n "s|^listening on tls://$2:\([0-9]*\)\$|\1|p" "$1" | head -n 1
}
missing=''
for _ in $(seq 100); do
  missing=''
  for name in "${!ports[@]}"; do
    # shellcheck disable=SC2086 # the file and the address
    value=$(portOf ${ports[$name]})
    if [ -n "$value" ]; then export "$name=$value"; else missing+=" $name"; fi
  done
  export TARSEL_TRICKLE_PORT
  TARSEL_TRICKLE_PORT=$(head -n 1 "$workdir/trickle.port")
  [ -z "$TARSEL_TRICKLE_PORT" ] && missing+=' TARSEL_TRICKLE_PORT'
  [ -z "$missing" ] && break
  sleep 0.1
done
if [ -n "$missing" ]; then
  echo "no port for$missing" >&2
  cat "$log"* >&2
  stop
  exit 1
fi
cat "$other/root-ca.pem" "$data/root-ca.pem" >"$workdir/both-roots.pem"

TARSEL_SERVER_IPV6_PORT=$(sed -n 's|^listening on \[::1\]:\([0-9]*\)$|\1|p' "$log" | head -n 1) \
  TARSEL_SERVER_TOKEN=$(head -n 1 "$data/app-token" | sed 's/[ \t\r]*$//') \
  TARSEL_CA_FILE=$(windowsPath "$data/root-ca.pem") \
  TARSEL_OTHER_CA_FILE=$(windowsPath "$other/root-ca.pem") \
  TARSEL_BOTH_CA_FILE=$(windowsPath "$workdir/both-roots.pem") "$@"
status=$?
stop
[ "$status" -ne 0 ] && cat "$log" >&2
exit "$status"
