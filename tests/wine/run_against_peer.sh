#!/usr/bin/env bash
# run_against_peer.sh PEER SCRIPT EXPECTED WORKDIR -- COMMAND...
# Starts the scripted peer with SCRIPT, runs COMMAND with TARSEL_PEER_PORT set
# to the peer's port, waits for the peer, and compares the frames it received
# with EXPECTED. Fails if any of the three fails.
set -uo pipefail
peer=$1 script=$2 expected=$3 workdir=$4
shift 4
[ "$1" = "--" ] && shift
mkdir -p "$workdir"
received="$workdir/received.hex"
portfile="$workdir/port"
rm -f "$received" "$portfile"

# The peer's whole life, under the tests' own 120 s: the largest file a
# frame carries takes most of 30 s to skim under wine on a busy machine.
"$peer" "$script" "$received" 90000 >"$portfile" &
peerPid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$portfile")" -ge 1 ] && break
  kill -0 "$peerPid" 2>/dev/null || break
  sleep 0.1
done
port=$(head -n 1 "$portfile")
if ! [[ "$port" =~ ^[0-9]+$ ]]; then
  echo "the peer printed no port" >&2
  kill "$peerPid" 2>/dev/null
  exit 1
fi

TARSEL_PEER_PORT=$port "$@"
status=$?
if [ "$status" -ne 0 ]; then
  # The peer would wait out its time-out for connections that never come.
  kill "$peerPid" 2>/dev/null
  wait "$peerPid" 2>/dev/null
  exit "$status"
fi
wait "$peerPid"
peerStatus=$?
if [ "$peerStatus" -ne 0 ]; then
  echo "the peer exited with $peerStatus" >&2
  exit 1
fi
if ! diff -u "$expected" "$received"; then
  echo "the frames the peer received differ from $expected" >&2
  exit 1
fi
