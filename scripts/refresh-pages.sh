#!/usr/bin/env bash
# Refreshes the expected pages of tests/pages/ after a deliberate change of
# what vantrel writes. Builds the POSIX build, runs its whole-page tests with
# VANTREL_ACTUAL_PAGES set, so that each keeps the page it made in a folder
# of this run (they still compare, and fail where a page changed), then
# writes each page that differs from its expected one back: a page kept as
# NAME.diff as a diff against the same base again, any other as NAME.html.
# Prints what changed, for review before a commit; a test run never writes
# these files. Refuses to run under CI, where the expected pages are what
# the program is held to.
#
#   scripts/refresh-pages.sh [CTEST_REGEX]     (default: every test)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

if [ -n "${CI:-}" ]; then
    echo "refresh-pages.sh does not run under CI: there the expected pages are compared, never made" >&2
    exit 1
fi
need_packages "${BUILD_PACKAGES[@]}"
BUILD="${VANTREL_TEST_OUT:-$ROOT/build/test}/posix"
PAGES="$ROOT/tests/pages"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo

ACTUAL="$(mktemp -d)"
trap 'rm -rf "$ACTUAL"' EXIT
chmod 777 "$ACTUAL"
LOG="$BUILD/refresh-pages.log"
(cd "$BUILD" && VANTREL_ACTUAL_PAGES="$ACTUAL" ctest -j"$(nproc)" ${1:+-R "$1"} >"$LOG" 2>&1) ||
    echo "(some tests failed, as they do where a page changed; their log: $LOG)"

# refresh PAGE: writes the page a test kept where it differs from the
# expected one.
changed=0
refresh() {
    local page="$1" name base fresh target
    name="$(basename "$page" .html)"
    if [ -f "$PAGES/$name.diff" ]; then
        base="$(sed -n '1s/^--- \([^[:space:]]*\).*/\1/p' "$PAGES/$name.diff")"
        fresh="$ACTUAL/$name.diff"
        diff -U1 --label "$base" --label "$name.html" "$PAGES/$base" "$page" >"$fresh" || true
        target="$PAGES/$name.diff"
    else
        fresh="$page"
        target="$PAGES/$name.html"
    fi
    cmp -s "$fresh" "$target" && return 0
    cp "$fresh" "$target"
    echo "refreshed ${target#"$ROOT"/}"
    changed=1
}
# Whole pages first, so that a diff is made against its base as refreshed.
for kind in html diff; do
    for page in "$ACTUAL"/*.html; do
        [ -e "$page" ] || continue
        if [ -f "$PAGES/$(basename "$page" .html).diff" ]; then kept=diff; else kept=html; fi
        if [ "$kept" = "$kind" ]; then refresh "$page"; fi
    done
done
[ "$changed" -eq 1 ] || echo "every expected page is as the program writes it"
