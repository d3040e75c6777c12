#!/usr/bin/env bash
# The recipes of deploy/ against a hostile visitor, on 127.0.0.1, each
# installed where its first comment says (in a mount namespace of the
# suite's own), with a list of two stand-in game servers, "localhost:A
# localhost:B":
#   forms    every recipe (nginx and Apache, plain and cached, lighttpd)
#            answers another form of query text with 400 and another method
#            with 405 itself: the program never runs for them; the caches
#            keep no refused page (a server not on the list)
#   floods   each cached recipe under each pattern of a visitor who busts
#            the cache (64 connections for VANTREL_LOAD_SECONDS, default
#            10, each): game server A gets at most (fixed forms that query)
#            x (seconds / cache time) + 2 queries; an honest viewer of B gets
#            a cached page in under 50 ms (the middle of five looks) and a
#            new page in under 1.5 s during each flood; nginx's error log
#            grows by less than 1 MB, and its cache holds listed pages only
#   sites    two sites on one nginx never share a page
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing). Needs
# root. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/deploy-lib.sh"
need_packages "${BUILD_PACKAGES[@]}" "${DEPLOY_PACKAGES[@]}" wrk
deploy_private_etc "$@"

check_begin hostile

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
BUILD="$OUT/posix"
[ -x "$BUILD/vantrel" ] || configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
STANDIN="$BUILD/standin/halo-standin"
LOAD_SECONDS="${VANTREL_LOAD_SECONDS:-10}"
LOAD_CONNECTIONS=64
CACHE_SECONDS="$(deploy_cache_seconds)"
CACHED_LIMIT_MS=50
NEW_PAGE_LIMIT_MS=1500
ERROR_LOG_LIMIT=$((1024 * 1024))
# The listed pages that the floods and the viewer make: the honest one, five
# refresh values, the viewer's (one cached, one new per pattern).
KEPT_LIMIT=20

TMP="$(mktemp -d /tmp/vantrel-hostile.XXXXXX)"
chmod 755 "$TMP"
CGI="$TMP/cgi-bin"
web_install_cgi "$BUILD" "$CGI"
A_PID="" A_OUT="" B_PID=""
cleanup() {
    nginx_stop
    apache_stop
    lighttpd_stop
    stop_pid "$A_PID"
    stop_pid "$B_PID"
    deploy_private_etc_remove
    rm -rf "$TMP"
}
trap cleanup EXIT

at_most() { [ "$2" -le "$1" ] || { echo "at most $1 expected, got $2"; return 1; }; }
none_wrong() { [ -z "$1" ] || { printf '%s' "$1"; return 1; }; }
queries_of() { sed -n 's/^queries \([0-9]*\) .*/\1/p' <<<"$1"; }

# Game server A, the one the visitor aims at, is started again on the same
# port for each case, so that its count is the case's; B, the honest
# viewer's, runs throughout.
A_PORT="$(free_port)"
a_start() {
    standin_start "$TMP/standin-a" "$STANDIN" --port "$A_PORT" \
        --scenario "$ROOT/standin/scenarios/team-game.txt" --lifetime $((LOAD_SECONDS + 120))
    A_PID="$STANDIN_PID" A_OUT="$STANDIN_OUT" STANDIN_PID=""
}
# a_restart: stops A, keeps the status queries it got in A_QUERIES, and
# starts it again. (In this shell, not in a $(...): the pid it keeps is then
# always the running one's.)
A_QUERIES=""
a_restart() {
    local report
    report="$(standin_stop "$A_PID" "$A_OUT")"
    A_PID=""
    A_QUERIES="$(queries_of "$report")"
    a_start
}
a_start
standin_start "$TMP/standin-b" "$STANDIN" --scenario "$ROOT/tests/scenarios/free-for-all.txt" --lifetime 3600
B_PID="$STANDIN_PID" B_PORT="$STANDIN_PORT" STANDIN_PID=""
export DEPLOY_SERVERS="localhost:$A_PORT localhost:$B_PORT"
HONEST="address=localhost&port=$A_PORT"

# --- Forms and methods --------------------------------------------------------

