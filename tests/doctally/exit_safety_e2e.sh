#!/usr/bin/env bash
# Exit safety of docTally: many runs in a row, each ending while the run's background work (the
# search clients' health checks, the document stores' monitoring, report lines) is still alive.
# Every run must exit 0, print only its expected lines and leave no crash report behind.
# Runs inside a private network namespace, with the stand-in search node on 127.0.0.1:9801.
# Usage: exit_safety_e2e.sh CASE DOCTALLY_BINARY STAND_IN_NODE_BINARY [RUNS]
set -uo pipefail

case_name=$1
doctally=$(readlink -f "$2")
node_binary=$(readlink -f "$3")
runs=${4:-30}

source "$(dirname "$0")/private_node.sh" "$@"

fail() {
  echo "FAIL ($case_name, run ${run:-0}): $*"
  echo "--- docTally's standard error:"; cat "$work/stderr" 2>/dev/null
  exit 1
}

stop_node() {
  kill "$node_pid" 2>/dev/null
  wait "$node_pid" 2>/dev/null
  node_pid=
}

readonly prefix='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] '

# One run in a directory of its own, so that a core file would land there.
run_once() {
  rm -rf "$work/run" && mkdir "$work/run"
  touch "$work/started"
  (cd "$work/run" && ulimit -c unlimited 2>/dev/null
   exec env -u DOCTALLY_MGO_PASSWORD -u DOCTALLY_ES_PASSWORD DOCTALLY_MGO_PASSWORD=mongo-secret \
     DOCTALLY_ES_PASSWORD=search-secret "$doctally") >"$work/stdout" 2>"$work/stderr" &
  local pid=$!  # the subshell execs docTally, so this is docTally's process id
  wait "$pid"
  status=$?
  [ "$status" -eq 0 ] || fail "exit status $status"
  # libmongoc keeps its counters in /dev/shm/mongoc-<pid> unless the process cleans up. A file
  # left behind piles up run after run, and a later process that gets the same id warns on
  # standard error that it falls back to malloc. (An older file of that name is another's.)
  if [ -n "$(find /dev/shm -maxdepth 1 -name "mongoc-$pid" -newer "$work/started" 2>/dev/null)" ]; then
    rm -f "/dev/shm/mongoc-$pid"
    fail "the run left its shared-memory counters /dev/shm/mongoc-$pid behind"
  fi
  grep -Eiq 'sanitizer|terminate|runtime error|abort|segmentation' "$work/stderr" &&
    fail "a crash report"
  [ -n "$(ls "$work/run")" ] && fail "the run left files behind: $(ls "$work/run")"
  [ -s "$work/stdout" ] && fail "standard output is not empty"
  grep -Evq "^${prefix}" "$work/stderr" && fail "a line without the date and time prefix"
  return 0
}

expect_lines() {  # the lines of standard error, prefix removed, must match these patterns
  local i=0 line
  [ "$(wc -l <"$work/stderr")" -eq $# ] || fail "expected $# lines"
  while IFS= read -r line; do
    i=$((i + 1))
    [[ "${line#* * }" =~ ^${!i}$ ]] || fail "line $i does not match '${!i}'"
  done <"$work/stderr"
}

has_option() {  # whether the stand-in node's usage text offers an option
  local usage
  usage=$("$node_binary" --help 2>&1 || true)
  grep -q -- "$1" <<<"$usage"
}

case "$case_name" in
  live-node)
    start_node
    for run in $(seq "$runs"); do
      run_once
      expect_lines "count 42"
    done
    ;;
  count-fails)
    # Each run's count request fails, with a different status in turn.
    statuses=(500 503 404 429)
    for run in $(seq "$runs"); do
      status_code=${statuses[$((run % ${#statuses[@]}))]}
      start_node --count-status "$status_code"
      run_once
      expect_lines "统计出错 .*${status_code}.*" "count 0"
      stop_node
    done
    ;;
  slow-health)
    # Health checks that take a while make every dial, and so the fill, slow.
    if ! has_option --head-delay; then
      echo "SKIP: the stand-in node has no --head-delay option"
      exit 77
    fi
    start_node --head-delay 20
    for run in $(seq "$runs"); do
      run_once
      expect_lines "count 42"
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS ($case_name, $runs runs)"
