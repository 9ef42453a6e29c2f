#!/usr/bin/env bash
# Gang programming with simulated devices: starts four zentrel-devsim on free
# loopback TCP ports and programs all four at once with zentrel-gang and the demo
# installation, then prints the verdict table. Extra arguments go to zentrel-gang
# (for example --json, --rounds=3 or --report=report.json). STATIONS=N changes the
# number of devices. The exit status is zentrel-gang's. Standard output carries only
# zentrel-gang's output (so --json gives clean JSON lines); the script's own lines go
# to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
STATIONS=${STATIONS:-4}

scripts/setup.sh >&2
if [ ! -x "$BUILD_DIR/bin/zentrel-gang" ] || [ ! -x "$BUILD_DIR/bin/zentrel-cli" ] ||
    [ ! -x "$BUILD_DIR/bin/zentrel-devsim" ] || [ ! -f "$BUILD_DIR/demo/Product.ini" ]; then
    BUILD_DIR=$BUILD_DIR scripts/build.sh >&2
fi
BUILD=$(cd "$BUILD_DIR" && pwd)

# Never anything but loopback, whatever the settings say.
export ZENTREL_LOOPBACK_ONLY=1

. scripts/sim-common.sh
zentrel_scratch gang-demo

# A copy of the installation: a run changes nothing in the build tree.
cp -r "$BUILD/demo" "$WORK/home"
mkdir "$WORK/run"

ARGS=()
for i in $(seq 1 "$STATIONS"); do
    zentrel_sim "$WORK/devsim$i" --profile "$WORK/home/DemoDevice.ini"
    echo "gang-demo: station bench$i: simulated device on 127.0.0.1:$SIM_PORT" >&2
    ARGS+=("bench$i=tcp:127.0.0.1:$SIM_PORT")
done

# Ctrl-C goes to zentrel-gang (same process group), which stops its stations; the
# script only waits for it.
trap '' INT
set +e
(cd "$WORK/run" && exec "$BUILD/bin/zentrel-gang" --home="$WORK/home" --timeout=300 \
    "$@" "${ARGS[@]}")
STATUS=$?
set -e
echo "gang-demo: zentrel-gang ended with status $STATUS" >&2
exit $STATUS
