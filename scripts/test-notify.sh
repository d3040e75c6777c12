#!/usr/bin/env bash
# The alert commands of deploy/notify/ (installed by the package in
# /usr/share/vantrel/notify/), each against a service of the test's own on
# 127.0.0.1 (tests/notify_test.py): what each service's API takes, a
# hostile server name escaped, no secret on a command line, refusals,
# closed ports, silence and settings that cannot be used as one line each,
# mail through a stand-in for /usr/sbin/sendmail in a private mount
# namespace, and the real vantrel-record sending an outage again after a
# refusal.
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing); its own
# files go to $VANTREL_TEST_OUT/notify. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" python3 util-linux

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
BUILD="$OUT/posix"
WORK="$OUT/notify"
[ -x "$BUILD/record/vantrel-record" ] && [ -x "$BUILD/standin/halo-standin" ] ||
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
rm -rf "$WORK"
mkdir -p "$WORK"
python3 "$ROOT/tests/notify_test.py" "$ROOT/deploy/notify" "$WORK" \
    "$BUILD/record/vantrel-record" "$BUILD/standin/halo-standin"
