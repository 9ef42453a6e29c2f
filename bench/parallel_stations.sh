#!/usr/bin/env bash
# Parallel stations through zentrel-gang: 1, 4 and 16 stations at once, each with
# its own simulated device (replies 1 ms after the request) on its own loopback TCP
# port, all programming the demo installation once in one gang round. Prints, per
# station count, the wall time, the request lines per second over all stations,
# the sum of the stations' own rates, the CPU seconds per station (its zentrel-cli)
# and the gang runner's own CPU time and share of one core.
#
#   bench/parallel_stations.sh [BUILD_DIR]        (default build)
#   COUNTS="1 4 16" DELAY_MS=1 bench/parallel_stations.sh build
#
# Loopback only; everything lives in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
COUNTS=${COUNTS:-"1 4 16"}
DELAY_MS=${DELAY_MS:-1}
. scripts/sim-common.sh
zentrel_need bin/zentrel-gang bin/zentrel-cli bin/zentrel-devsim demo/Product.ini
export ZENTREL_LOOPBACK_ONLY=1
zentrel_scratch stations

# A number from the gang's (indented) JSON report.
field() { grep -o "\"$1\": [0-9-]*" "$2" | awk '{ print $2 }'; }

# Prints "<wall s> <lines> <lines/s> <sum of station rates> <cpu s per station>
# <gang cpu s> <gang % of a core> <failures>" for n stations.
run_stations() {
    local n=$1 base=$WORK/n$1 i start end
    mkdir -p "$base/run"
    cp -r "$BUILD/demo" "$base/home"
    local stations=()
    for i in $(seq 1 "$n"); do
        zentrel_sim "$base/sim$i" --delay "$DELAY_MS" --log "$base/sim$i.log"
        stations+=("s$i=tcp:127.0.0.1:$SIM_PORT")
    done
    start=$(date +%s.%N)
    local status=0
    (cd "$base/run" && "$BUILD/bin/zentrel-gang" --home="$base/home" --timeout=900 \
        --report="$base/report.json" "${stations[@]}" >"$base/gang.out" 2>&1) || status=$?
    end=$(date +%s.%N)
    zentrel_stop_all
    if [ "$status" != 0 ]; then
        echo "gang of $n ended with status $status:" >&2
        tail -$((n + 4)) "$base/gang.out" >&2
        # Without its report the gang itself failed: no figures to give.
        [ -s "$base/report.json" ] || exit 1
    fi
    local lines=0 sum=0 l d
    local durations
    mapfile -t durations < <(field duration_ms "$base/report.json")
    for i in $(seq 1 "$n"); do
        l=$(grep -c ' RX ' "$base/sim$i.log" || true)
        lines=$((lines + l))
        d=${durations[$((i - 1))]:-0}
        # Each station's own rate: its lines over its own run time.
        sum=$(awk -v t="$sum" -v l="$l" -v d="$d" 'BEGIN { print (d > 0 ? t + l * 1000 / d : t) }')
    done
    local failures
    failures=$(grep -c '"success": false' "$base/report.json" || true)
    awk -v n="$n" -v s="$start" -v e="$end" -v l="$lines" -v r="$sum" -v f="$failures" \
        -v g="$(field gang "$base/report.json")" -v c="$(field stations "$base/report.json")" \
        'BEGIN { w = e - s; printf "%.2f %d %.0f %.0f %.3f %.3f %.2f %d\n",
                 w, l, l / w, r, c / 1000 / n, g / 1000, 100 * g / 1000 / w, (f > 0 ? f - 1 : 0) }'
}

printf '%-9s %-7s %-7s %-8s %-9s %-13s %-12s %-9s %s\n' stations wall_s lines lines/s sum_rates \
    cpu_s_per_stn gang_cpu_s gang_%core failures
single=""
single_own=""
status=0
for n in $COUNTS; do
    run_stations "$n" >"$WORK/result"
    read -r wall lines rate own cpu gang gangpct failures <"$WORK/result"
    [ "$failures" = 0 ] || status=1
    [ -n "$single" ] || { single=$rate; single_own=$own; }
    printf '%-9s %-7s %-7s %-8s %-9s %-13s %-12s %-9s %s' "$n" "$wall" "$lines" "$rate" "$own" \
        "$cpu" "$gang" "$gangpct" "$failures"
    if [ "$n" != 1 ]; then
        awk -v r="$rate" -v s="$single" -v o="$own" -v so="$single_own" -v n="$n" \
            'BEGIN { printf "   (%.0f %% / %.0f %% of %d x one station)", 100 * r / (n * s), 100 * o / (n * so), n }'
    fi
    echo
done
exit $status
