# Sourced by the docTally end-to-end scripts, with the script's own arguments:
#   source private_node.sh "$@"
# Re-runs the calling script inside a private network namespace (so that the fixed ports cannot
# clash), makes a work directory that goes away at exit, and offers start_node, which starts the
# stand-in search node on 127.0.0.1:9801 with the account "rurid" and the index "bidding" (42
# documents). The caller sets node_binary and defines fail before calling start_node.

if [ "${IN_PRIVATE_NET:-}" != 1 ]; then
  if ! unshare --net true 2>/dev/null; then
    echo "SKIP: unshare --net is not available here"
    exit 77
  fi
  IN_PRIVATE_NET=1 exec unshare --net "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
node_pid=
cleanup() {
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Extra arguments go to the node; every request it gets is logged to $work/requests.log.
start_node() {
  STAND_IN_NODE_PASSWORD=search-secret "$node_binary" --port 9801 --user rurid \
    --index bidding=42 --request-log "$work/requests.log" "$@" >"$work/node.out" 2>&1 &
  node_pid=$!
  for _ in $(seq 200); do
    grep -q listening "$work/node.out" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the stand-in node did not start"
}
