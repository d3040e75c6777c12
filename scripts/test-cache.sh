#!/usr/bin/env bash
# The deployment recipes of deploy/, installed where their first comments
# say (in a mount namespace of the suite's own) and run on 127.0.0.1:
#   recipes  the recipes' cache times agree, and Debian's own configs take
#            each recipe as its first comment says (that the documents quote
#            them unchanged is the docs suite's check)
#   nginx    nginx with fcgiwrap (deploy/nginx/vantrel.conf): each page is
#            byte-equal to a direct run, the pictures come as image/gif, a
#            query text with an escape is the web server's 400, one status
#            query per page
#   cache    the micro-caches of nginx and Apache under 64 connections: every
#            answer a complete page; the game server sees at most one query
#            per cache time and query text (plus two); two game servers each
#            get their own page; a silent game server keeps answers near the
#            one second; a reload forced by the browser is answered from the
#            cache, a request after the cache time gets a new page
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing); its
# own files go to a temporary folder (Apache runs the program as www-data).
# Each web server is started with a list of the game servers of its case.
# VANTREL_LOAD_SECONDS sets the length of each load (default 10). Needs root.
# Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/deploy-lib.sh"
need_packages "${BUILD_PACKAGES[@]}" "${DEPLOY_PACKAGES[@]}"
command -v node >/dev/null || need_packages nodejs
deploy_private_etc "$@"

check_begin cache

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
BUILD="$OUT/posix"
[ -x "$BUILD/vantrel" ] || configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
STANDIN="$BUILD/standin/halo-standin"
LOAD_SECONDS="${VANTREL_LOAD_SECONDS:-10}"
LOAD_CONNECTIONS=64
CACHE_SECONDS="$(deploy_cache_seconds)"
# The game server may see one query per cache time and query text, plus one
# for the page that starts the run and one for a refresh under way at its end.
QUERY_BOUND=$((LOAD_SECONDS / CACHE_SECONDS + 2))
# A silent game server: vantrel gives up after one second; a viewer waiting
# for the page that is being made may wait that long and a little more.
LATENCY_LIMIT_MS=2000
# The load client stands for a crowd of visitors, but comes from one
# address: nginx's limit per visitor is lifted for it (the hostile suite
# holds the recipes' own limit).
export DEPLOY_CLIENT_LIMIT=1024

TMP="$(mktemp -d /tmp/vantrel-cache.XXXXXX)"
chmod 755 "$TMP"
CGI="$TMP/cgi-bin"
web_install_cgi "$BUILD" "$CGI"
cleanup() {
    nginx_stop
    apache_stop
    standin_stop >/dev/null
    local pid
    for pid in "${GAME_PID[@]}"; do stop_pid "$pid"; done
    deploy_private_etc_remove
    rm -rf "$TMP"
}
trap cleanup EXIT

at_most() { [ "$2" -le "$1" ] || { echo "at most $1 expected, got $2"; return 1; }; }

# direct_body QUERY FILE: the body of the page that vantrel writes when run
# in the CGI folder as a web server runs it, with the list of this case.
direct_body() { cgi_body "$CGI" "$1" "$2" VANTREL_SERVERS="$DEPLOY_SERVERS"; }

# queries_of "queries N exact M other K": N.
queries_of() { sed -n 's/^queries \([0-9]*\) .*/\1/p' <<<"$1"; }

# --- The recipes ----------------------------------------------------------------

echo "== cache: the recipes"
# Apache counts from the page's Date, rounded down to the second: one second
# more keeps a page as long as nginx's cache time does.
apache_keeps() {
    grep -qx "CacheDefaultExpire $1" "$DEPLOY/apache/vantrel-cache.conf" &&
        grep -qx "    ExpiresDefault \"access plus $1 seconds\"" "$DEPLOY/apache/vantrel-cache.conf"
}
check "recipes: Apache keeps a page as long as nginx (${CACHE_SECONDS} s, counted whole)" \
    apache_keeps $((CACHE_SECONDS + 1))

