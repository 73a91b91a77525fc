#!/usr/bin/env bash
# The main job, end to end on this machine: installs the packages, builds, starts the stand-in
# search node on 127.0.0.1:9801 (index "bidding" with a few documents, account "rurid") inside a
# private network namespace, runs docTally against it, shows its log and stops what it started.
# The document stores on 127.0.0.1:27080/27081 are not started: docTally connects without
# waiting for them and never queries them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target docTally stand_in_search_node

build=$PWD/build/default
export DOCTALLY_MGO_PASSWORD=demo-mongo-password
export DOCTALLY_ES_PASSWORD=demo-search-password
export STAND_IN_NODE_PASSWORD=$DOCTALLY_ES_PASSWORD

in_private_network() {
  if [ "$(id -u)" -eq 0 ]; then unshare --net "$@"; else unshare --user --map-root-user --net "$@"; fi
}

in_private_network bash -s "$build" <<'INNER'
set -euo pipefail
build=$1
ip link set lo up
work=$(mktemp -d)
trap 'kill "$node" 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/tests/support/stand_in_search_node" --port 9801 --user rurid --index bidding=3 \
  --request-log "$work/requests.log" >"$work/node.out" &
node=$!
for _ in $(seq 100); do grep -q listening "$work/node.out" 2>/dev/null && break; sleep 0.05; done
echo "--- docTally's log (standard error):"
"$build/docTally/docTally"
echo "--- docTally exited with status $?"
echo "--- what the stand-in node saw: $(grep -c '^HEAD' "$work/requests.log") health checks, then:"
grep -v '^HEAD' "$work/requests.log"
INNER
