#!/usr/bin/env bash
# Builds the Debian package vantrel_<version>_<arch>.deb from a Release
# build with Debian's flags (their -O2, not CMake's -O3 of a Release build,
# and their hardening), and prints its path. The program goes to
# /usr/lib/vantrel, reads the site's list from /etc/vantrel/servers and
# keeps the game servers' answers in /var/cache/vantrel for 5 seconds.
#
#   scripts/build-package.sh [BUILD_FOLDER [CMAKE_OPTIONS...]]
#                                              (default: build/package)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" dpkg-dev
BUILD="${1:-$ROOT/build/package}"
shift || true

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
    -DVANTREL_INSTALL_DIR=lib/vantrel -DVANTREL_BUILTIN_SERVERS=localhost:2302 \
    -DVANTREL_SERVERS_FILE=/etc/vantrel/servers -DVANTREL_PACKAGE_VERSION= \
    -DVANTREL_ANSWERS_DIR=/var/cache/vantrel -DVANTREL_FRESH_SECONDS=5 \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@"
rm -f "$BUILD"/vantrel_*.deb
(cd "$BUILD" && cpack >/dev/null)
ls "$BUILD"/vantrel_*.deb