# Debian's own main configs take each recipe as its first comment says (in
# this suite's copies of /etc; the paths are this run's, as for the servers
# below): nginx's default site with the include line, Apache with a2enconf
# and the modules of the recipe's comment enabled with a2enmod, lighttpd
# with lighty-enable-mod; each server's config test passes.
DEBIAN_RUN="$TMP/debian"
mkdir -p "$DEBIAN_RUN"
nginx_takes() {
    local snippet="$1" site=/etc/nginx/sites-available/default
    cp "$site" "$DEBIAN_RUN/default"
    deploy_install "$DEPLOY/nginx/vantrel-cache-zone.conf" "$CGI" "$DEBIAN_RUN" &&
        deploy_install "$DEPLOY/nginx/vantrel-clients.conf" "$CGI" "$DEBIAN_RUN" &&
        deploy_install "$DEPLOY/nginx/$snippet" "$CGI" "$DEBIAN_RUN" &&
        # An admin's own include of a recipe, on a machine that has one
        # enabled, gives way to this one.
        sed -i -e '/^\s*include snippets\/vantrel[a-z-]*\.conf;/d' \
            -e "0,/^\s*server_name _;/s||&\n\tinclude snippets/$snippet;|" "$site" &&
        grep -q "include snippets/$snippet;" "$site" &&
        nginx -t -q 2>&1
    local result=$?
    cp "$DEBIAN_RUN/default" "$site"
    rm -f /etc/nginx/conf.d/vantrel-cache-zone.conf /etc/nginx/conf.d/vantrel-clients.conf
    return "$result"
}
# Apache's config test with the variables of Debian's envvars (the run's
# folders made as apache2ctl makes them, here in DEBIAN_RUN).
apache_takes() {
    local conf="$1"
    (apache_environment "$DEBIAN_RUN" &&
        apache_enable "$DEPLOY/apache/$conf.conf" "$CGI" "$DEBIAN_RUN" &&
        apache2 -t 2>&1 | grep -v AH00558)
    local result=$?
    a2disconf -q "$conf" >/dev/null
    return "$result"
}
lighttpd_takes() {
    deploy_install "$DEPLOY/lighttpd/vantrel-request.lua" "$CGI" "$DEBIAN_RUN" &&
        deploy_install "$DEPLOY/lighttpd/50-vantrel.conf" "$CGI" "$DEBIAN_RUN" &&
        # (It fails where the recipe is enabled already.)
        { lighty-enable-mod vantrel >/dev/null || [ -e /etc/lighttpd/conf-enabled/50-vantrel.conf ]; } &&
        lighttpd -tt -f /etc/lighttpd/lighttpd.conf
    local result=$?
    lighty-disable-mod vantrel >/dev/null
    return "$result"
}
for snippet in vantrel.conf vantrel-cached.conf; do
    check "recipes: Debian's nginx.conf takes deploy/nginx/$snippet" nginx_takes "$snippet"
done
for conf in vantrel vantrel-cache; do
    check "recipes: Debian's apache2.conf takes deploy/apache/$conf.conf" apache_takes "$conf"
done
check "recipes: Debian's lighttpd.conf takes deploy/lighttpd/50-vantrel.conf" lighttpd_takes

# --- nginx with fcgiwrap ------------------------------------------------------

echo "== cache: nginx with fcgiwrap"
# name | scenario | query text ({PORT}: the stand-in's port) | status: 200
# is the page of a direct run with both its pictures; another status is
# nginx's own answer, for which the program never runs
NGINX_CASES="
team-game|$ROOT/tests/scenarios/team-game.txt|address=127.0.0.1&port={PORT}&refresh=30|200
raw-query|$ROOT/standin/scenarios/team-game.txt|address=127.0.0.1&port={PORT}&refresh=%31%30|400
"
fcgiwrap_groups=""
while IFS='|' read -r name scenario query status_expected; do
    [ -n "$name" ] || continue
    standin_start "$TMP/standin-$name" "$STANDIN" --scenario "$scenario" --lifetime 30
    DEPLOY_SERVERS="127.0.0.1:$STANDIN_PORT"
    query="${query//\{PORT\}/$STANDIN_PORT}"
    if ! nginx_start "$TMP/nginx-$name" "$CGI" plain; then
        check_fail "nginx: $name: nginx with fcgiwrap did not start"
        standin_stop >/dev/null
        continue
    fi
    fcgiwrap_groups+=" $FCGIWRAP_PIDS"
    page="$TMP/nginx-$name"
    if [ "$status_expected" = 200 ]; then
        direct_body "$query" "$page.direct"
        check_served_page "nginx: $name" "$NGINX_URL/vantrel/vantrel?$query" "$page.direct" "$page.http"
        check_served_pictures "nginx: $name" "$page.http" "$NGINX_URL/vantrel" "$CGI"
        standin_stop >"$page.report"
        check "nginx: $name: one status query per page (this one and the direct run)" \
            equal "queries 2 exact 2 other 0" "$(cat "$page.report")"
    else
        status="$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "$NGINX_URL/vantrel/vantrel?$query")" || true
        check "nginx: $name: status $status_expected" equal "$status_expected" "$status"
        standin_stop >"$page.report"
        check "nginx: $name: the program never ran: no status query" \
            equal "queries 0 exact 0 other 0" "$(cat "$page.report")"
    fi
    nginx_stop
