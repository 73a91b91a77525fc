#!/usr/bin/env bash
# Both tools, end to end on this machine: installs the packages, builds, then
#  1. docTally: starts the stand-in search node on 127.0.0.1:9801 (index "bidding" with a few
#     documents, account "rurid") in a private network namespace, runs docTally against it and
#     shows its log, its exit status and what the node saw. The document stores on
#     127.0.0.1:27080/27081 are not started: docTally connects without waiting for them and never
#     queries them.
#  2. address: in a private network and mount namespace, starts a stand-in geocoding service
#     over TLS under the service's host name behind a SOCKS5 proxy on 127.0.0.1:7890, trusts the
#     service's fresh test authority there alone (bind-mounted over the system trust store, which
#     stays untouched outside), runs address unchanged and shows its output, its exit status,
#     what the proxy was asked and the request the service saw.
# Nothing leaves the loopback interface of a private namespace; whatever was started is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target docTally stand_in_search_node address \
  address_test_server

build=$PWD/build/default
trust_store=/etc/ssl/certs/ca-certificates.crt

# A private network (and mount) namespace; without root, inside a user namespace of its own.
in_private_namespaces() {
  if [ "$(id -u)" -eq 0 ]; then
    unshare --net --mount "$@"
  else
    unshare --user --map-root-user --net --mount "$@"
  fi
}

# Each part shows its own outcome; the demo fails when either tool did.
failed=0

echo "=== docTally against a stand-in search node on 127.0.0.1:9801"
in_private_namespaces bash -s "$build" <<'INNER' || failed=1
set -uo pipefail
build=$1
ip link set lo up
work=$(mktemp -d)
trap 'kill "$node" 2>/dev/null; wait "$node" 2>/dev/null; rm -rf "$work"' EXIT
STAND_IN_NODE_PASSWORD=demo-search-password \
  "$build/tests/support/stand_in_search_node" --port 9801 --user rurid --index bidding=3 \
  --request-log "$work/requests.log" >"$work/node.out" 2>&1 &
node=$!
for _ in $(seq 200); do grep -q listening "$work/node.out" 2>/dev/null && break; sleep 0.05; done
grep -q listening "$work/node.out" || { echo "the stand-in node did not start:"; cat "$work/node.out"; }

echo "--- docTally's log (standard error):"
DOCTALLY_MGO_PASSWORD=demo-mongo-password DOCTALLY_ES_PASSWORD=demo-search-password \
  "$build/docTally/docTally"
status=$?
echo "--- docTally exited with status $status"
touch "$work/requests.log"
echo "--- what the stand-in node saw: $(grep -c '^HEAD' "$work/requests.log") health checks, then:"
grep -v '^HEAD' "$work/requests.log" || echo "(no other request)"
exit "$status"
INNER

echo
echo "=== address through a SOCKS5 proxy on 127.0.0.1:7890 to a stand-in geocoding service"
in_private_namespaces bash -s "$build" "$trust_store" <<'INNER' || failed=1
set -uo pipefail
build=$1 trust_store=$2
ip link set lo up
work=$(mktemp -d)
service=
trap '[ -n "$service" ] && kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
"$build/tests/address/address_test_server" "$work" 7890 >"$work/service.out" 2>&1 &
service=$!
for _ in $(seq 500); do [ -e "$work/ready" ] && break; sleep 0.01; done
[ -e "$work/ready" ] || { echo "the stand-in service did not start:"; cat "$work/service.out"; exit 1; }
# This mount namespace only: the test authority becomes the whole trust store.
mount --bind "$work/ca.pem" "$trust_store" || exit 1

echo "--- address's output (standard output):"
"$build/address/address" 2>"$work/address.err" </dev/null
status=$?
echo "--- address exited with status $status"
if [ -s "$work/address.err" ]; then echo "--- its standard error:"; cat "$work/address.err"; fi

kill "$service" && wait "$service"
service=
echo "--- what the proxy was asked (SOCKS5 methods offered; command 1 is CONNECT; type 3 is a host name):"
cat "$work/socks.log"
echo "--- what the service saw:"
cat "$work/service.log"
exit "$status"
INNER
exit "$failed"
