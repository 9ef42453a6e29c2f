#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for SECONDS (default 60) on a scratch copy of its seed corpus
# (fuzz/corpus/<target>/). FUZZ_PARALLEL=N runs N targets at a time (default 1).
# A finding is written to build-fuzz/findings/<target>/; keep each as a regression test
# (tests/regression/) once fixed. Exit status 1 when any target found a problem.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
PARALLEL=${FUZZ_PARALLEL:-1}
scripts/setup.sh
BUILD=build-fuzz
if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DZENTREL_BUILD_FUZZ=ON \
        -DZENTREL_SANITIZE=address,undefined -DZENTREL_BUILD_TESTS=OFF -DZENTREL_BUILD_GUI=OFF \
        -DZENTREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=$(sed -n 's/^zentrel_fuzzer(\([a-z_]*\) .*/fuzz_\1/p' fuzz/CMakeLists.txt)
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"$(nproc)" --target $targets

export ZENTREL_LOOPBACK_ONLY=1
root=$PWD
results=$(mktemp -d)
run_one() {
    local name=$1 corpus work
    corpus=$root/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    mkdir -p "$corpus" "$root/$BUILD/findings/$name"
    # A scratch copy of the corpus so the run does not grow the committed seeds; the
    # targets write their scratch files into the current folder.
    mkdir "$work/corpus"
    cp -r "$corpus"/. "$work/corpus"/ 2>/dev/null || true
    if (cd "$work" && "$root/$BUILD/bin/$name" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
            -artifact_prefix="$root/$BUILD/findings/$name/" -print_final_stats=1 corpus >log 2>&1); then
        { echo "== $name ${SECONDS_EACH}s: ok"
          grep -E 'stat::number_of_executed_units|cov:' "$work/log" | tail -2; } >"$results/$name"
    else
        { echo "!! $name found a problem:"; tail -40 "$work/log"; } >"$results/$name"
        touch "$results/failed"
    fi
    rm -rf "$work"
}
for name in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do sleep 1; done
    run_one "$name" &
done
wait
cat "$results"/fuzz_*
status=0
[ -e "$results/failed" ] && status=1
rm -rf "$results"
exit $status
