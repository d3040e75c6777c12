#!/usr/bin/env bash
# The demo: builds vantrel, lays out a CGI folder, starts the stand-in game
# server on 127.0.0.1 with a lively team game, and prints the page that
# vantrel writes for it, run the way a web server runs it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}"
BUILD="$ROOT/build/demo"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release
CGI="$BUILD/cgi-bin"
rm -rf "$CGI"
cmake --install "$BUILD" --prefix "$CGI" >/dev/null

REPORT="$(mktemp)"
"$BUILD/standin/halo-standin" --scenario "$ROOT/standin/scenarios/team-game.txt" \
    --lifetime 30 >"$REPORT" &
STANDIN=$!
trap 'kill "$STANDIN" 2>/dev/null || true; wait "$STANDIN" 2>/dev/null || true; rm -f "$REPORT"' EXIT
for _ in $(seq 50); do grep -q '^listening' "$REPORT" && break; sleep 0.1; done
PORT="$(awk '/^listening/ {print $3}' "$REPORT")"

(cd "$CGI" && env -i QUERY_STRING="address=127.0.0.1&port=$PORT&refresh=10" ./vantrel)
