#!/usr/bin/env bash
# A programming run against the simulated device: starts zentrel-devsim on a free
# loopback TCP port and programs it with zentrel-cli and the demo installation.
# Extra arguments go to zentrel-cli (for example --json or --verbose). The exit
# status is zentrel-cli's. Standard output carries only zentrel-cli's output (so
# --json gives clean JSON lines); the script's own lines go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}

scripts/setup.sh >&2
if [ ! -x "$BUILD_DIR/bin/zentrel-cli" ] || [ ! -x "$BUILD_DIR/bin/zentrel-devsim" ] ||
    [ ! -f "$BUILD_DIR/demo/Product.ini" ]; then
    BUILD_DIR=$BUILD_DIR scripts/build.sh >&2
fi
BUILD=$(cd "$BUILD_DIR" && pwd)

# Never anything but loopback, whatever the settings say.
export ZENTREL_LOOPBACK_ONLY=1

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-demo.XXXXXX")
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A copy of the installation: the tool writes its settings file there on exit.
cp -r "$BUILD/demo" "$WORK/home"
mkdir "$WORK/run"

SIM_ARGS=(--tcp 0)
if [ -f "$WORK/home/DemoDevice.ini" ]; then
    SIM_ARGS+=(--profile "$WORK/home/DemoDevice.ini")
fi
"$BUILD/bin/zentrel-devsim" "${SIM_ARGS[@]}" >"$WORK/devsim.out" 2>"$WORK/devsim.err" &
SIM_PID=$!

PORT=""
for _ in $(seq 1 100); do
    PORT=$(awk '$1 == "LISTENING" && $2 == "tcp" { print $4; exit }' "$WORK/devsim.out")
    [ -n "$PORT" ] && break
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$PORT" ]; then
    echo "demo: the device simulator did not start:" >&2
    cat "$WORK/devsim.err" >&2
    exit 1
fi
echo "demo: simulated device listening on 127.0.0.1:$PORT" >&2

cat >"$WORK/demo.ini" <<INI
[Config]
COMPort=COM1
ConType=3
RemoteIP=127.0.0.1
RemotePort=$PORT
LocalPort=0
INI

set +e
(cd "$WORK/run" && ZENTREL_HOME="$WORK/home" "$BUILD/bin/zentrel-cli" -c="$WORK/demo.ini" \
    --timeout=300 "$@")
STATUS=$?
set -e
echo "demo: zentrel-cli ended with status $STATUS" >&2
exit $STATUS
