#!/usr/bin/env bash
# Runs every test: the unit and whole-page tests of the POSIX build, then
# the same under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}"

OUT="$ROOT/build/test"
status=0

echo "== POSIX build"
configure_and_build "$OUT/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$OUT/posix" && ctest -j"$(nproc)" --output-on-failure) || status=1

echo "== POSIX build with AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build "$OUT/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
(cd "$OUT/sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j"$(nproc)" --output-on-failure) || status=1

exit $status
