#!/usr/bin/env bash
# Builds the Debian package and the tarball of Zentrel into ${PACKAGE_DIR:-out}:
#   zentrel_<version>_<arch>.deb and zentrel-<version>-Linux.tar.gz.
# A build of its own (${PACKAGE_BUILD_DIR:-build-package}): optimised, with
# Debian's hardening flags, without tests and benchmarks. Extra arguments go to
# cmake when that build is configured.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD=${PACKAGE_BUILD_DIR:-build-package}
OUT=${PACKAGE_DIR:-out}

if [ ! -f "$BUILD/build.ninja" ]; then
    # The flags Debian packages are built with, with every hardening feature; the
    # debug information goes when CPack strips the programs.
    export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
    CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $CPPFLAGS" \
        CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS" \
        LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
        cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX=/usr -DZENTREL_BUILD_TESTS=OFF -DZENTREL_BUILD_BENCH=OFF "$@"
fi
cmake --build "$BUILD" -j"$(nproc)"
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
(cd "$BUILD" && cpack -B "$OUT/cpack" -G "DEB;TGZ")
# CPack keeps its staging folders below -B; only the two files are the result.
mv -f "$OUT"/cpack/zentrel_*.deb "$OUT"/cpack/zentrel-*-Linux.tar.gz "$OUT"/
rm -rf "$OUT/cpack"
ls -l "$OUT"/zentrel_*.deb "$OUT"/zentrel-*-Linux.tar.gz
