#!/usr/bin/env bash
# CI check of the installable product: builds the Debian package (scripts/package.sh),
# checks it with lintian, installs it, programs the simulated device with the
# INSTALLED programs on loopback (zentrel-cli, then the desktop program offscreen in
# remote mode driven by zentrel-ctl), finds the manual page, removes the package and
# checks that none of its files is left. Installs into this machine: CI only.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${PACKAGE_DIR:-out}
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export ZENTREL_LOOPBACK_ONLY=1

started=$SECONDS
phase_start=$SECONDS
phase() { # name: prints the time the previous phase took
    echo "package-ci: ${1} ($((SECONDS - phase_start)) s)"
    phase_start=$SECONDS
}

if dpkg-query -W -f='${Status}' zentrel 2>/dev/null | grep -q "install ok installed"; then
    echo "package-ci: a zentrel package is installed already; remove it first" >&2
    exit 1
fi

rm -f "$OUT"/zentrel_*.deb "$OUT"/zentrel-*-Linux.tar.gz
scripts/package.sh
DEB=$(ls "$OUT"/zentrel_*.deb)
phase "package built: $DEB"

# Errors fail; warnings are printed (the kept ones are overridden with a reason).
lintian --fail-on error --info "$DEB"
phase "lintian passed"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-package-ci.XXXXXX")
SIM_PID=""
GUI_PID=""
INSTALLED=0
stop_pid() {
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop_pid "$GUI_PID"
    stop_pid "$SIM_PID"
    if [ "$INSTALLED" = 1 ]; then
        $SUDO dpkg --purge zentrel >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

$SUDO dpkg -i "$DEB" || $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q
INSTALLED=1
dpkg-query -W -f='${Status}\n' zentrel | grep -q "install ok installed"
dpkg -L zentrel | sort >"$WORK/files"
phase "installed"

# A copy of the installed demo: the tool writes its settings file into its installation.
cp -r /usr/share/zentrel/demo "$WORK/home"
mkdir "$WORK/run" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_RUNTIME_DIR=$WORK/runtime

start_sim() { # starts the installed simulator; sets SIM_PID and PORT
    /usr/bin/zentrel-devsim --tcp 0 --profile "$WORK/home/DemoDevice.ini" \
        >"$WORK/devsim.out" 2>"$WORK/devsim.err" &
    SIM_PID=$!
    PORT=""
    for _ in $(seq 1 100); do
        PORT=$(awk '$1 == "LISTENING" && $2 == "tcp" { print $4; exit }' "$WORK/devsim.out")
        [ -n "$PORT" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$PORT" ]; then
        echo "package-ci: the installed simulator did not start:" >&2
        cat "$WORK/devsim.err" >&2
        exit 1
    fi
    printf '[Config]\r\nCOMPort=COM1\r\nConType=3\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\nLocalPort=0\r\n' \
        "$PORT" >"$WORK/home/Zentrel.ini"
}

start_sim
status=0
(cd "$WORK/run" && /usr/bin/zentrel-cli --home="$WORK/home" -x --timeout=300) \
    >"$WORK/cli.out" 2>&1 || status=$?
cat "$WORK/cli.out"
if [ "$status" -ne 0 ] || ! grep -q "Program operation completed" "$WORK/cli.out"; then
    echo "package-ci: the installed zentrel-cli ended with status $status" >&2
    exit 1
fi
stop_pid "$SIM_PID"
phase "installed zentrel-cli programmed the simulated device"

# The desktop program in remote mode, offscreen. The installed controller comes
# first (it creates the status channel the tool reports into), starts a run once the
# tool is there and follows it to its end; then it ends the program.
start_sim
INDEX=$((100 + RANDOM % 150))
/usr/bin/zentrel-ctl -r=$INDEX start --timeout=300 >"$WORK/ctl.out" 2>&1 &
CTL_PID=$!
for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/zentrel/ZentrelStatus$INDEX" ] && break
    sleep 0.1
done
(cd "$WORK/run" && QT_QPA_PLATFORM=offscreen exec /usr/bin/zentrel --home="$WORK/home" \
    -r=$INDEX -s) >"$WORK/gui.out" 2>&1 &
GUI_PID=$!
status=0
wait "$CTL_PID" || status=$?
cat "$WORK/ctl.out"
if [ "$status" -ne 0 ] || ! grep -q "Program operation completed" "$WORK/ctl.out"; then
    echo "package-ci: the run of the installed zentrel ended badly (zentrel-ctl status $status)" >&2
    cat "$WORK/gui.out" >&2
    exit 1
fi
/usr/bin/zentrel-ctl -r=$INDEX quit
status=0
wait "$GUI_PID" || status=$?
GUI_PID=""
if [ "$status" -ne 0 ]; then
    echo "package-ci: the installed zentrel ended with status $status" >&2
    cat "$WORK/gui.out" >&2
    exit 1
fi
stop_pid "$SIM_PID"
phase "installed zentrel ran a job in remote mode and quit"

page=$(man -w zentrel-cli) || {
    echo "package-ci: man -w zentrel-cli finds no page" >&2
    grep -rs "path-exclude.*man" /etc/dpkg/dpkg.cfg.d/ >&2 &&
        echo "package-ci: dpkg is told not to install manual pages here" >&2
    exit 1
}
echo "package-ci: manual page $page"
# Every program and its manual page is in the package.
for program in zentrel zentrel-cli zentrel-gang zentrel-gang-window zentrel-ctl zentrel-lst zentrel-devsim; do
    if ! version=$("/usr/bin/$program" --version) || ! man -w "$program" >/dev/null; then
        echo "package-ci: $program or its manual page is missing from the package" >&2
        exit 1
    fi
    echo "package-ci: $version"
done

$SUDO dpkg --purge zentrel
INSTALLED=0
left=()
while read -r f; do
    # Folders such as /usr/bin stay; every file of the package must be gone, and so
    # must the package's own folders.
    if [ -e "$f" ] && { [ ! -d "$f" ] || [[ $f == */zentrel || $f == */zentrel/* ]]; }; then
        left+=("$f")
    fi
done <"$WORK/files"
if [ ${#left[@]} -gt 0 ]; then
    echo "package-ci: left behind after removal: ${left[*]}" >&2
    exit 1
fi
phase "removed without a trace"
echo "package-ci: done in $((SECONDS - started)) s"
