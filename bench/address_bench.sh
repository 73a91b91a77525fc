#!/usr/bin/env bash
# Wall time of `address` beside the curl command-line tool making the same request through the
# same test SOCKS5 proxy to the same local HTTPS server, inside a private network and mount
# namespace (nothing leaves loopback). Prints the median ratio as "address_vs_curl_ratio: X".
# Then serves two hostile replies, a gzip bomb (16 gzip members of about 1 MB, each unpacking to
# 1 GiB of zero bytes: more than can be unpacked within the program's time limit) and a plain
# reply that never ends, and prints the wall time and peak memory of one run of `address`
# against each.
#
#   [ADDRESS_BIN=<address program>] bench/address_bench.sh [build dir] [runs]
#
# ADDRESS_BIN measures another build of the program against the same servers.
# Needs root (unshare --net --mount), the built targets address and address_test_server, and curl.
set -euo pipefail

build_dir=$(realpath "${1:-$(dirname "$0")/../build/bench}")
runs=${2:-40}
address_bin=$(realpath "${ADDRESS_BIN:-$build_dir/address/address}")
server_bin="$build_dir/tests/address/address_test_server"
for binary in "$address_bin" "$server_bin"; do
  [ -x "$binary" ] || { echo "missing $binary (build address and address_test_server)" >&2; exit 2; }
done

if [ "${ADDRESS_BENCH_INSIDE:-}" != 1 ]; then
  exec env ADDRESS_BENCH_INSIDE=1 unshare --net --mount "$0" "$build_dir" "$runs"
fi

# From here on: inside the private namespaces.
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
# Starts the test server with the given body arguments; it writes a fresh authority each time.
start_server() {
  if [ -n "$server" ]; then
    kill "$server"
    wait "$server" 2>/dev/null || true
    umount /etc/ssl/certs/ca-certificates.crt
  fi
  rm -f "$work/ready"
  "$server_bin" "$work" 7890 "$@" >"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 500); do [ -e "$work/ready" ] && break; sleep 0.01; done
  [ -e "$work/ready" ] || { echo "test server did not start" >&2; exit 1; }
  mount --bind "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt
}
start_server

url='https://nominatim.openstreetmap.org/search?addressdetails=1&format=json&limit=1&namedetails=1&q=%E5%8C%97%E4%BA%AC%E5%B8%82%E6%B5%B7%E6%B7%80%E5%8C%BA%E6%B8%85%E5%8D%8E%E5%A4%A7%E5%AD%A6'
curl_cmd=(curl -sS -o /dev/null --socks5-hostname 127.0.0.1:7890 --compressed --max-time 3
          --proto =http,https --tlsv1.2 -L --max-redirs 9 "$url")

# Both must succeed before they are timed.
"$address_bin" >"$work/address.out"
"${curl_cmd[@]}"
echo "address prints: $(tr '\n' '|' <"$work/address.out")"

# The two commands take turns, so that a change in the machine's load weighs on both alike.
elapsed_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median_ms() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m / 1000 }'
}
for _ in $(seq 5); do "$address_bin" >/dev/null; "${curl_cmd[@]}"; done  # warm-up
for _ in $(seq "$runs"); do
  elapsed_us "$address_bin" >>"$work/address.us"
  elapsed_us "${curl_cmd[@]}" >>"$work/curl.us"
done
address_ms=$(median_ms <"$work/address.us")
curl_ms=$(median_ms <"$work/curl.us")

printf 'address_median_ms: %.2f\n' "$address_ms"
printf 'curl_median_ms: %.2f\n' "$curl_ms"
awk -v a="$address_ms" -v c="$curl_ms" 'BEGIN { printf "address_vs_curl_ratio: %.2f\n", a / c }'

# One run of the program against the server as it stands: what it prints, its wall time and its
# peak resident memory, each line named after the reply.
measure_run() {
  python3 - "$address_bin" "$1" <<'PY'
import resource, subprocess, sys, time
program, name = sys.argv[1], sys.argv[2]
start = time.monotonic()
run = subprocess.run([program], capture_output=True)
elapsed_ms = (time.monotonic() - start) * 1000
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(name.replace("_", " ") + " prints: " + run.stdout.decode(errors="replace").strip()[:100])
print(f"{name}_run_ms: {elapsed_ms:.0f}")
print(f"{name}_peak_rss_mb: {peak_mb:.0f}")
PY
}

python3 - "$work/bomb.gz" <<'PY'
import sys, zlib
packer = zlib.compressobj(9, zlib.DEFLATED, 31, 8, zlib.Z_RLE)
zeros = bytes(1 << 20)
member = b"".join(packer.compress(zeros) for _ in range(1024)) + packer.flush()
with open(sys.argv[1], "wb") as out:
    for _ in range(16):
        out.write(member)
PY
start_server "$work/bomb.gz" --gzip
measure_run gzip_bomb
start_server --endless
measure_run endless_reply
