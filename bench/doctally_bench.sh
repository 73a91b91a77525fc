#!/usr/bin/env bash
# Wall time of docTally against the stand-in search node beside a baseline of the same 41
# requests (40 health checks, one count) sent by the curl command-line tool in one process, and
# docTally's peak resident memory. Runs inside a private network namespace on 127.0.0.1:9801.
# Prints "doctally_vs_curl_ratio: X", the two medians and "doctally_peak_rss_kib: N".
#
#   bench/doctally_bench.sh [build dir] [runs]
set -euo pipefail

build_dir=$(realpath "${1:-$(dirname "$0")/../build/bench}")
runs=${2:-15}
doctally="$build_dir/docTally/docTally"
node_binary="$build_dir/tests/support/stand_in_search_node"
for binary in "$doctally" "$node_binary"; do
  [ -x "$binary" ] || { echo "missing $binary (build docTally and stand_in_search_node)" >&2; exit 2; }
done

if [ "${DOCTALLY_BENCH_INSIDE:-}" != 1 ]; then
  exec env DOCTALLY_BENCH_INSIDE=1 unshare --net "$0" "$build_dir" "$runs"
fi

ip link set lo up
work=$(mktemp -d)
node=
cleanup() {
  [ -n "$node" ] && kill "$node" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export DOCTALLY_MGO_PASSWORD=bench-mongo DOCTALLY_ES_PASSWORD=bench-search
STAND_IN_NODE_PASSWORD=$DOCTALLY_ES_PASSWORD "$node_binary" --port 9801 --user rurid \
  --index bidding=42 >"$work/node.out" &
node=$!
for _ in $(seq 200); do grep -q listening "$work/node.out" 2>/dev/null && break; sleep 0.05; done

# The baseline: one curl process, one kept-alive connection, the same 41 requests.
each=(-sS -o /dev/null -u "rurid:$DOCTALLY_ES_PASSWORD")
curl_cmd=(curl)
for _ in $(seq 40); do curl_cmd+=("${each[@]}" -I http://127.0.0.1:9801/ --next); done
curl_cmd+=("${each[@]}" -X POST -H 'Content-Type: application/json' -d '' \
  http://127.0.0.1:9801/bidding/_count)

"$doctally" 2>&1 | grep -q 'count 42' || { echo "docTally did not count" >&2; exit 1; }
"${curl_cmd[@]}" || { echo "the curl baseline failed" >&2; exit 1; }

# Times each command and reports the peak resident memory of the measured child.
python3 - "$runs" "$doctally" -- "${curl_cmd[@]}" <<'PY'
import os, resource, statistics, subprocess, sys, time
runs = int(sys.argv[1]); split = sys.argv.index("--")
doctally, curl = sys.argv[2:split], sys.argv[split + 1:]

def timed(cmd):
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0: sys.exit(f"{cmd[0]} failed")
    return elapsed, usage.ru_maxrss

for _ in range(3): timed(doctally); timed(curl)  # warm-up
d_times, c_times, rss = [], [], []
for _ in range(runs):  # taking turns, so load changes weigh on both alike
    t, r = timed(doctally); d_times.append(t); rss.append(r)
    t, _ = timed(curl); c_times.append(t)
d, c = statistics.median(d_times), statistics.median(c_times)
print(f"doctally_median_ms: {d * 1000:.2f}")
print(f"curl_41_requests_median_ms: {c * 1000:.2f}")
print(f"doctally_vs_curl_ratio: {d / c:.2f}")
print(f"doctally_peak_rss_kib: {max(rss)}")
PY
