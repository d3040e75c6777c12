#!/usr/bin/env bash
# The demo: builds vantrel, lays out a CGI folder by the install step, starts
# the stand-in game server with a lively team game and a second one, fills
# the history with a simulated month of both (standin/history_month.cpp: a
# quiet night each day, busier evenings and weekends, regular players, the
# second down for three hours one day and for an hour yesterday), records
# them once with vantrel-record,
# starts lighttpd in front of vantrel, all on 127.0.0.1, prints the
# addresses to open, fetches them once to show that they answer, and runs
# until interrupted, recording once a minute.
#
#   scripts/demo.sh [--for SECONDS] [--port PORT] [--screenshot FILE]
#
#   --for SECONDS      stop by itself after that many seconds (0: right after
#                      the first fetch)
#   --port PORT        lighttpd's port; without it 8080, or a free port when
#                      8080 is taken
#   --screenshot FILE  also load the page in headless chromium, check it and
#                      save a picture of it, one of the overview in
#                      FILE-overview.png and one of the first server's
#                      history page in FILE-history.png (installs chromium
#                      and npm's playwright-core into build/)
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
SECOND_PID=""
stop_everything() {
    web_stop
    standin_stop >/dev/null
    [ -z "$SECOND_PID" ] || stop_pid "$SECOND_PID"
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
# A second stand-in, for the overview; its pid and port are kept apart
# from the first one's.
SECOND_SCENARIO="$ROOT/standin/scenarios/free-for-all.txt"
start_second_server() {
    local first_pid="$STANDIN_PID" first_port="$STANDIN_PORT" first_out="$STANDIN_OUT"
    standin_start "$RUN/second" "$BUILD/standin/halo-standin" --scenario "$SECOND_SCENARIO" \
        --lifetime 3600 ${1:+--port "$1"}
    SECOND_PID="$STANDIN_PID" SECOND_PORT="$STANDIN_PORT"
    STANDIN_PID="$first_pid" STANDIN_PORT="$first_port" STANDIN_OUT="$first_out"
}
start_second_server
start_game_server
echo "stand-in game server (pid $STANDIN_PID) on 127.0.0.1 port $STANDIN_PORT, playing $SCENARIO"
echo "a second one (pid $SECOND_PID) on port $SECOND_PORT, playing $SECOND_SCENARIO"
LIST="127.0.0.1:$STANDIN_PORT 127.0.0.1:$SECOND_PORT"

# The site's history: vantrel-record over a simulated day, a run every two
# minutes up to now, the first server empty through the night (16 to 10
# hours ago), the second down for an hour eight hours ago; the program
# folder's history/ leads to the pictures it wrote.
STATE="$RUN/state"
mkdir -p "$STATE"
record() { VANTREL_SERVERS="$LIST" VANTREL_STATE_DIR="$STATE" "$BUILD/record/vantrel-record" "$@" || [ $? -eq 1 ]; }
echo "filling the history with a simulated month of both (the second down for an hour yesterday)"
now=$(date +%s)
"$BUILD/standin/history-month" "$STATE/history.sqlite3" "$now" \
    "127.0.0.1:$STANDIN_PORT" "$(printf '\001\001\001\001\001\001\001\001Vantrel Test Server')" 16 \
    "127.0.0.1:$SECOND_PORT" "Vantrel Slayer Pit" 8
chmod 700 "$STATE"
VANTREL_NOW=$now record
ln -s "$STATE/history" "$CGI/history"
last_record=$SECONDS

# lighttpd gives the program the list and serves the pictures as SVG.
WEB_EXTRA_CONFIG="server.modules += (\"mod_setenv\")
setenv.add-environment = (\"VANTREL_SERVERS\" => \"$LIST\")
mimetype.assign += (\".svg\" => \"image/svg+xml\", \".html\" => \"application/xhtml+xml\")"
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
OVERVIEW_URL="$WEB_URL/vantrel?refresh=60&view=all"
echo
echo "Open: $URL"
echo "  or the overview with the last 24 hours: $OVERVIEW_URL"
echo "  or the first server's history page: $WEB_URL/history/127.0.0.1-$STANDIN_PORT.html"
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

curl -s --max-time 10 -o "$RUN/overview" "$OVERVIEW_URL"
echo "  overview: $(grep -c 'src="./history/' "$RUN/overview") pictures of the last 24 hours"

if [ -n "$screenshot" ]; then
    echo
    web_browser_check "$BUILD/browser" "$URL" "$screenshot"
    # The overview beside it: FILE-overview.png for FILE.png.
    overview_shot="${screenshot%.*}-overview.${screenshot##*.}"
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,520 \
        --screenshot="$overview_shot" "$OVERVIEW_URL" >/dev/null 2>&1 &&
        echo "overview's picture saved: $overview_shot"
    history_shot="${screenshot%.*}-history.${screenshot##*.}"
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=700,2400 \
        --screenshot="$history_shot" "$WEB_URL/history/127.0.0.1-$STANDIN_PORT.html" >/dev/null 2>&1 &&
        echo "history page's picture saved: $history_shot"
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
    if ! kill -0 "$SECOND_PID" 2>/dev/null; then
        stop_pid "$SECOND_PID"
        start_second_server "$SECOND_PORT"
    fi
    # The recorder once a minute, as its timer would run it.
    if ((SECONDS - last_record >= 60)); then
        record
        last_record=$SECONDS
    fi
    sleep 1
done
echo "stopping lighttpd (pid $WEB_PID) and the stand-in game server (pid $STANDIN_PID)"
