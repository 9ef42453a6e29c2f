#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} scripts/build.sh
export ZENTREL_LOOPBACK_ONLY=1
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
# In CI lint runs over the same build's compile database after the normal tests,
# then the sanitizer builds run, then the package is built, installed, tried and
# removed.
if [ "${ZENTREL_CI:-0}" = 1 ]; then
    BUILD_DIR=${BUILD_DIR:-build} LINT_JOBS=${LINT_JOBS:-$(nproc)} scripts/lint.sh
    scripts/sanitize.sh
    scripts/ci-package.sh
fi
