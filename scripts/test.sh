#!/usr/bin/env bash
# Runs every test: the unit, exchange and whole-page tests of the POSIX
# build, the same under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each further suite of scripts/test-*.sh.
#
#   scripts/test.sh              every suite
#   scripts/test.sh web docs     only the suites named (posix, sanitize, or
#                                the SUITE of a scripts/test-SUITE.sh)
#
# Each suite's output (installs, builds, its checks) goes to its own log in
# build/test/logs/; the terminal gets one line per suite, and for a suite
# that failed its failing checks and the log to read, then one closing line.
# Runs as root or as a user: missing Debian packages are installed with
# apt-get, through sudo for a user (see need_packages in scripts/lib.sh).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# A user's PATH on Debian leaves out the sbin folders, where lighttpd,
# nginx, apache2 and fcgiwrap lie.
export PATH="$PATH:/usr/sbin:/sbin"
export VANTREL_TEST_OUT="$ROOT/build/test"
LOGS="$VANTREL_TEST_OUT/logs"
mkdir -p "$LOGS"
export VANTREL_APT_LOG="$LOGS/apt.log"

# The further suites run after the two builds, these first and in this
# order, then any other in the order of their names.
suites=(posix sanitize windows web cache package analysis fuzz)
for script in "$ROOT"/scripts/test-*.sh; do
    suite="$(basename "$script" .sh)"
    suite="${suite#test-}"
    [[ " ${suites[*]} " == *" $suite "* ]] || suites+=("$suite")
done
if [ $# -gt 0 ]; then
    named=()
    for suite in "$@"; do
        [[ " ${suites[*]} " == *" $suite "* ]] ||
            { echo "no suite $suite; the suites are: ${suites[*]}" >&2; exit 2; }
        # A suite named twice runs once.
        [[ " ${named[*]} " == *" $suite "* ]] || named+=("$suite")
    done
    suites=("${named[@]}")
fi

# The suites run in subshells whose failures are tested, where set -e does
# not hold: each step is chained.
run_posix() {
    configure_and_build "$VANTREL_TEST_OUT/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cd "$VANTREL_TEST_OUT/posix" && ctest -j"$(nproc)" --output-on-failure
}

run_sanitize() {
    configure_and_build "$VANTREL_TEST_OUT/sanitize" -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON &&
    cd "$VANTREL_TEST_OUT/sanitize" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest -j"$(nproc)" --output-on-failure
}

# run_script SUITE: scripts/test-SUITE.sh, which builds what it needs
# (reusing the builds above) and exits non-zero on any failure. A suite
# script that cannot be run is a failure.
run_script() {
    local script="$ROOT/scripts/test-$1.sh"
    [ -x "$script" ] || { echo "FAIL $1: $script is not executable (chmod +x it)"; return 1; }
    "$script"
}

# count_results LOG: prints "PASSED FAILED SKIPPED" for a suite's log. A
# ctest run is counted by its own summary; anything else by its check lines
# ("ok   ", "FAIL ", "skip ") and the lines of GoogleTest programs that it
# ran itself: their closing counts, and each failed test's own line (its
# time in ms), which --gtest_brief=1 prints without the closing count.
# Prints "- - -" when the log has none of these.
count_results() {
    awk '
        /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
            ctest = 1; ctest_failed += $4; ctest_total += $NF }
        /^[ \t]*[0-9]+ - .* \(Skipped\)$/ { ctest_skipped++ }
        /^ok   / { passed++ }
        /^FAIL / { failed++ }
        /^skip / { skipped++ }
        /^\[  PASSED  \] [0-9]+ tests?/ { passed += $4; seen = 1 }
        /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { failed++ }
        /^\[  SKIPPED \] [0-9]+ tests?[,.]/ { skipped += $4 }
        END {
            if (ctest) {
                print ctest_total - ctest_failed - ctest_skipped, ctest_failed, ctest_skipped
            } else if (passed + failed + skipped + seen > 0) {
                print passed + 0, failed + 0, skipped + 0
            } else {
                print "- - -"
            }
        }' "$1"
}

# show_failures LOG: what failed in a red suite: ctest's list of failed
# tests, the FAIL lines with their details, or else the log's lines that
# name an error, or else its last lines.
show_failures() {
    local log="$1" shown
    shown="$(awk '
        /^The following tests FAILED:/ { listing = 1; print; next }
        listing && /^[ \t]+[0-9]+ - / { print; next }
        { listing = 0 }
        /^FAIL / { detail = 1; print; next }
        detail && /^       / { print; next }
        { detail = 0 }
        /^\[  FAILED  \] [A-Za-z]/ { print }' "$log")"
    [ -n "$shown" ] || shown="$(grep -m 12 -E 'FAIL|ERROR|FINDING|broken|[Ee]rror:' "$log")" || true
    [ -n "$shown" ] || shown="$(tail -n 15 "$log")"
    printf '%s\n' "$shown" | head -n 40 | sed 's/^/    /'
}

need_packages "${BUILD_PACKAGES[@]}"

failed=()
for suite in "${suites[@]}"; do
    log="$LOGS/$suite.log"
    printf '%-10s ' "$suite"
    started=$SECONDS
    status=0
    case "$suite" in
        posix) (run_posix) >"$log" 2>&1 || status=$? ;;
        sanitize) (run_sanitize) >"$log" 2>&1 || status=$? ;;
        *) (run_script "$suite") >"$log" 2>&1 </dev/null || status=$? ;;
    esac
    took=$((SECONDS - started))
    read -r passed failed_count skipped < <(count_results "$log")
    if [ "$status" -eq 0 ]; then outcome=ok; else outcome=FAILED; failed+=("$suite"); fi
    # A suite that failed where no test says so (a build, a crash, a
    # script's own exit) counts as one failure, never as "0 failed".
    if [ "$status" -ne 0 ] && { [ "$failed_count" = 0 ] || [ "$failed_count" = - ]; }; then
        failed_count=1
    fi
    printf '%-6s %4s passed, %s failed, %s skipped, %d s\n' \
        "$outcome" "$passed" "$failed_count" "$skipped" "$took"
    if [ "$status" -ne 0 ]; then
        show_failures "$log"
        echo "    log: ${log#"$ROOT"/}"
    fi
done

echo
if [ ${#failed[@]} -gt 0 ]; then
    echo "${#failed[@]} of ${#suites[@]} suites failed: ${failed[*]} (their logs are named above)"
    if [ "${CI:-}" = true ]; then
        # CI keeps only what is printed: the whole log of each failed suite.
        for suite in "${failed[@]}"; do
            echo "===== $LOGS/$suite.log"
            cat "$LOGS/$suite.log"
        done
    fi
    exit 1
fi
echo "all ${#suites[@]} suites passed"
