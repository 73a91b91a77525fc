#!/usr/bin/env bash
# End-to-end runs of the docTally binary against the stand-in search node on 127.0.0.1:9801,
# each inside a private network namespace so that the fixed ports cannot clash.
# Usage: doctally_e2e.sh CASE DOCTALLY_BINARY STAND_IN_NODE_BINARY
set -uo pipefail

case_name=$1
doctally=$2
node_binary=$3

source "$(dirname "$0")/private_node.sh" "$@"

fail() {
  echo "FAIL ($case_name): $*"
  echo "--- docTally's standard error:"; cat "$work/stderr" 2>/dev/null
  echo "--- requests:"; cat "$work/requests.log" 2>/dev/null
  exit 1
}

run_doctally() {
  env -u DOCTALLY_MGO_PASSWORD -u DOCTALLY_ES_PASSWORD "$@" "$doctally" \
    >"$work/stdout" 2>"$work/stderr"
  status=$?
}

readonly prefix='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] '
readonly passwords=(DOCTALLY_MGO_PASSWORD=mongo-secret DOCTALLY_ES_PASSWORD=search-secret)

expect_lines() {  # the lines of standard error, prefix removed, must be exactly these
  local expected actual
  expected=$(printf '%s\n' "$@")
  grep -Evq "^${prefix}" "$work/stderr" && fail "a line without the date and time prefix"
  actual=$(sed -E "s#^${prefix}##" "$work/stderr")
  [ "$actual" = "$expected" ] || fail "expected lines:"$'\n'"$expected"
  [ -s "$work/stdout" ] && fail "standard output is not empty"
  return 0
}

