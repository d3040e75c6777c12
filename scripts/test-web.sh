#!/usr/bin/env bash
# vantrel under a real web server and in a real browser:
#   http     lighttpd on 127.0.0.1 runs the installed vantrel as a CGI
#            program; each page that arrives over HTTP is byte-equal to the
#            page of a direct run, the pictures come as image/gif, the query
#            text arrives raw
#   browser  headless chromium shows the demo's page as a visitor sees it,
#            and the real servers' pages (when ../shared has them), also
#            read as XHTML
#   load     64 connections for a bounded time: every answer a complete page,
#            one status query per page
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing); its own
# files go to $VANTREL_TEST_OUT/web. VANTREL_LOAD_SECONDS sets the length of
# the load test (default 10). Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"

web_suite_folders web

trap 'web_stop; standin_stop >/dev/null' EXIT

check_begin web
same_file() { cmp "$1" "$2"; }

# direct_body QUERY FILE: the body of the page that vantrel writes when run
# in the CGI folder as a web server runs it, after checking its CGI header.
direct_body() { cgi_body "$CGI" "$1" "$2"; }

# fixture_body NAME PORT FILE: the expected page NAME as the body of that run.
fixture_body() {
    page_fixture "$1" "$3.page" && strip_cgi_header "$3.page" "$3.fixture" &&
        sed "s/:@PORT@<\/td>/:$2<\/td>/" "$3.fixture" >"$3"
}

# --- HTTP through lighttpd --------------------------------------------------

echo "== web: HTTP through lighttpd"
web_start "$RUN/lighttpd" "$CGI"
echo "lighttpd (pid $WEB_PID) on $WEB_URL"

# name | halo-standin options | query text ({PORT}: the stand-in's port) |
# what else holds: fixture=NAME (the expected page NAME of tests/pages/),
# pictures (both fetched), error (the exchange-failure line), no-refresh (the
# escaped refresh value was not decoded into a number)
HTTP_CASES="
team-game|--scenario $ROOT/tests/scenarios/team-game.txt|address=127.0.0.1&port={PORT}|fixture=team-game pictures
free-for-all|--scenario $ROOT/tests/scenarios/free-for-all.txt|port={PORT}&address=127.0.0.1|fixture=free-for-all pictures
raw-query|--scenario $ROOT/standin/scenarios/team-game.txt|address=127.0.0.1&port={PORT}&refresh=%31%30|no-refresh
silent-server|--silent --hex $ROOT/tests/scenarios/empty.hex|refresh=30&address=127.0.0.1&port={PORT}|fixture=silent-server-refresh error
"

while IFS='|' read -r name standin_options query expect; do
    [ -n "$name" ] || continue
    # shellcheck disable=SC2086 # the options are words
    standin_start "$RUN/standin-$name" "$STANDIN" $standin_options --lifetime 20
    query="${query//\{PORT\}/$STANDIN_PORT}"
    page="$RUN/$name"
    direct_body "$query" "$page.direct"
    check_served_page "http: $name" "$WEB_URL/vantrel?$query" "$page.direct" "$page.http"
    for what in $expect; do
        case "$what" in
            fixture=*)
                fixture_body "${what#fixture=}" "$STANDIN_PORT" "$page.fixture"
                check "http: $name: body is the expected page ${what#fixture=}" \
                    same_file "$page.fixture" "$page.http" ;;
            pictures) check_served_pictures "http: $name" "$page.http" "$WEB_URL" "$CGI" ;;
            error)
                check "http: $name: exchange-failure line" grep -q \
                    '<span class="ltblue">ERROR:</span> The socket was unable to successfuly receive data from the server.' \
                    "$page.http" ;;
            no-refresh)
                check "http: $name: %31%30 reached vantrel undecoded (no refresh)" \
                    fails grep -q 'http-equiv="refresh"' "$page.http" ;;
        esac
    done
    check "http: $name: one status query per page (this one and the direct run)" equal "queries 2 exact 2 other 0" \
        "$(standin_stop)"
done <<<"$HTTP_CASES"

# --- The demo's page in headless chromium ----------------------------------------

echo "== web: the demo's page in headless chromium"
browser_started=$SECONDS
web_browser_setup "$WORK/browser"
echo "browser set-up: $((SECONDS - browser_started)) s"
standin_start "$RUN/standin-browser" "$STANDIN" --scenario "$ROOT/standin/scenarios/team-game.txt" \
    --lifetime 60
browser_output="$(web_browser_check "$WORK/browser" \
    "$WEB_URL/vantrel?address=127.0.0.1&port=$STANDIN_PORT&refresh=10" "$WORK/demo.png" 2>&1)" || true
web_browser_checks "$browser_output" "screenshot saved"
echo "screenshot: $WORK/demo.png"
check "browser: one status query for the page and its pictures" equal "queries 1 exact 1 other 0" \
    "$(standin_stop)"

# The real servers' pages, as XHTML and as served, at 1100 px: the names as
# their players see them, the pictures in view.
REAL="${VANTREL_SHARED_FIXTURES:-$ROOT/../shared/fixtures}/real"
REAL_TITLES=(
    "1|Halo Ingame Carnage Report for !"
    "2|Halo Ingame Carnage Report for ««HLNRACE-[CLASSIC R·O·C·K·S U.S.A.!]"
)
for real_case in "${REAL_TITLES[@]}"; do
    capture="${real_case%%|*}"
    hex="$REAL/derived_gameq_halo_${capture}_combined.hex"
    if [ ! -f "$hex" ]; then
        skip "browser: real capture $capture" "$hex not found"
        continue
    fi
    standin_start "$RUN/standin-real-$capture" "$STANDIN" --hex "$hex" --lifetime 60
    real_output="$(web_browser_check "$WORK/browser" \
        "$WEB_URL/vantrel?address=127.0.0.1&port=$STANDIN_PORT" "$WORK/real-capture-$capture.png" \
        "${real_case#*|}" 2>&1)" || true
    web_browser_checks "$real_output" "screenshot saved" "real capture $capture"
    check "browser: real capture $capture: one status query per load (two loads)" \
        equal "queries 2 exact 2 other 0" \
        "$(standin_stop)"
done

# --- Load ---------------------------------------------------------------------

LOAD_SECONDS="${VANTREL_LOAD_SECONDS:-10}"
LOAD_CONNECTIONS=64
echo "== web: load, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s"
standin_start "$RUN/standin-load" "$STANDIN" --scenario "$ROOT/standin/scenarios/team-game.txt" \
    --lifetime $((LOAD_SECONDS + 60))
load_query="address=127.0.0.1&port=$STANDIN_PORT"
direct_body "$load_query" "$RUN/load.expected"
load_report="$(timeout $((LOAD_SECONDS + 60)) node "$ROOT/tests/web/load-client.js" \
    "$WEB_URL/vantrel?$load_query" "$RUN/load.expected" "$LOAD_CONNECTIONS" "$LOAD_SECONDS")" ||
    true
echo "$load_report"
pages="$(sed -n 's/^pages \([0-9]*\) .*/\1/p' <<<"$load_report")"
check "load: every answer 200 with the whole page, none lost or cut" \
    grep -q '^pages \([1-9][0-9]*\) good \1 bad 0 failed 0$' <<<"$load_report"
check "load: one status query per page" equal \
    "queries $((pages + 1)) exact $((pages + 1)) other 0" "$(standin_stop)"

web_stop
check_summary
