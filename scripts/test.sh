#!/usr/bin/env bash
# Runs every test: the unit, exchange and whole-page tests of the POSIX
# build, the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each further suite of scripts/test-*.sh.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}"

export VANTREL_TEST_OUT="$ROOT/build/test"
failed=()

echo "== POSIX build"
configure_and_build "$VANTREL_TEST_OUT/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$VANTREL_TEST_OUT/posix" && ctest -j"$(nproc)" --output-on-failure) || failed+=(posix)

echo "== POSIX build with AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build "$VANTREL_TEST_OUT/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
(cd "$VANTREL_TEST_OUT/sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j"$(nproc)" --output-on-failure) || failed+=(sanitize)

# Each further suite, scripts/test-SUITE.sh, builds what it needs (reusing
# the builds above) and exits non-zero on any failure. These run first, in
# this order, then any other in the order of their names. A suite script
# that cannot be run is a failure.
suites=(windows web cache package analysis fuzz)
for script in "$ROOT"/scripts/test-*.sh; do
    suite="$(basename "$script" .sh)"
    suite="${suite#test-}"
    [[ " ${suites[*]} " == *" $suite "* ]] || suites+=("$suite")
done
for suite in "${suites[@]}"; do
    script="$ROOT/scripts/test-$suite.sh"
    [ -e "$script" ] || continue
    echo "== $suite"
    if [ ! -x "$script" ]; then
        echo "FAIL $suite: $script is not executable (chmod +x it)" >&2
        failed+=("$suite (not executable)")
        continue
    fi
    "$script" || failed+=("$suite")
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "failed suites: ${failed[*]}"
    exit 1
fi
echo "all suites passed"
