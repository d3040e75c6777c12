#!/usr/bin/env bash
# The overview (view=all) under a real web server and in a real browser:
#   http     lighttpd runs vantrel with the site's list of three stand-ins;
#            the overview and its JSON arrive as a direct run writes them,
#            each under its own content type, one query per server per page
#   browser  headless chromium at 1100 px and at 390 px: every row, no
#            sideways scrolling, a server's name opens its own page
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing); its own
# files go to $VANTREL_TEST_OUT/overview. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" python3

web_suite_folders overview

trap 'web_stop; web_stop_suite_standins >/dev/null' EXIT

web_suite_standin team --scenario "$ROOT/standin/scenarios/team-game.txt"
web_suite_standin slayer --scenario "$ROOT/standin/scenarios/free-for-all.txt"
web_suite_standin silent --scenario "$ROOT/standin/scenarios/team-game.txt" --silent

check_begin overview
WEB_EXTRA_CONFIG="server.modules += (\"mod_setenv\")
setenv.add-environment = (\"VANTREL_SERVERS\" => \"$LIST\")" \
    web_start "$RUN/lighttpd" "$CGI"
echo "lighttpd (pid $WEB_PID) on $WEB_URL, list: $LIST"

# fetch QUERY FILE: the response's headers to FILE.headers, body to FILE.
fetch() { curl -s --max-time 10 -D "$2.headers" -o "$2" "$WEB_URL/vantrel?$1"; }

echo "== overview: HTTP through lighttpd"
fetch "view=all&refresh=30" "$RUN/overview.html"
check "http: the overview is XHTML" equal "application/xhtml+xml; charset=utf-8" \
    "$(header_value "$RUN/overview.html.headers" Content-Type)"
cgi_body "$CGI" "view=all&refresh=30" "$RUN/overview.direct" VANTREL_SERVERS="$LIST"
check "http: the overview as a direct run writes it" cmp "$RUN/overview.direct" "$RUN/overview.html"
check "http: the overview links each server's own page" \
    grep -q "href=\"?address=127.0.0.1&amp;port=${LIST##*:}&amp;refresh=30\"" "$RUN/overview.html"
fetch "view=all&format=json" "$RUN/overview.json"
check "http: the JSON is application/json in UTF-8" equal "application/json; charset=utf-8" \
    "$(header_value "$RUN/overview.json.headers" Content-Type)"
check "http: the JSON is one JSON text with every server in list order" python3 -c '
import json, sys
servers = json.load(open(sys.argv[1], encoding="utf-8"))["servers"]
assert [s["ok"] for s in servers] == [True, True, False], servers
assert servers[0]["server"]["hostname"] == "Vantrel Test Server"
assert servers[1]["server"]["mapname"] == "hangemhigh"
' "$RUN/overview.json"

echo "== overview: in headless chromium"
web_browser_setup "$WORK/browser"
silence="The socket was unable to successfuly receive data from the server."
rows="$(printf '[["Vantrel Test Server","%s","bloodgulch","CTF","6 / 16"],' "${LIST%% *}"
        second="${LIST#* }"; printf '["Vantrel Slayer Pit","%s","hangemhigh","Slayer","3 / 8"],' "${second%% *}"
        printf '["127.0.0.1","%s","%s","",""]]' "${LIST##* }" "$silence")"
browser_output="$(web_browser_script "$WORK/browser" overview-check.js \
    "$WEB_URL/vantrel?view=all" "$WORK/overview" "$rows" 2>&1)" || true
web_browser_checks "$browser_output" "screenshots saved"

# Each server was asked once per overview: three over HTTP or direct, two in
# the browser; the first server also once for each of its own two pages.
web_stop
reports="$(web_stop_suite_standins)"
check "one query per server per overview, and per page" equal \
    "$(printf 'queries 7 exact 7 other 0\nqueries 5 exact 5 other 0\nqueries 5 exact 5 other 0')" \
    "$reports"
check_summary