case "$case_name" in
  live-node)
    start_node
    run_doctally "${passwords[@]}"
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines "count 42"
    [ "$(grep -c '^HEAD / auth=rurid body=0$' "$work/requests.log")" -eq 40 ] ||
      fail "expected 40 health checks with the account"
    [ "$(grep -vc '^HEAD' "$work/requests.log")" -eq 1 ] || fail "expected one other request"
    [ "$(tail -n 1 "$work/requests.log")" = "POST /bidding/_count auth=rurid body=0" ] ||
      fail "the last request is not the body-less count"
    ;;
  count-fails)
    start_node --count-status 404
    run_doctally "${passwords[@]}"
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(wc -l <"$work/stderr")" -eq 2 ] || fail "expected two lines"
    head -n 1 "$work/stderr" | grep -Eq "^${prefix}统计出错 .*404" || fail "no failure line naming 404"
    tail -n 1 "$work/stderr" | grep -Eq "^${prefix}count 0$" || fail "no 'count 0' line"
    ;;
  missing-password)
    start_node
    for missing in DOCTALLY_MGO_PASSWORD DOCTALLY_ES_PASSWORD; do
      present=()
      for setting in "${passwords[@]}"; do
        [ "${setting%%=*}" = "$missing" ] || present+=("$setting")
      done
      run_doctally "${present[@]}"
      [ "$status" -eq 2 ] || fail "exit status $status without $missing"
      grep -q "$missing" "$work/stderr" || fail "the message does not name $missing"
      [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "expected one line"
    done
    run_doctally
    [ "$status" -eq 2 ] || fail "exit status $status without both"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "expected one line naming both"
    grep DOCTALLY_MGO_PASSWORD "$work/stderr" | grep -q DOCTALLY_ES_PASSWORD ||
      fail "the line does not name both variables"
    [ -s "$work/requests.log" ] && fail "a request was sent"
    run_doctally DOCTALLY_MGO_PASSWORD= DOCTALLY_ES_PASSWORD=search-secret
    [ "$status" -eq 0 ] || fail "an empty password that is set is a valid setting"
    ;;
  mongo-password-refused)
    start_node
    run_doctally "DOCTALLY_MGO_PASSWORD=line-end-secret"$'\n' DOCTALLY_ES_PASSWORD=search-secret
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(wc -l <"$work/stderr")" -eq 2 ] || fail "expected two lines"
    head -n 1 "$work/stderr" | grep -Eq "^${prefix}mgo init error: " || fail "no 'mgo init error:' line"
    grep -q "line-end-secret" "$work/stderr" && fail "the password was logged"
    tail -n 1 "$work/stderr" | grep -Eq "^${prefix}count 42$" || fail "no 'count 42' line"
    ;;
  many-runs)
    start_node
    for run in $(seq 20); do
      run_doctally "${passwords[@]}"
      [ "$status" -eq 0 ] || fail "run $run: exit status $status"
      expect_lines "count 42"
    done
    ;;
  stale-counters)
    # A private PID namespace and a private /dev/shm that already holds the driver's counter
    # names for every pid docTally can get there, as a process before it, or one in another PID
    # namespace sharing /dev/shm, would leave them.
    unshare --pid --fork --mount-proc true 2>/dev/null || { echo "SKIP: no PID namespace"; exit 77; }
    start_node
    unshare --pid --fork --mount-proc env "${passwords[@]}" bash -c '
      set -u
      work=$1 doctally=$2
      mount -t tmpfs tmpfs /dev/shm || exit 1
      for pid in $(seq 64); do echo stale >"/dev/shm/mongoc-$pid"; done
      "$doctally" >"$work/stdout" 2>"$work/stderr" &
      echo "$!" >"$work/pid"
      wait "$!"
      echo "$?" >"$work/status"
      for pid in $(seq 64); do cat "/dev/shm/mongoc-$pid"; done >"$work/shm.after"
      ls /dev/shm | wc -l >>"$work/shm.after"
    ' stale-counters "$work" "$doctally" || fail "the PID namespace run did not complete"
    [ "$(cat "$work/pid")" -le 64 ] || fail "docTally got pid $(cat "$work/pid"), beyond the names"
    [ "$(cat "$work/status")" -eq 0 ] || fail "exit status $(cat "$work/status")"
    expect_lines "count 42"
    [ "$(sort -u "$work/shm.after")" = "$(printf '64\nstale')" ] ||
      fail "the counter names were changed or removed: $(sort "$work/shm.after" | uniq -c)"
    ;;
  starts-once)
    # One run in a private PID and mount namespace (with its own /proc, which the sanitizers'
    # exit checks read) and an empty /dev/shm of its own, traced:
    # the program is executed once, the driver's counters name that the run made is gone when it
    # ends, and a run that stops for a missing setting leaves nothing either.
    unshare --pid --fork --mount-proc true 2>/dev/null || { echo "SKIP: no PID namespace"; exit 77; }
    command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
    start_node
    unshare --pid --fork --mount-proc env "${passwords[@]}" bash -c '
      set -u
      work=$1 doctally=$2
      mount -t tmpfs tmpfs /dev/shm || exit 1
      strace -f -qq -e trace=execve,openat,unlink -o "$work/trace" "$doctally" \
        >"$work/stdout" 2>"$work/stderr"
      echo "$?" >"$work/status"
      ls -A /dev/shm >"$work/shm.after"
      env -u DOCTALLY_ES_PASSWORD "$doctally" >/dev/null 2>"$work/stderr.missing"
      echo "$?" >"$work/status.missing"
      ls -A /dev/shm >"$work/shm.after.missing"
    ' starts-once "$work" "$doctally" || fail "the PID namespace run did not complete"
    [ "$(cat "$work/status")" -eq 0 ] || fail "exit status $(cat "$work/status")"
    expect_lines "count 42"
    [ "$(grep -c 'execve(' "$work/trace")" -eq 1 ] ||
      fail "expected one execve:"$'\n'"$(grep 'execve(' "$work/trace")"
    grep -Eq 'openat\(.*"/dev/shm/mongoc-[0-9]+", [A-Z_|]*O_CREAT' "$work/trace" ||
      fail "the driver made no counters name, so the run shows nothing about its removal"
    [ -s "$work/shm.after" ] && fail "left in /dev/shm: $(cat "$work/shm.after")"
    [ "$(cat "$work/status.missing")" -eq 2 ] ||
      fail "exit status $(cat "$work/status.missing") without a setting: $(cat "$work/stderr.missing")"
    [ -s "$work/shm.after.missing" ] &&
      fail "left in /dev/shm without a setting: $(cat "$work/shm.after.missing")"
    ;;
  ways-of-starting)
    # However the program is started, it runs once, under its own name, says only its line and
    # leaves nothing in a /dev/shm of its own.
    unshare --mount true 2>/dev/null || { echo "SKIP: no mount namespace"; exit 77; }
    start_node --head-delay 50  # so that the run lasts while its process name is read
    doctally=$(readlink -f "$doctally")
    links=$work/links
    mkdir "$links"
    ln -s "$doctally" "$links/doctally-link"
    ways=("path" "symlink" "path-lookup" "loader")
    # valgrind cannot run a sanitizer build.
    if command -v valgrind >/dev/null && ! ldd "$doctally" | grep -Eq 'lib(a|t)san'; then
      ways+=("valgrind")
    fi
    loader=$(readelf -l "$doctally" | sed -nE 's/.*interpreter: ([^]]*)].*/\1/p')
    for way in "${ways[@]}"; do
      case "$way" in
        path) command=("$doctally") ;;
        symlink) command=("$links/doctally-link") ;;
        path-lookup) command=(env "PATH=$(dirname "$doctally"):$PATH" docTally) ;;
        loader) command=("$loader" "$doctally") ;;
        valgrind) command=(valgrind -q --error-exitcode=99 "$doctally") ;;
      esac
      : >"$work/requests.log"
      unshare --mount env "${passwords[@]}" bash -c '
        set -u
        work=$1; shift
        mount -t tmpfs tmpfs /dev/shm || exit 1
        "$@" >"$work/stdout" 2>"$work/stderr" &
        pid=$!
        # Mid-run, once the first health check reached the node.
        for _ in $(seq 600); do [ -s "$work/requests.log" ] && break; sleep 0.05; done
        cat "/proc/$pid/comm" >"$work/comm" 2>/dev/null
        wait "$pid"
        echo "$?" >"$work/status"
        ls -A /dev/shm >"$work/shm.after"
      ' "$way" "$work" "${command[@]}" || fail "$way: the run did not complete"
      [ "$(cat "$work/status")" -eq 0 ] || fail "$way: exit status $(cat "$work/status")"
      expect_lines "count 42"
      [ -s "$work/shm.after" ] && fail "$way: left in /dev/shm: $(cat "$work/shm.after")"
      if [ "$way" = path ] || [ "$way" = path-lookup ]; then
        [ "$(cat "$work/comm")" = docTally ] || fail "$way: the process is named $(cat "$work/comm")"
      fi
    done
    ;;
  no-node)
    run_doctally "${passwords[@]}"
    [ "$status" -eq 0 ] || fail "exit status $status"
    expect_lines "new esclient. 19" "count 0"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS ($case_name)"
