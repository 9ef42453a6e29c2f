#!/usr/bin/env bash
# Parallel stations: runs 1, 4 and 16 zentrel-cli instances at once, each with its
# own simulated device (replies 1 ms after the request), TCP port, working folder,
# installation copy and remote index driven by its own zentrel-ctl, all programming
# the demo installation once. Prints, per station count, the wall time, the request
# lines per second over all stations and the CPU seconds per instance.
#
#   bench/parallel_stations.sh [BUILD_DIR]        (default build)
#   COUNTS="1 4 16" DELAY_MS=1 bench/parallel_stations.sh build-j
#
# Loopback only; everything lives in a temporary folder, control channels included
# (own XDG_RUNTIME_DIR), so the indexes cannot meet other tools on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
COUNTS=${COUNTS:-"1 4 16"}
DELAY_MS=${DELAY_MS:-1}
for f in bin/zentrel-cli bin/zentrel-devsim bin/zentrel-ctl demo/Product.ini; do
    [ -e "$BUILD/$f" ] || { echo "missing $BUILD/$f (build zentrel-cli zentrel-devsim zentrel-ctl zentrel-demo)" >&2; exit 2; }
done
export ZENTREL_LOOPBACK_ONLY=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-stations.XXXXXX")
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints "<wall s> <lines> <lines/s over the wall time> <sum of the stations' own
# lines/s> <cpu s per instance> <failures>" for n stations.
run_stations() {
    local n=$1 base=$WORK/n$1 i port start end
    mkdir -p "$base/xdg"
    chmod 700 "$base/xdg"
    export XDG_RUNTIME_DIR=$base/xdg
    PIDS=()
    for i in $(seq 1 "$n"); do
        local s=$base/s$i
        mkdir -p "$s/run"
        cp -r "$BUILD/demo" "$s/home"
        "$BUILD/bin/zentrel-devsim" --tcp 0 --bind 127.0.0.1 --delay "$DELAY_MS" \
            --log "$s/sim.log" >"$s/sim.out" 2>"$s/sim.err" &
        PIDS+=($!)
    done
    for i in $(seq 1 "$n"); do
        local s=$base/s$i
        port=""
        for _ in $(seq 1 100); do
            port=$(awk '$1 == "LISTENING" { print $4; exit }' "$s/sim.out")
            [ -n "$port" ] && break
            sleep 0.1
        done
        [ -n "$port" ] || { echo "simulator $i did not start" >&2; cat "$s/sim.err" >&2; exit 1; }
        printf '[Config]\r\nCOMPort=\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\nLocalPort=0\r\n' \
            "$port" >"$s/station.ini"
        # The controller creates the status channel before its tool starts.
        "$BUILD/bin/zentrel-ctl" -r="$i" watch --timeout=900 >"$s/ctl.out" 2>&1 &
        echo $! >"$s/ctl.pid"
    done
    sleep 0.5
    start=$(date +%s.%N)
    local clis=()
    for i in $(seq 1 "$n"); do
        local s=$base/s$i
        (cd "$s/run" && ZENTREL_HOME="$s/home" /usr/bin/time -f "%U %S %e" -o "$s/cpu" \
            "$BUILD/bin/zentrel-cli" -r="$i" -s -x -c="$s/station.ini" --timeout=900 \
            >"$s/cli.out" 2>"$s/cli.err"; echo $? >"$s/status") &
        clis+=($!)
    done
    wait "${clis[@]}" || true
    end=$(date +%s.%N)
    for i in $(seq 1 "$n"); do
        wait "$(cat "$base/s$i/ctl.pid")" 2>/dev/null || true
    done
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait "${PIDS[@]}" 2>/dev/null || true
    PIDS=()
    local lines=0 cpu=0 failures=0 sum=0 l
    for i in $(seq 1 "$n"); do
        local s=$base/s$i
        l=$(grep -c ' RX ' "$s/sim.log" || true)
        lines=$((lines + l))
        cpu=$(awk -v c="$cpu" '{ print c + $1 + $2 }' "$s/cpu")
        # Each station's own rate: its lines over its own run time.
        sum=$(awk -v t="$sum" -v l="$l" '{ print t + l / $3 }' "$s/cpu")
        if [ "$(cat "$s/status")" != 0 ] || ! grep -q '^finished' "$s/ctl.out"; then
            failures=$((failures + 1))
            echo "station $i of $n failed (status $(cat "$s/status")):" >&2
            tail -5 "$s/cli.out" "$s/cli.err" >&2
        fi
    done
    awk -v n="$n" -v s="$start" -v e="$end" -v l="$lines" -v c="$cpu" -v f="$failures" -v r="$sum" \
        'BEGIN { w = e - s; printf "%.2f %d %.0f %.0f %.3f %d\n", w, l, l / w, r, c / n, f }'
}

printf '%-9s %-8s %-8s %-12s %-14s %-15s %s\n' stations wall_s lines lines_per_s sum_station_lps cpu_s_per_inst failures
single=""
single_own=""
status=0
for n in $COUNTS; do
    run_stations "$n" >"$WORK/result"
    read -r wall lines rate own cpu failures <"$WORK/result"
    [ "$failures" = 0 ] || status=1
    [ -n "$single" ] || { single=$rate; single_own=$own; }
    printf '%-9s %-8s %-8s %-12s %-14s %-15s %s' "$n" "$wall" "$lines" "$rate" "$own" "$cpu" "$failures"
    if [ "$n" != 1 ]; then
        awk -v r="$rate" -v s="$single" -v o="$own" -v so="$single_own" -v n="$n" \
            'BEGIN { printf "   (%.0f %% / %.0f %% of %d x one station)", 100 * r / (n * s), 100 * o / (n * so), n }'
    fi
    echo
done
exit $status
