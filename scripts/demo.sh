#!/usr/bin/env bash
# The demo: builds vantrel, lays out a CGI folder by the install step, starts
# the stand-in game server with a lively team game and lighttpd in front of
# vantrel, both on 127.0.0.1, prints the address to open, fetches it once to
# show that it answers, and runs until interrupted.
#
#   scripts/demo.sh [--for SECONDS] [--port PORT] [--screenshot FILE]
#
#   --for SECONDS      stop by itself after that many seconds (0: right after
#                      the first fetch)
#   --port PORT        lighttpd's port; without it 8080, or a free port when
#                      8080 is taken
#   --screenshot FILE  also load the page in headless chromium, check it and
#                      save a picture of it (installs chromium and npm's
#                      playwright-core into build/)
#
# Either way both servers are stopped by their pids and nothing is left
# running. Runs as root or as a user: missing Debian packages are installed
# with apt-get, through sudo for a user.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"
# A user's PATH on Debian leaves out the sbin folders, where lighttpd lies.
export PATH="$PATH:/usr/sbin:/sbin"

run_for=""
port=""
screenshot=""
while [ $# -gt 0 ]; do
    case "$1" in
        --for) run_for="${2:?--for needs a number of seconds}"; shift 2 ;;
        --port) port="${2:?--port needs a port}"; shift 2 ;;
        --screenshot) screenshot="$(realpath -m "${2:?--screenshot needs a file}")"; shift 2 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
    esac
done
case "$run_for" in ''|[0-9]*) ;; *) echo "--for needs a number of seconds" >&2; exit 2 ;; esac

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
BUILD="$ROOT/build/demo"
echo "building vantrel into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release
CGI="$BUILD/cgi-bin"
web_install_cgi "$BUILD" "$CGI"
[ -n "$screenshot" ] && web_browser_setup "$BUILD/browser"

RUN="$(mktemp -d /tmp/vantrel-demo.XXXXXX)"
stop_everything() {
    web_stop
    standin_stop >/dev/null
    rm -rf "$RUN"
}
trap stop_everything EXIT
trap 'echo; echo "interrupted: stopping lighttpd and the stand-in game server"; exit 0' INT
trap 'exit 143' TERM

SCENARIO="$ROOT/standin/scenarios/team-game.txt"
# The stand-in lives at most an hour; a longer demo starts it anew on the
# same port.
start_game_server() {
    standin_start "$RUN" "$BUILD/standin/halo-standin" --scenario "$SCENARIO" \
        --lifetime 3600 ${1:+--port "$1"}
}
start_game_server
echo "stand-in game server (pid $STANDIN_PID) on 127.0.0.1 port $STANDIN_PORT, playing $SCENARIO"

if [ -n "$port" ]; then
    web_start "$RUN/lighttpd" "$CGI" "$port" || exit 1
else
    started=0
    web_start "$RUN/lighttpd" "$CGI" 8080 2>"$RUN/start.err" || started=$?
    if [ "$started" -eq 2 ]; then
        echo "port 8080 on 127.0.0.1 is taken by another program: taking a free port instead"
        web_start "$RUN/lighttpd" "$CGI" || exit 1
    elif [ "$started" -ne 0 ]; then
        cat "$RUN/start.err" >&2
        exit 1
    fi
fi
echo "lighttpd (pid $WEB_PID) on 127.0.0.1 port $WEB_PORT, running $CGI/vantrel"

URL="$WEB_URL/vantrel?address=127.0.0.1&port=$STANDIN_PORT&refresh=10"
echo
echo "Open: $URL"
echo

# One fetch, to show that the whole road answers.
curl -s --max-time 10 -D "$RUN/headers" -o "$RUN/page" "$URL" || {
    echo "the page could not be fetched" >&2
    exit 1
}
tr -d '\r' <"$RUN/headers" | grep -iE '^(HTTP/|content-type:|server:)' | sed 's/^/  /'
grep -o '<title>.*</title>' "$RUN/page" | sed 's/^/  /'
for picture in $(grep -o 'src="[^"]*"' "$RUN/page" | sed 's/src="\.\/\(.*\)"/\1/'); do
    curl -s --max-time 5 -o /dev/null -w "  $picture: %{http_code} %{content_type}\n" \
        "$WEB_URL/$picture"
done
grep -A1 'Number of Players:' "$RUN/page" | sed -n 's/ *<td>\(.*\)<\/td>/  players: \1/p'

head -1 "$RUN/headers" | grep -q ' 200' || { echo "lighttpd did not answer 200" >&2; exit 1; }

if [ -n "$screenshot" ]; then
    echo
    web_browser_check "$BUILD/browser" "$URL" "$screenshot"
fi

echo
if [ -n "$run_for" ]; then
    echo "running for $run_for seconds"
    deadline=$((SECONDS + run_for))
else
    echo "running until interrupted (Ctrl-C)"
    deadline=""
fi
while [ -z "$deadline" ] || [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$WEB_PID" 2>/dev/null || { echo "lighttpd ended unexpectedly" >&2; exit 1; }
    if ! kill -0 "$STANDIN_PID" 2>/dev/null; then
        old_port="$STANDIN_PORT"
        standin_stop >/dev/null
        start_game_server "$old_port"
    fi
    sleep 1
done
echo "stopping lighttpd (pid $WEB_PID) and the stand-in game server (pid $STANDIN_PID)"
