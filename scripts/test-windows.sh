#!/usr/bin/env bash
# The Windows build: cross-built with MinGW-w64, its imports checked, then
# the whole-page tests and the fault tests of the POSIX build run on
# vantrel.exe under Wine, against the stand-in game server on loopback,
# every page compared byte for byte in its Windows form (CR LF line ends,
# version text, footer). Cases that Wine cannot show skip with their reason.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64 wine wine64

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
POSIX="$OUT/posix"
WINDOWS="$OUT/windows"

# The tests themselves, the stand-in and without-inet-sockets are programs
# of the POSIX build.
if [ -z "${VANTREL_IN_PRIVATE_NETWORK:-}" ]; then
    if [ ! -x "$POSIX/tests/page_tests" ] || [ ! -x "$POSIX/tests/fault_tests" ] ||
       [ ! -x "$POSIX/tests/kept_tests" ] ||
       [ ! -x "$POSIX/tests/without-inet-sockets" ] || [ ! -x "$POSIX/tests/in-private-network" ]; then
        configure_and_build "$POSIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi

    echo "cross-building vantrel.exe"
    configure_and_build "$WINDOWS" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release
    # The build's platform code with WSAIoctl answered by the probe itself.
    x86_64-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -Wshadow -I"$ROOT" \
        "$ROOT/tests/support/udp_connreset_probe.cpp" "$ROOT/platform/winsock_version.cpp" \
        "$WINDOWS/libvantrel_core.a" -lws2_32 -static -o "$WINDOWS/udp-connreset-probe.exe"

    # The program loads nothing beyond what every Windows system has.
    for exe in vantrel.exe vantrel-network-fails.exe; do
        headers="$(x86_64-w64-mingw32-objdump -p "$WINDOWS/$exe")"
        imports="$(awk '/DLL Name:/ {print $3}' <<<"$headers" | LC_ALL=C sort | tr '\n' ' ')"
        echo "$exe imports: $imports"
        if [ "$imports" != "ADVAPI32.dll KERNEL32.dll WS2_32.dll msvcrt.dll " ]; then
            echo "$exe: unexpected imports" >&2
            exit 1
        fi
        grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" \
            || { echo "$exe: not a console program" >&2; exit 1; }
    done

    # The rest again, in the private network.
    if why="$("$POSIX/tests/in-private-network" true 2>&1)"; then
        VANTREL_IN_PRIVATE_NETWORK=1 exec "$POSIX/tests/in-private-network" "$0" "$@"
    fi
    if [ "${CI:-}" = true ]; then
        echo "no private network for Wine and the tests: $why" >&2
        exit 1
    fi
    echo "no private network ($why): the tests that need one skip" >&2
fi

# Wine, headless, with prefixes of its own in the build tree. A second
# prefix, whose server cannot create AF_INET sockets (Wine makes a program's
# sockets in its server), lets the tests deny vantrel.exe its socket.
[ -z "${VANTREL_IN_PRIVATE_NETWORK:-}" ] || echo "in a private network with only loopback up"
export WINEPREFIX="$WINDOWS/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
SOCKETLESS="$WINDOWS/wineprefix-socketless"
unset DISPLAY WAYLAND_DISPLAY
prefixes=("$SOCKETLESS")

# Wine's server keeps its socket in a folder under TMPDIR, which it leaves
# behind: a folder of this run's own (short, for the socket's path), removed
# at the end.
export TMPDIR
TMPDIR="$(mktemp -d /tmp/vantrel-wine.XXXXXX)"

stop_wine() {
    local prefix
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
        WINEPREFIX="$prefix" timeout 20 wineserver -w </dev/null >/dev/null 2>&1 || true
    done
}
trap 'stop_wine; rm -rf "$TMPDIR"' EXIT

# Every handle on /dev/null: Wine's helper processes outlive the command
# that starts them and would hold a test's captured output open.
quiet() { "$@" </dev/null >/dev/null 2>&1; }
start=$SECONDS
prefixes+=("$WINEPREFIX")
stop_wine   # left over from a run that was cut short
quiet timeout 180 wineboot --init || { echo "wineboot --init failed" >&2; exit 1; }
# The server writes the registry out when it ends; copy only after that.
quiet timeout 30 wineserver -w || { echo "wineserver did not end" >&2; exit 1; }
rm -rf "$SOCKETLESS"
mkdir -p "$SOCKETLESS"
cp -al "$WINEPREFIX/drive_c" "$SOCKETLESS/drive_c"
cp -a "$WINEPREFIX/dosdevices" "$WINEPREFIX"/*.reg "$WINEPREFIX/.update-timestamp" "$SOCKETLESS/"
quiet wineserver -p60
WINEPREFIX="$SOCKETLESS" quiet "$POSIX/tests/without-inet-sockets" wineserver -p60
# Starts the helper processes of each prefix now, away from the tests.
for prefix in "${prefixes[@]}"; do
    WINEPREFIX="$prefix" quiet timeout 60 wineboot || { echo "wineboot failed in $prefix" >&2; exit 1; }
done
echo "wine ready after $((SECONDS - start)) s"

status=0
for tests in page_tests fault_tests kept_tests; do
    start=$SECONDS
    VANTREL_BINARY="$WINDOWS/vantrel.exe" VANTREL_RUNNER=wine VANTREL_TARGET=windows \
    VANTREL_SOCKETLESS_WINEPREFIX="$SOCKETLESS" \
        timeout 600 "$POSIX/tests/$tests" --gtest_brief=1 </dev/null || status=1
    echo "$tests under Wine: $((SECONDS - start)) s"
done

# Wine takes SIO_UDP_CONNRESET without acting on it, so no exchange shows
# whether the socket keeps Winsock's ICMP reports on (a refused port); the
# probe, built from the same platform code, sees what the socket is asked for.
if probe="$(timeout 30 wine "$WINDOWS/udp-connreset-probe.exe" </dev/null 2>/dev/null)"; then
    echo "vantrel.exe's socket: $probe"
else
    echo "vantrel.exe's socket has its ICMP reports off: $probe" >&2
    status=1
fi
exit $status
