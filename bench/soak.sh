#!/usr/bin/env bash
# Soak test (not part of CI): N consecutive runs of the demo installation against
# one simulated device, all in ONE zentrel-cli process in remote mode (-r=1), each
# run started by "zentrel-ctl start". After every run it records the tool's resident
# memory, open file descriptors and threads (/proc/<pid>) and checks the run's
# result text. Fails when a run did not succeed, when descriptors or threads grew,
# or when the resident memory grew by more than 10 % (at least 4 MiB) after the
# first SETTLE runs.
#
#   bench/soak.sh [BUILD_DIR] [N]        (defaults: build, 1000)
#   SETTLE=10 bench/soak.sh build-j 100
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
N=${2:-1000}
SETTLE=${SETTLE:-10}
. scripts/sim-common.sh
zentrel_need bin/zentrel-cli bin/zentrel-devsim bin/zentrel-ctl demo/Product.ini
export ZENTREL_LOOPBACK_ONLY=1
zentrel_scratch soak
# Own control-channel folder: index 1 cannot meet another tool on this machine.
mkdir -m 700 "$WORK/xdg"
export XDG_RUNTIME_DIR=$WORK/xdg

cp -r "$BUILD/demo" "$WORK/home"
mkdir "$WORK/run"
zentrel_sim "$WORK/sim"
zentrel_station_ini "$WORK/station.ini" "$SIM_PORT"

# The first controller creates the status channel before the tool starts.
"$BUILD/bin/zentrel-ctl" -r=1 start --timeout=300 >"$WORK/run1.out" 2>&1 &
ctl=$!
sleep 0.3
(cd "$WORK/run" && ZENTREL_HOME="$WORK/home" exec "$BUILD/bin/zentrel-cli" -r=1 -s \
    -c="$WORK/station.ini" >"$WORK/cli.out" 2>"$WORK/cli.err") &
CLI=$!
ZENTREL_PIDS+=("$CLI")

sample() { # run rss_kib fds threads
    local rss fds threads
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$CLI/status")
    fds=$(find "/proc/$CLI/fd" -mindepth 1 -maxdepth 1 | wc -l)
    threads=$(find "/proc/$CLI/task" -mindepth 1 -maxdepth 1 | wc -l)
    echo "$1 $rss $fds $threads"
}

failures=0
start=$(date +%s.%N)
for run in $(seq 1 "$N"); do
    if [ "$run" -gt 1 ]; then
        "$BUILD/bin/zentrel-ctl" -r=1 start --timeout=300 >"$WORK/run$run.out" 2>&1 &
        ctl=$!
    fi
    wait "$ctl" || true
    if ! grep -q '^finished' "$WORK/run$run.out" ||
        ! grep -q 'Program operation completed' "$WORK/run$run.out"; then
        failures=$((failures + 1))
        echo "run $run did not succeed:" >&2
        tail -5 "$WORK/run$run.out" >&2
    fi
    kill -0 "$CLI" 2>/dev/null || { echo "the tool ended during run $run" >&2; exit 1; }
    sample "$run" >>"$WORK/samples"
    rm -f "$WORK/run$run.out"
done
end=$(date +%s.%N)
"$BUILD/bin/zentrel-ctl" -r=1 quit >/dev/null 2>&1 || true
cli_status=0
wait "$CLI" || cli_status=$?

awk -v settle="$SETTLE" -v n="$N" -v f="$failures" -v s="$start" -v e="$end" -v cs="$cli_status" '
    NR == 1 { fd1 = $3; th1 = $4 }
    $1 == settle || (NR == 1 && settle >= n) { base = $2 }
    { if ($2 > peak) peak = $2; last = $2; lfd = $3; lth = $4; if ($3 > mfd) mfd = $3; if ($4 > mth) mth = $4 }
    END {
        grow = last - base; limit = base / 10; if (limit < 4096) limit = 4096
        printf "runs %d, failed %d, %.1f s (%.2f s a run), tool exit status after quit %d\n", n, f, e - s, (e - s) / n, cs
        printf "RSS KiB: after run %d %d, last %d, peak %d, growth %d (limit %d)\n", settle, base, last, peak, grow, limit
        printf "fds: after run 1 %d, last %d, max %d; threads: after run 1 %d, last %d, max %d\n", fd1, lfd, mfd, th1, lth, mth
        bad = f > 0 || cs != 0 || grow > limit || lfd > fd1 || lth > th1
        print bad ? "SOAK FAILED" : "soak ok"
        exit bad
    }' "$WORK/samples"
