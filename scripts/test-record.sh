#!/usr/bin/env bash
# The recorder's pictures on the site, under a real web server and in a real
# browser:
#   http     vantrel-record records two stand-ins (the second silent in its
#            last runs) into a state folder whose history/ the CGI folder
#            links; lighttpd serves each picture as SVG and the overview
#            shows it in its row, as a direct run writes the page
#   browser  headless chromium at 1100 px and with a phone's viewport of
#            390 px emulated, each at 1x and 2x: every picture loaded at
#            300 x 60 with its alt text, inside the viewport and linked to
#            its history page, no sideways scrolling, the headers over their
#            columns on the desktop and a card per server on the phone; the
#            history page's four pictures; axe-core finds nothing serious or
#            critical on the overview or the history page; screenshots
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing); its own
# files go to $VANTREL_TEST_OUT/record. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" libxml2-utils

web_suite_folders record
RECORDER="$BUILD/record/vantrel-record"
[ -x "$RECORDER" ] || configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo

trap 'web_stop; web_stop_suite_standins >/dev/null' EXIT

web_suite_standin team --scenario "$ROOT/standin/scenarios/team-game.txt"
web_suite_standin slayer --scenario "$ROOT/standin/scenarios/free-for-all.txt"
# A third entry that is never recorded: its row has no picture.
UNRECORDED="127.0.0.1:9"

check_begin record
STATE="$RUN/state"
mkdir -p "$STATE"
record() { VANTREL_SERVERS="$LIST" VANTREL_STATE_DIR="$STATE" VANTREL_NOW="$1" TZ=UTC "$RECORDER"; }
start=1798761600   # 2027-01-01 00:00 UTC
status=0
for minute in 0 1 2; do record $((start + minute * 60)) || status=$?; done
check "three runs with both answering exit 0" test "$status" -eq 0
# The second server goes away: its picture says since when.
standin_stop "${PIDS[1]}" "${OUTS[1]}" >/dev/null
status=0
record $((start + 180)) || status=$?
check "a run with one of them gone exits 1" test "$status" -eq 1
ln -s "$STATE/history" "$CGI/history"

WEB_EXTRA_CONFIG="server.modules += (\"mod_setenv\")
setenv.add-environment = (\"VANTREL_SERVERS\" => \"$LIST $UNRECORDED\")
mimetype.assign += (\".svg\" => \"image/svg+xml\", \".html\" => \"application/xhtml+xml\")" \
    web_start "$RUN/lighttpd" "$CGI"
echo "lighttpd (pid $WEB_PID) on $WEB_URL, list: $LIST $UNRECORDED"

first="${LIST%% *}" second="${LIST##* }"
for server in "$first" "$second"; do
    for tail in .svg -24h.svg -7d.svg -30d.svg -365d.svg; do
        picture="history/${server/:/-}$tail"
        got="$(curl -s --max-time 10 -o "$RUN/picture.svg" -w '%{http_code} %{content_type}' "$WEB_URL/$picture")"
        check "http: $picture is $got" test "$got" = "200 image/svg+xml"
        check "http: $picture is valid XML" xmllint --noout "$RUN/picture.svg"
    done
    page="history/${server/:/-}.html"
    got="$(curl -s --max-time 10 -o "$RUN/page.html" -w '%{http_code} %{content_type}' "$WEB_URL/$page")"
    check "http: $page is $got" test "$got" = "200 application/xhtml+xml"
    check "http: $page is well-formed" xmllint --noout "$RUN/page.html"
done
curl -s --max-time 10 -o "$RUN/overview.html" "$WEB_URL/vantrel?view=all"
cgi_body "$CGI" "view=all" "$RUN/overview.direct" VANTREL_SERVERS="$LIST $UNRECORDED"
check "http: the overview as a direct run writes it" cmp "$RUN/overview.direct" "$RUN/overview.html"
check "http: the overview shows the two pictures" \
    test "$(grep -c 'src="./history/' "$RUN/overview.html")" -eq 2

echo "== the pictures in headless chromium"
web_browser_setup "$WORK/browser"
web_axe_setup "$WORK/browser"
pictures='["Players of Vantrel Test Server over the last 24 hours: peak 6, up 100% of 4 min recorded",'
pictures+='"Players of Vantrel Slayer Pit over the last 24 hours: down since 00:03, last seen as Vantrel Slayer Pit",null]'
for scale in 1 2; do
    browser_output="$(web_browser_script "$WORK/browser" history-check.js \
        "$WEB_URL/vantrel?view=all" "$WORK/overview" "$pictures" "$scale" \
        "$WEB_URL/history/${second/:/-}.html" "$WORK/browser/axe" 2>&1)" || true
    web_browser_checks "$browser_output" "${scale}x: screenshots saved"
done
echo "screenshots: $WORK/overview-*.png (the history page's: $WORK/overview-history-*.png)"
check_summary
