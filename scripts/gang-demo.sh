#!/usr/bin/env bash
# Gang programming with simulated devices: starts four zentrel-devsim on free
# loopback TCP ports and programs all four at once with zentrel-gang and the demo
# installation, then prints the verdict table. Extra arguments go to zentrel-gang
# (for example --json, --rounds=3 or --report=report.json). STATIONS=N changes the
# number of devices. The exit status is zentrel-gang's.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
STATIONS=${STATIONS:-4}

scripts/setup.sh
if [ ! -x "$BUILD_DIR/bin/zentrel-gang" ] || [ ! -x "$BUILD_DIR/bin/zentrel-cli" ] ||
    [ ! -x "$BUILD_DIR/bin/zentrel-devsim" ] || [ ! -f "$BUILD_DIR/demo/Product.ini" ]; then
    BUILD_DIR=$BUILD_DIR scripts/build.sh
fi
BUILD=$(cd "$BUILD_DIR" && pwd)

# Never anything but loopback, whatever the settings say.
export ZENTREL_LOOPBACK_ONLY=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-gang-demo.XXXXXX")
SIM_PIDS=()
cleanup() {
    for p in "${SIM_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${SIM_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' TERM

# A copy of the installation: the stations write its settings file on exit.
cp -r "$BUILD/demo" "$WORK/home"
mkdir "$WORK/run"

for i in $(seq 1 "$STATIONS"); do
    "$BUILD/bin/zentrel-devsim" --tcp 0 --profile "$WORK/home/DemoDevice.ini" \
        >"$WORK/devsim$i.out" 2>"$WORK/devsim$i.err" &
    SIM_PIDS+=($!)
done
ARGS=()
for i in $(seq 1 "$STATIONS"); do
    PORT=""
    for _ in $(seq 1 100); do
        PORT=$(awk '$1 == "LISTENING" && $2 == "tcp" { print $4; exit }' "$WORK/devsim$i.out")
        [ -n "$PORT" ] && break
        sleep 0.1
    done
    if [ -z "$PORT" ]; then
        echo "gang-demo: simulator $i did not start:" >&2
        cat "$WORK/devsim$i.err" >&2
        exit 1
    fi
    echo "gang-demo: station bench$i: simulated device on 127.0.0.1:$PORT"
    ARGS+=("bench$i=tcp:127.0.0.1:$PORT")
done

# Ctrl-C goes to zentrel-gang (same process group), which stops its stations; the
# script only waits for it.
trap '' INT
set +e
(cd "$WORK/run" && exec "$BUILD/bin/zentrel-gang" --home="$WORK/home" --timeout=300 \
    "$@" "${ARGS[@]}")
STATUS=$?
set -e
echo "gang-demo: zentrel-gang ended with status $STATUS"
exit $STATUS