done <<<"$NGINX_CASES"
# fcgiwrap_gone GROUPS...: no process is left in any of the groups.
fcgiwrap_gone() {
    local group
    for group in "$@"; do deploy_group_gone "$group" || return 1; done
}
# shellcheck disable=SC2086 # the pids are words
[ -z "$fcgiwrap_groups" ] || check "nginx: fcgiwrap stopped with all its processes" fcgiwrap_gone $fcgiwrap_groups

# --- The micro-caches under load ---------------------------------------------

# load NAME URL EXPECTED CONNECTIONS: the load client for LOAD_SECONDS;
# its report goes to $TMP/NAME.load.
load() {
    timeout $((LOAD_SECONDS + 60)) node "$ROOT/tests/web/load-client.js" \
        "$2" "$3" "$4" "$LOAD_SECONDS" >"$TMP/$1.load" 2>&1 || true
}

# check_load LABEL NAME: every answer the expected whole page.
check_load() {
    sed "s/^/    $2: /" "$TMP/$2.load"
    check "$1: every answer 200 with its own whole page, none cut or lost" \
        grep -q '^pages \([1-9][0-9]*\) good \1 bad 0 failed 0$' "$TMP/$2.load"
}

# check_queries LABEL REPORT: at most QUERY_BOUND status queries for the
# load, besides the direct run's one.
check_queries() {
    local queries
    queries="$(queries_of "$2")"
    check "$1: at most $QUERY_BOUND status queries in $LOAD_SECONDS s ($2, one a direct run)" \
        at_most $((QUERY_BOUND + 1)) "${queries:-999999}"
}

# game_server NAME OPTIONS...: a stand-in for the cached recipes' cases,
# alive for all of them; its port is GAME_PORT[NAME]. game_stop NAME stops
# it and keeps its report in GAME_REPORT[NAME] (in this shell, not in a
# $(...), so that no pid of an ended stand-in is kept).
declare -A GAME_PID GAME_OUT GAME_PORT GAME_REPORT
game_server() {
    local name="$1"
    shift
    standin_start "$TMP/standin-$name" "$STANDIN" "$@" --lifetime $((LOAD_SECONDS * 6 + 120))
    GAME_PID[$name]="$STANDIN_PID" GAME_OUT[$name]="$STANDIN_OUT" GAME_PORT[$name]="$STANDIN_PORT"
    STANDIN_PID=""
}
game_stop() {
    GAME_REPORT[$1]="$(standin_stop "${GAME_PID[$1]}" "${GAME_OUT[$1]}")"
    unset "GAME_PID[$1]"
}

# first_page WARM URL: with WARM "first-page", one request makes the page of
# URL before the load. Apache's lock holds requests back only while it
# renews a page that it has: the requests that come in while the very
# first page of a query text is being made all run vantrel (the README
# says so), so its load cases start once that first page is there. nginx's
# lock also holds them back for a new page, and its load starts cold.
first_page() {
    [ "$1" = first-page ] || return 0
    curl -s --max-time 5 -o /dev/null "$2" || true
}

