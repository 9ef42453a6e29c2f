#!/usr/bin/env bash
# A programming run against the simulated device: starts zentrel-devsim on a free
# loopback TCP port and programs it with zentrel-cli and the demo installation.
# Extra arguments go to zentrel-cli (for example --json or --verbose). The exit
# status is zentrel-cli's. Standard output carries only zentrel-cli's output (so
# --json gives clean JSON lines); the script's own lines go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

scripts/setup.sh >&2
if [ ! -x "$BUILD_DIR/bin/zentrel-cli" ] || [ ! -x "$BUILD_DIR/bin/zentrel-devsim" ] ||
    [ ! -f "$BUILD_DIR/demo/Product.ini" ]; then
    BUILD_DIR=$BUILD_DIR scripts/build.sh >&2
fi
BUILD=$(cd "$BUILD_DIR" && pwd)

# Never anything but loopback, whatever the settings say.
export ZENTREL_LOOPBACK_ONLY=1

. scripts/sim-common.sh
zentrel_scratch demo

# A copy of the installation: a run changes nothing in the build tree.
cp -r "$BUILD/demo" "$WORK/home"
mkdir "$WORK/run"

zentrel_sim "$WORK/devsim" --profile "$WORK/home/DemoDevice.ini"
echo "demo: simulated device listening on 127.0.0.1:$SIM_PORT" >&2
zentrel_station_ini "$WORK/demo.ini" "$SIM_PORT"

set +e
(cd "$WORK/run" && ZENTREL_HOME="$WORK/home" "$BUILD/bin/zentrel-cli" -c="$WORK/demo.ini" \
    --timeout=300 "$@")
STATUS=$?
set -e
echo "demo: zentrel-cli ended with status $STATUS" >&2
exit $STATUS
