#!/usr/bin/env bash
# Waiting states: how often a waiting zentrel-cli wakes up and how much CPU it
# takes while nothing happens, for three states:
#   silent  a run waits for a reply the device never sends (zentrel-devsim with
#           --silent 16 over TCP; the script opens the link and reads the identifier)
#   delay   a run in a 30 s delay line
#   remote  remote mode (-r=N) waiting for Start
# Each state is measured over WINDOW seconds after SETTLE seconds. Wake-ups are the
# context switches of all the process's threads (voluntary and involuntary, from
# /proc/PID/task/*/status); CPU is the threads' run time (/proc/PID/task/*/schedstat,
# in nanoseconds), as a share of one core.
#
#   bench/idle_waits.sh [BUILD_DIR]          (default build)
#   WINDOW=10 SETTLE=2 STATES="silent delay remote" bench/idle_waits.sh build
#
# Loopback only; everything lives in a temporary folder, the control channel
# included (own XDG_RUNTIME_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
WINDOW=${WINDOW:-10}
SETTLE=${SETTLE:-2}
STATES=${STATES:-"silent delay remote"}
for f in bin/zentrel-cli bin/zentrel-devsim demo/Product.ini; do
    [ -e "$BUILD/$f" ] || { echo "missing $BUILD/$f (build zentrel-cli zentrel-devsim zentrel-demo)" >&2; exit 2; }
done
export ZENTREL_LOOPBACK_ONLY=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-idle.XXXXXX")
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$WORK/xdg" "$WORK/run"
chmod 700 "$WORK/xdg"
export XDG_RUNTIME_DIR=$WORK/xdg
cp -r "$BUILD/demo" "$WORK/home"

# "<context switches> <run time in ns>" summed over the threads of a process.
sample() {
    local pid=$1 switches=0 ns=0 t
    for t in /proc/"$pid"/task/*; do
        switches=$((switches + $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null || echo 0)))
        ns=$((ns + $(awk '{ print $1 }' "$t/schedstat" 2>/dev/null || echo 0)))
    done
    echo "$switches $ns"
}

# Starts the simulator (TCP, never answering record type args...) and prints its port.
start_sim() {
    "$BUILD/bin/zentrel-devsim" --tcp 0 --bind 127.0.0.1 "$@" >"$WORK/sim.out" 2>"$WORK/sim.err" &
    PIDS+=($!)
    local port=""
    for _ in $(seq 1 100); do
        port=$(awk '$1 == "LISTENING" { print $4; exit }' "$WORK/sim.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { echo "simulator did not start" >&2; cat "$WORK/sim.err" >&2; exit 1; }
    echo "$port"
}

settings() {
    printf '[Config]\r\nCOMPort=\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\nLocalPort=0\r\n' \
        "$1" >"$WORK/station.ini"
}

# Runs zentrel-cli with the given arguments, measures it and prints the figures.
measure() {
    local name=$1
    shift
    (cd "$WORK/run" && exec env ZENTREL_HOME="$WORK/home" "$BUILD/bin/zentrel-cli" "$@" \
        >"$WORK/cli.out" 2>"$WORK/cli.err") &
    local cli=$!
    PIDS+=($cli)
    sleep "$SETTLE"
    if ! kill -0 "$cli" 2>/dev/null; then
        echo "$name: zentrel-cli ended early:" >&2
        cat "$WORK/cli.out" "$WORK/cli.err" >&2
        exit 1
    fi
    read -r s0 n0 < <(sample "$cli")
    sleep "$WINDOW"
    read -r s1 n1 < <(sample "$cli")
    kill "$cli" 2>/dev/null || true
    wait "$cli" 2>/dev/null || true
    awk -v n="$name" -v s=$((s1 - s0)) -v ns=$((n1 - n0)) -v w="$WINDOW" \
        'BEGIN { printf "%-8s %10.1f %12.3f\n", n, s / w, 100 * ns / (w * 1e9) }'
}

printf '%-8s %10s %12s\n' state wakeups_s cpu_percent
for state in $STATES; do
    case $state in
    silent)
        settings "$(start_sim --mode loader --silent 16)"
        printf '[MAIN]\r\n%%o=\r\nIg=\r\n' >"$WORK/home/wait.ini"
        measure silent "$WORK/home/wait.ini" -c="$WORK/station.ini" -s -x
        ;;
    delay)
        settings 10500
        printf '[MAIN]\r\n\2431=30000\r\n' >"$WORK/home/wait.ini"
        measure delay "$WORK/home/wait.ini" -c="$WORK/station.ini" -s -x
        ;;
    remote)
        settings 10500
        measure remote -r=7 -c="$WORK/station.ini" -s
        ;;
    *) echo "unknown state $state" >&2; exit 2 ;;
    esac
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    PIDS=()
done
