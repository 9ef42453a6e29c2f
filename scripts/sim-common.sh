# shellcheck shell=bash
# Sourced by the demo and benchmark scripts (after they cd to the source tree and
# set BUILD): a scratch folder that goes at exit together with every process the
# script started, and simulated devices on free loopback TCP ports.

ZENTREL_PIDS=()

# zentrel_need FILE...: the files below $BUILD the script needs.
zentrel_need() {
    local f
    for f in "$@"; do
        [ -e "$BUILD/$f" ] || { echo "missing $BUILD/$f: build first (scripts/build.sh)" >&2; exit 2; }
    done
}

# zentrel_scratch NAME: makes $WORK; at exit (Ctrl-C included) the processes in
# ZENTREL_PIDS are ended and $WORK is removed.
zentrel_scratch() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-$1.XXXXXX")
    trap zentrel_cleanup EXIT
    trap 'exit 130' INT TERM
}

zentrel_cleanup() {
    zentrel_stop_all
    rm -rf "$WORK"
}

# zentrel_stop_all: ends the processes started so far (between measurements).
zentrel_stop_all() {
    local p
    for p in "${ZENTREL_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${ZENTREL_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    ZENTREL_PIDS=()
}

# zentrel_sim PREFIX [zentrel-devsim options]: starts a simulated device listening on
# a free loopback TCP port, its output in PREFIX.out and PREFIX.err, and sets SIM_PORT.
# Call it directly (not in $(...)) so that the simulator is ended at exit.
zentrel_sim() {
    local prefix=$1 pid
    shift
    "$BUILD/bin/zentrel-devsim" --tcp 0 --bind 127.0.0.1 "$@" >"$prefix.out" 2>"$prefix.err" &
    pid=$!
    ZENTREL_PIDS+=("$pid")
    SIM_PORT=""
    for _ in $(seq 1 100); do
        SIM_PORT=$(awk '$1 == "LISTENING" && $2 == "tcp" { print $4; exit }' "$prefix.out")
        [ -n "$SIM_PORT" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the device simulator did not start ($prefix.err):" >&2
    cat "$prefix.err" >&2
    exit 1
}

# zentrel_station_ini FILE PORT: settings of a station whose device is the simulator.
zentrel_station_ini() {
    printf '[Config]\r\nCOMPort=COM1\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\nLocalPort=0\r\n' \
        "$2" >"$1"
}