# method | query text | status | status under lighttpd, when another. The
# first rows are the program's form; the others are not, and the web server
# answers them itself. lighttpd decodes the escapes of letters and digits
# before it looks at the query text (and hands the program the decoded text),
# so for it an escaped honest request is the honest request.
FORMS="
GET||200
GET|$HONEST&refresh=30&format=json|200
GET|refresh=300&view=all&format=json|200
GET|$HONEST&x=1|400
GET|address=localhost&&port=$A_PORT|400
GET|port=$A_PORT|400
GET|address=LOCALHOST&port=$A_PORT|400
GET|$HONEST&refresh=31|400
GET|address=localhost&port=0$A_PORT|400
GET|refresh=30&$HONEST|400
GET|address=localhost&view=all|400
GET|address=localhost&address=localhost|400
GET|address=%6cocalhost&port=$A_PORT|400|200
GET|address=$(head -c 65 /dev/zero | tr '\0' a)|400
GET|$HONEST&x=$HOSTILE_LONG_TEXT|400
POST|$HONEST|405
PUT|$HONEST|405
DELETE||405
"

# form_tests LABEL URL: each row of FORMS, then A's count: the program ran
# for the served rows only (a cache may answer one of them itself).
form_tests() {
    local label="$1" url="$2" method query expected other status wrong="" served=0
    while IFS='|' read -r method query expected other; do
        [ -n "$method" ] || continue
        [ "$label" != lighttpd ] || expected="${other:-$expected}"
        local body=()
        [ "$method" = GET ] || body=(--data '')
        status="$(curl -s --max-time 10 -X "$method" "${body[@]}" -o /dev/null -w '%{http_code}' "$url?$query")" || true
        [ "$status" = "$expected" ] || wrong+="$method ${query:0:60}: $status, not $expected"$'\n'
        [ "$expected" != 200 ] || served=$((served + 1))
    done <<<"$FORMS"
    check "$label: the program's form is served, every other form is 400, every other method 405" \
        none_wrong "$wrong"
    a_restart
    check "$label: the program ran for none of the refused requests" at_most "$served" "$A_QUERIES"
}

# refusal_not_kept LABEL URL: a refused request's page (not on the list),
# asked for twice, does not come from the cache the second time, while a
# listed one does (the cache says which in a header of the test's own).
refusal_not_kept() {
    local label="$1" url="$2" query
    for query in "address=unlisted.example" "$HONEST&refresh=300"; do
        curl -s --max-time 10 -o /dev/null "$url?$query" || true
        curl -s --max-time 10 -o /dev/null -D "$TMP/again.headers" "$url?$query" || true
        tr -d '\r' <"$TMP/again.headers" | sed -n 's/^X-Cache[^:]*: *\([A-Z]*\).*/\1/Ip' >"$TMP/again.$query"
    done
    check "$label: a refused page is not kept: asked again, it is made again" \
        fails grep -qx HIT "$TMP/again.address=unlisted.example"
    check "$label: a listed page asked again comes from the cache" grep -qx HIT "$TMP/again.$HONEST&refresh=300"
    # A fresh count for what comes next.
    a_restart
}

# honest_page_served LABEL URL: the honest page is the direct run's.
honest_page_served() {
    curl -s --max-time 10 -o "$TMP/served" "$2?$HONEST" || true
    cgi_body "$CGI" "$HONEST" "$TMP/direct" VANTREL_SERVERS="$DEPLOY_SERVERS"
    check "$1: the honest page is byte-equal to a direct run" cmp "$TMP/direct" "$TMP/served"
}

echo "== hostile: forms and methods"
for recipe in plain cached; do
    if nginx_start "$TMP/nginx-$recipe" "$CGI" "$recipe"; then
        form_tests "nginx $recipe" "$NGINX_URL/vantrel/vantrel"
        [ "$recipe" = plain ] || refusal_not_kept "nginx $recipe" "$NGINX_URL/vantrel/vantrel"
    else
        check_fail "nginx $recipe: nginx with fcgiwrap did not start"
    fi
    nginx_stop
    if apache_start "$TMP/apache-$recipe" "$CGI" "$recipe"; then
        form_tests "Apache $recipe" "$APACHE_URL/vantrel/vantrel"
        [ "$recipe" = plain ] || refusal_not_kept "Apache $recipe" "$APACHE_URL/vantrel/vantrel"
    else
        check_fail "Apache $recipe: Apache did not start"
    fi
    apache_stop
done
if lighttpd_start "$TMP/lighttpd" "$CGI"; then
    form_tests lighttpd "$LIGHTTPD_URL/vantrel/vantrel"
    honest_page_served lighttpd "$LIGHTTPD_URL/vantrel/vantrel"
else
    check_fail "lighttpd did not start"
fi
lighttpd_stop

# --- Floods ---------------------------------------------------------------------