# cache_tests LABEL URL [first-page]: the load cases through one cached
# recipe, whose web server lists the game servers of game_servers_for_cache.
cache_tests() {
    local label="$1" url="$2/vantrel/vantrel" warm="${3:-}" name="${1// /-}" query

    echo "== cache: $label, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s, one game server"
    query="address=127.0.0.1&port=${GAME_PORT[one]}"
    direct_body "$query" "$TMP/$name-one.expected"
    first_page "$warm" "$url?$query"
    load "$name-one" "$url?$query" "$TMP/$name-one.expected" "$LOAD_CONNECTIONS"
    check_load "$label: one game server" "$name-one"
    game_stop one
    check_queries "$label: one game server" "${GAME_REPORT[one]}"

    echo "== cache: $label, two game servers at once"
    local first_query="address=127.0.0.1&port=${GAME_PORT[first]}"
    local second_query="address=127.0.0.1&port=${GAME_PORT[second]}&refresh=30"
    direct_body "$first_query" "$TMP/$name-first.expected"
    direct_body "$second_query" "$TMP/$name-second.expected"
    first_page "$warm" "$url?$first_query"
    first_page "$warm" "$url?$second_query"
    load "$name-first" "$url?$first_query" "$TMP/$name-first.expected" $((LOAD_CONNECTIONS / 2)) &
    local first_load=$!
    load "$name-second" "$url?$second_query" "$TMP/$name-second.expected" $((LOAD_CONNECTIONS / 2))
    wait "$first_load" || true
    check_load "$label: two game servers: the team game's page" "$name-first"
    check_load "$label: two game servers: the free-for-all's page" "$name-second"
    game_stop second
    game_stop first
    check_queries "$label: two game servers: the second" "${GAME_REPORT[second]}"
    check_queries "$label: two game servers: the first" "${GAME_REPORT[first]}"

    echo "== cache: $label, a silent game server"
    query="address=127.0.0.1&port=${GAME_PORT[silent]}&refresh=30"
    direct_body "$query" "$TMP/$name-silent.expected"
    first_page "$warm" "$url?$query"
    load "$name-silent" "$url?$query" "$TMP/$name-silent.expected" "$LOAD_CONNECTIONS"
    check_load "$label: silent game server" "$name-silent"
    local slowest
    slowest="$(sed -n 's/^latency .* max \([0-9]*\)\.[0-9]* ms$/\1/p' "$TMP/$name-silent.load")"
    check "$label: silent game server: the slowest answer within $LATENCY_LIMIT_MS ms (${slowest:-?} ms)" \
        at_most "$LATENCY_LIMIT_MS" "${slowest:-999999}"
    game_stop silent
    check_queries "$label: silent game server" "${GAME_REPORT[silent]}"

    echo "== cache: $label, reloads within and after the cache time"
    query="address=127.0.0.1&port=${GAME_PORT[reload]}&refresh=10"
    curl -s --max-time 5 -o "$TMP/$name-reload.first" "$url?$query" || true
    for _ in 1 2 3; do
        curl -s --max-time 5 -H 'Cache-Control: no-cache' -H 'Pragma: no-cache' \
            -o "$TMP/$name-reload.forced" "$url?$query" || true
    done
    check "$label: reloads within the cache time, no-cache ones too, get the same page" \
        cmp "$TMP/$name-reload.first" "$TMP/$name-reload.forced"
    sleep $((CACHE_SECONDS + 1))
    curl -s --max-time 5 -o /dev/null "$url?$query" || true
    # The page after the cache time may be made in the background.
    sleep 1
    game_stop reload
    check "$label: one query within the cache time, a second one after it" \
        equal "queries 2 exact 2 other 0" "${GAME_REPORT[reload]}"
}

# game_servers_for_cache: the stand-ins of cache_tests, and DEPLOY_SERVERS
# listing them all.
game_servers_for_cache() {
    game_server one --scenario "$ROOT/standin/scenarios/team-game.txt"
    game_server first --scenario "$ROOT/standin/scenarios/team-game.txt"
    game_server second --scenario "$ROOT/tests/scenarios/free-for-all.txt"
    game_server silent --silent --hex "$ROOT/tests/scenarios/empty.hex"
    game_server reload --scenario "$ROOT/standin/scenarios/team-game.txt"
    local name
    DEPLOY_SERVERS=""
    for name in one first second silent reload; do
        DEPLOY_SERVERS="${DEPLOY_SERVERS:+$DEPLOY_SERVERS }127.0.0.1:${GAME_PORT[$name]}"
    done
}

game_servers_for_cache
if nginx_start "$TMP/nginx-cached" "$CGI" cached; then
    check_pass "nginx cached: nginx (pid $NGINX_PID) and fcgiwrap (pids $FCGIWRAP_PIDS) on $NGINX_URL"
    cache_tests "nginx cached" "$NGINX_URL"
else
    check_fail "nginx cached: nginx with fcgiwrap did not start"
fi
nginx_stop

game_servers_for_cache
# Without keep-alive: under the load client's kept-alive connections, Apache
# closed one now and then just as the client sent its next request on it
# (one to three requests in 200,000, in some runs), which HTTP clients may
# retry and this one counts as lost; each request on a new connection keeps
# that race out of what the test is about.
if APACHE_EXTRA_CONFIG="KeepAlive Off" apache_start "$TMP/apache-cached" "$CGI" cached; then
    check_pass "Apache cached: Apache (pid $APACHE_PID) on $APACHE_URL"
    cache_tests "Apache cached" "$APACHE_URL" first-page
else
    check_fail "Apache cached: Apache did not start"
fi
apache_stop

check "every process started here is stopped" nothing_left "$TMP"

check_summary
