#!/usr/bin/env bash
# Waiting states: how often a waiting zentrel-cli wakes up and how much CPU it
# takes while nothing happens, for three states:
#   silent  a run waits for a reply the device never sends (zentrel-devsim with
#           --silent 16 over TCP; the script opens the link and reads the identifier)
#   delay   a run in a 30 s delay line
#   remote  remote mode (-r=N) waiting for Start
# (the link of each goes to its own simulated device)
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
. scripts/sim-common.sh
zentrel_need bin/zentrel-cli bin/zentrel-devsim demo/Product.ini
export ZENTREL_LOOPBACK_ONLY=1
zentrel_scratch idle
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

settings() { zentrel_station_ini "$WORK/station.ini" "$1"; }

# Runs zentrel-cli with the given arguments, measures it and prints the figures.
measure() {
    local name=$1
    shift
    (cd "$WORK/run" && exec env ZENTREL_HOME="$WORK/home" "$BUILD/bin/zentrel-cli" "$@" \
        >"$WORK/cli.out" 2>"$WORK/cli.err") &
    local cli=$!
    ZENTREL_PIDS+=("$cli")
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
        zentrel_sim "$WORK/sim" --mode loader --silent 16
        settings "$SIM_PORT"
        printf '[MAIN]\r\n%%o=\r\nIg=\r\n' >"$WORK/home/wait.ini"
        # Without -x: with it the silence would end the run after 1 s.
        measure silent "$WORK/home/wait.ini" -c="$WORK/station.ini" -s
        ;;
    delay)
        zentrel_sim "$WORK/sim"
        settings "$SIM_PORT"
        printf '[MAIN]\r\n\2431=30000\r\n' >"$WORK/home/wait.ini"
        measure delay "$WORK/home/wait.ini" -c="$WORK/station.ini" -s -x
        ;;
    remote)
        zentrel_sim "$WORK/sim"
        settings "$SIM_PORT"
        measure remote -r=7 -c="$WORK/station.ini" -s
        ;;
    *) echo "unknown state $state" >&2; exit 2 ;;
    esac
    zentrel_stop_all
done
