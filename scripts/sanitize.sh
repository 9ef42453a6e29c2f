#!/usr/bin/env bash
# Builds and runs the tests under sanitizers, each in its own build folder:
#   build-asan: the whole test suite with AddressSanitizer + UndefinedBehaviorSanitizer;
#   build-tsan: the standard C++ tests (formats, engines, sequencer, which include the
#               threaded sequencer and buffer tests) with ThreadSanitizer. Qt is not
#               instrumented, so tests that link Qt stay out of this pass.
# Fails on any report. Usage: scripts/sanitize.sh [asan|tsan]... (default both).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
passes=("$@")
[ ${#passes[@]} -eq 0 ] && passes=(asan tsan)
export ZENTREL_LOOPBACK_ONLY=1
# A report ends the test with a failure status; leaks are reports too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
jobs=$(nproc)
root=$PWD

# clang: GCC 12 gives false -Wrestrict/-Warray-bounds warnings (errors here) on
# standard-library code once sanitizers are on.
configure() { # dir sanitizers
    if [ ! -f "$1/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTREL_SANITIZE="$2" \
            -DZENTREL_BUILD_GUI=OFF -DZENTREL_BUILD_BENCH=OFF
    fi
}

for pass in "${passes[@]}"; do
    case $pass in
    asan)
        echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole test suite"
        configure build-asan address,undefined
        cmake --build build-asan -j"$jobs"
        ctest --test-dir build-asan --output-on-failure -j"$jobs"
        ;;
    tsan)
        echo "== ThreadSanitizer: standard C++ tests"
        configure build-tsan thread
        mapfile -t targets < <(ninja -C build-tsan -t targets all |
            sed -n 's/^\(\(formats\|engines\|sequencer\)_test_[A-Za-z0-9_]*\): phony$/\1/p' | sort -u)
        [ ${#targets[@]} -gt 0 ] || { echo "no standard C++ tests found"; exit 1; }
        cmake --build build-tsan -j"$jobs" --target "${targets[@]}"
        # Each program runs in its own scratch folder (they write trace and list files).
        failed=()
        for t in "${targets[@]}"; do
            work=$(mktemp -d)
            if ! (cd "$work" && "$root/build-tsan/bin/$t" --gtest_brief=1 >"$work/log" 2>&1); then
                echo "!! $t"; tail -60 "$work/log"; failed+=("$t")
            else
                echo "ok $t"
            fi
            rm -rf "$work"
        done
        if [ ${#failed[@]} -gt 0 ]; then
            echo "ThreadSanitizer pass failed: ${failed[*]}"; exit 1
        fi
        ;;
    *) echo "usage: $0 [asan|tsan]..."; exit 3 ;;
    esac
done
