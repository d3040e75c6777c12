#!/usr/bin/env bash
# Builds the Debian package vantrel_<version>_<arch>.deb from a Release
# build with Debian's hardening flags, and prints its path.
#
#   scripts/build-package.sh [BUILD_FOLDER]    (default: build/package)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" dpkg-dev
BUILD="${1:-$ROOT/build/package}"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
    -DVANTREL_INSTALL_DIR=lib/cgi-bin/vantrel \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
rm -f "$BUILD"/vantrel_*.deb
(cd "$BUILD" && cpack >/dev/null)
ls "$BUILD"/vantrel_*.deb