# The honest viewer's new pages: a form of B's page that is not in the
# cache yet, one for each pattern.
VIEWER_FORMS=()
for refresh in "" "&refresh=10" "&refresh=30" "&refresh=60" "&refresh=120" "&refresh=300"; do
    VIEWER_FORMS+=("address=localhost&port=$B_PORT$refresh" "address=localhost&port=$B_PORT$refresh&format=json")
done

# milliseconds URL: how long one request took, in whole milliseconds.
milliseconds() {
    curl -s --max-time 10 -o /dev/null -w '%{time_total}' "$1" | awk '{ printf "%d", $1 * 1000 }'
}

# flood_tests LABEL URL: each pattern against one cached recipe.
flood_tests() {
    local label="$1" url="$2" name forms body number=0 viewed="address=localhost&port=$B_PORT&refresh=60"
    curl -s --max-time 5 -o /dev/null "$url?$viewed" || true
    while IFS='|' read -r name forms body; do
        [ -n "$name" ] || continue
        echo "== hostile: $label, $name, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s"
        hostile_wrk_script "$TMP/pattern.lua" "$body"
        # The page an honest crowd sees is there when the flood comes:
        # Apache's lock holds requests back only while it renews a page.
        curl -s --max-time 5 -o /dev/null "$url?$HONEST" || true
        timeout $((LOAD_SECONDS + 30)) wrk -t4 -c"$LOAD_CONNECTIONS" -d"${LOAD_SECONDS}s" \
            -s "$TMP/pattern.lua" "$url" >"$TMP/wrk.out" 2>&1 &
        local wrk_pid=$! cached new_page
        sleep $((LOAD_SECONDS / 2))
        # The middle one of five looks at a page in the cache (one look may
        # wait out a scheduling hiccup of a loaded machine), then a new page.
        cached="$(for _ in 1 2 3 4 5; do milliseconds "$url?$viewed"; echo; done | sort -n | sed -n 3p)"
        new_page="$(milliseconds "$url?${VIEWER_FORMS[$number]}")"
        number=$((number + 1))
        wait "$wrk_pid" || true
        sed -n 's/^ *\([0-9]* requests in .*\)/    \1/p; s/^ *\(Non-2xx.*\)/    \1/p' "$TMP/wrk.out"
        local bound=$(((forms * LOAD_SECONDS + CACHE_SECONDS - 1) / CACHE_SECONDS + 2))
        a_restart
        check "$label: $name: at most $bound queries to the game server" at_most "$bound" "$A_QUERIES"
        check "$label: $name: the viewer of another server got a cached page within $CACHED_LIMIT_MS ms ($cached ms)" \
            at_most "$CACHED_LIMIT_MS" "$cached"
        check "$label: $name: the viewer got a new page within $NEW_PAGE_LIMIT_MS ms ($new_page ms)" \
            at_most "$NEW_PAGE_LIMIT_MS" "$new_page"
    done <<<"$(hostile_patterns localhost "$A_PORT")"
}

# two_sites URL: prints the queries that one URL made through each of the
# two sites: 2 when the second site did not get the first site's page.
two_sites() {
    local query="$HONEST&refresh=120"
    curl -s --max-time 5 -o /dev/null "$1?$query" || true
    curl -s --max-time 5 -o /dev/null -H 'Host: second.site' "$1?$query" || true
}

if nginx_start "$TMP/nginx-flood" "$CGI" cached; then
    flood_tests "nginx cached" "$NGINX_URL/vantrel/vantrel"
    error_log="$(stat -c %s "$TMP/nginx-flood/error.log")"
    check "nginx cached: its error log grew by less than 1 MB in the floods ($error_log bytes)" \
        test "$error_log" -lt "$ERROR_LOG_LIMIT"
    kept="$(find "$TMP/nginx-flood/cache" -type f | wc -l)"
    check "nginx cached: the floods left only listed pages in the cache (at most $KEPT_LIMIT, $kept)" \
        at_most "$KEPT_LIMIT" "$kept"
    echo "== hostile: two sites on one nginx"
    two_sites "$NGINX_URL/vantrel/vantrel"
    a_restart
    check "nginx cached: two sites on one nginx never share a page (each made its own)" \
        equal 2 "$A_QUERIES"
else
    check_fail "nginx cached: nginx with fcgiwrap did not start"
fi
nginx_stop

if apache_start "$TMP/apache-flood" "$CGI" cached; then
    flood_tests "Apache cached" "$APACHE_URL/vantrel/vantrel"
else
    check_fail "Apache cached: Apache did not start"
fi
apache_stop

check "every process started here is stopped" nothing_left "$TMP"

check_summary
