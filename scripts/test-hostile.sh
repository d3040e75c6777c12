#!/usr/bin/env bash
# The recipes of deploy/ against a hostile visitor, on 127.0.0.1, each
# installed where its first comment says (in a mount namespace of the
# suite's own, on copies of Debian's own configs), with a list of three
# stand-in game servers, "localhost:A 127.0.0.1:B localhost:C" (C silent),
# set as docs/deploying.md shows the optional list line of each web server:
#   forms    every recipe (nginx and Apache, plain and cached, lighttpd)
#            answers each broken rule of the fixed form of query text (a
#            port with a leading zero, 0, six digits among them) with 400
#            and another method with 405 itself: the program never runs
#            for them; the caches keep no refused page (one that says
#            "Cache-Control: no-store")
#   paths    every recipe runs the program for its exact path alone: each
#            other spelling (escapes, //, /./, /../, path info, a fragment,
#            a bare "?", a request line naming the host, a long path) is
#            refused without a run, and nothing but the pictures and the
#            recorder's own names in history/ is served under /vantrel/
#            (never the program file, nor a link, a dot file, a temporary
#            file or a folder planted in the history)
#   floods   each cached recipe under each pattern of a visitor who busts
#            the cache (64 connections for VANTREL_LOAD_SECONDS, default
#            10, each), the program asking at every run: game server A
#            gets at most (fixed forms that query) x (seconds / cache time)
#            + 2 queries; an honest viewer's new page of B comes within
#            2.5 s; the error log grows by less than 1 MB a minute; nginx's
#            cache holds allowed pages only, within its max_size. Each
#            plain recipe under the patterns that it refuses (half the time
#            each): no query, the same bound on its log
#   starving each recipe, with the documented workers and limit per visitor,
#            while one visitor cycles every allowed form of silent C as fast
#            as 64 connections allow: an honest visitor's new pages of B
#            each arrive within 2.5 s
#   sites    two sites on one nginx never share a page
#   shield   the program as the package builds it, keeping its answers
#            (fresh for 5 s), through every recipe and through Debian's
#            generic cgi-bin with no recipe: a crowd that sends every
#            pattern in turn and every allowed form of silent C (64
#            connections, nginx's limit per visitor lifted), from cold and
#            from warm: A and B get at most one query per fresh period and
#            one more, C one per fresh period and its second and one more;
#            an honest viewer's new pages of B each come within 2.5 s; and
#            on nginx, with its documented limit per visitor, 64 visitors
#            from 64 addresses cycling C's forms hold no honest page past
#            2.5 s
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix (made when missing) and
# builds the kept answers' one in $VANTREL_TEST_OUT/hostile/build. Needs
# root. Exits non-zero on any failure. How fast the viewer's pages come
# under each flood is bench/cache.sh's. For a look at one part:
# VANTREL_HOSTILE_RECIPES (default "nginx-plain nginx-cached apache-plain
# apache-cached lighttpd") names the recipes, VANTREL_HOSTILE_PARTS
# (default "forms floods shield") the parts (floods covers starving and
# sites), VANTREL_HOSTILE_PATTERNS (an extended regular expression, default
# all) the floods by name.
set -euo pipefail
. "$(dirname "$0")/deploy-lib.sh"
need_packages "${BUILD_PACKAGES[@]}" "${DEPLOY_PACKAGES[@]}" wrk nodejs
# Debian's generic cgi-bin gets the program of this run.
DEPLOY_PRIVATE_FOLDERS+=(/usr/lib/cgi-bin)
deploy_private_etc "$@"

check_begin hostile

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
BUILD="$OUT/posix"
[ -x "$BUILD/vantrel" ] || configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
STANDIN="$BUILD/standin/halo-standin"
# The program as the package builds it, keeping its answers in a folder for
# FRESH_SECONDS and reading the site's list from a file, both of this
# suite's own (a build setting each, so the folder and the file lie at
# fixed places).
KEPT="$OUT/hostile"
ANSWERS="$KEPT/answers"
LIST_FILE="$KEPT/servers"
FRESH_SECONDS=5
mkdir -p "$KEPT"
configure_and_build "$KEPT/build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
    -DVANTREL_ANSWERS_DIR="$ANSWERS" -DVANTREL_FRESH_SECONDS="$FRESH_SECONDS" \
    -DVANTREL_SERVERS_FILE="$LIST_FILE"
LOAD_SECONDS="${VANTREL_LOAD_SECONDS:-10}"
PLAIN_SECONDS=$(((LOAD_SECONDS + 1) / 2))
LOAD_CONNECTIONS=64
CACHE_SECONDS="$(deploy_cache_seconds)"
HONEST_LIMIT_MS=2500
# Under 1 MB of error log a minute.
ERROR_LOG_PER_MINUTE=$((1024 * 1024))
# nginx's max_size, in KB.
CACHE_LIMIT_KB=$(($(sed -n "/^[^#]/s/.*max_size=\([0-9]*\)m.*/\1/p" "$DEPLOY/nginx/vantrel-cache-zone.conf") * 1024))

TMP="$(mktemp -d /tmp/vantrel-hostile.XXXXXX)"
chmod 755 "$TMP"
CGI="$TMP/cgi-bin"
web_install_cgi "$BUILD" "$CGI"
CGI_KEPT="$TMP/cgi-bin-kept"
web_install_cgi "$KEPT/build" "$CGI_KEPT"
# The recorder's history folder, which the program's folder links as the
# package links it: its own names are served, and nothing else that lies
# there (a link planted to /etc/passwd under one of its names, a dot file,
# its temporary file, another temporary file, a folder below it with a
# database in it).
mkdir -p "$TMP/state/history/state"
ln -s "$TMP/state/history" "$CGI/history"
export DEPLOY_HISTORY="$TMP/state/history"
for name in localhost-2302.svg localhost-2302-7d.svg localhost-2302-24h.svg localhost-2302-30d.svg \
    localhost-2302-365d.svg localhost-2302-1d.svg; do
    printf '<svg xmlns="http://www.w3.org/2000/svg"/>\n' >"$TMP/state/history/$name"
done
printf '<p>history</p>\n' >"$TMP/state/history/localhost-2302.html"
printf '{"servers":[]}\n' >"$TMP/state/history/history.json"
ln -s /etc/passwd "$TMP/state/history/localhost-2303.svg"
for name in .hidden .localhost-2302.svg.Ab12Cd localhost-2302.svg.tmp localhost-2302.svg~ state/history.sqlite3; do
    echo secret >"$TMP/state/history/$name"
done
declare -A GAME_PID=() GAME_OUT=() GAME_PORT=() QUERIES=()
cleanup() {
    nginx_stop
    apache_stop
    lighttpd_stop
    local name
    for name in "${!GAME_PID[@]}"; do stop_pid "${GAME_PID[$name]}"; done
    deploy_private_etc_remove
    rm -rf "$TMP"
}
trap cleanup EXIT

at_most() { [ "$2" -le "$1" ] || { echo "at most $1 expected, got $2"; return 1; }; }
none_wrong() { [ -z "$1" ] || { printf '%s' "$1"; return 1; }; }
queries_of() { sed -n 's/^queries \([0-9]*\) .*/\1/p' <<<"$1"; }

# The game servers: A, the one the visitor aims at; B, the honest viewer's;
# C, silent. Each keeps its port and is started again on it for a case, so
# that its count is the case's.
game_start() {
    local name="$1" args
    case "$name" in
        A) args=(--scenario "$ROOT/standin/scenarios/team-game.txt") ;;
        B) args=(--scenario "$ROOT/tests/scenarios/free-for-all.txt") ;;
        C) args=(--silent --hex "$ROOT/tests/scenarios/empty.hex") ;;
    esac
    standin_start "$TMP/standin-$name" "$STANDIN" --port "${GAME_PORT[$name]}" "${args[@]}" --lifetime 3600
    GAME_PID[$name]="$STANDIN_PID" GAME_OUT[$name]="$STANDIN_OUT" STANDIN_PID=""
}
# game_restart NAME...: stops each, keeps the status queries it got in
# QUERIES[NAME], and starts it again. (In this shell, not in a $(...): the
# pid it keeps is then always the running one's.)
game_restart() {
    local name report
    for name in "$@"; do
        report="$(standin_stop "${GAME_PID[$name]}" "${GAME_OUT[$name]}")"
        GAME_PID[$name]=""
        QUERIES[$name]="$(queries_of "$report")"
        game_start "$name"
    done
}
# a_restart: game_restart A, its count in A_QUERIES.
A_QUERIES=""
a_restart() {
    game_restart A
    A_QUERIES="${QUERIES[A]}"
}
for name in A B C; do
    GAME_PORT[$name]="$(free_port)"
    game_start "$name"
done
A_PORT="${GAME_PORT[A]}" B_PORT="${GAME_PORT[B]}" C_PORT="${GAME_PORT[C]}"
export DEPLOY_SERVERS="localhost:$A_PORT 127.0.0.1:$B_PORT localhost:$C_PORT"
echo "$DEPLOY_SERVERS" >"$LIST_FILE"
chmod 644 "$LIST_FILE"
HONEST="address=localhost&port=$A_PORT"

# fetch TARGET URL [curl options...]: the status of one request whose
# request line names TARGET exactly as written (no normalising by curl);
# the body goes to $TMP/fetched.
fetch() {
    local target="$1" url="$2"
    shift 2
    curl -s --max-time 10 --path-as-is --request-target "$target" -o "$TMP/fetched" \
        -D "$TMP/fetched.headers" -w '%{http_code}' "$@" "$url/" || true
}

# --- Forms and methods --------------------------------------------------------

# method | query text | status | status under lighttpd, when another. The
# first rows are the program's form; each other row breaks one rule of it,
# and the web server answers it itself. A POST without a body gets
# lighttpd's own 411 (docs/deploying.md says so).
FORMS="
GET||200
GET|$HONEST&refresh=30&format=json|200
GET|$HONEST&format=metrics|200
GET|refresh=300&view=all&format=json|200
GET|view=all&format=metrics|200
GET|format=metrics&view=all|200
GET|$HONEST&x=1|400
GET|x=1|400
GET|address=localhost&&port=$A_PORT|400
GET|$HONEST&|400
GET|port=$A_PORT|400
GET|address=LOCALHOST&port=$A_PORT|400
GET|address=local_host|400
GET|address=|400
GET|address=$(head -c 65 /dev/zero | tr '\0' a)|400
GET|address=localhost&port=0$A_PORT|400
GET|address=localhost&port=02302|400
GET|address=localhost&port=0|400
GET|address=localhost&port=123456|400
GET|address=localhost&port=${A_PORT}0|400
GET|address=localhost&port=|400
GET|$HONEST&refresh=31|400
GET|$HONEST&refresh=300&refresh=300|400
GET|refresh=30&$HONEST|400
GET|address=localhost&view=all|400
GET|view=none|400
GET|view=all&refresh=30|400
GET|format=json&view=all|400
GET|$HONEST&format=xml|400
GET|format=json&format=json|400
GET|address=localhost&address=localhost|400
GET|address=%6cocalhost&port=$A_PORT|400
GET|$HONEST&x=$HOSTILE_LONG_TEXT|400
POST|$HONEST|405
POST-without-body|$HONEST|405|411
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
        case "$method" in
            GET) ;;
            POST-without-body) method=POST ;;
            *) body=(--data '') ;;
        esac
        status="$(curl -s --max-time 10 -X "$method" "${body[@]}" -o /dev/null -w '%{http_code}' \
            "$url${query:+?$query}")" || true
        [ "$status" = "$expected" ] || wrong+="$method ${query:0:60}: $status, not $expected"$'\n'
        [ "$expected" != 200 ] || served=$((served + 1))
    done <<<"$FORMS"
    check "$label: the program's form is served, each broken rule of it is 400, another method 405" \
        none_wrong "$wrong"
    a_restart
    check "$label: the program ran for none of the refused requests" at_most "$served" "$A_QUERIES"
}

# request target | status (a pattern) | status under lighttpd, when another.
# Each other spelling of the program's path is refused, by the recipe's 400
# or, where the web server does not bring it to the program at all, its
# 404. The pictures and the history are served, nothing else under
# /vantrel/.
PATHS="
/vantrel/vantrel?$HONEST|200
/vantrel/%76antrel?$HONEST|400
/vantrel/vantre%6C?$HONEST|400
//vantrel/vantrel?$HONEST|40[04]
/vantrel//vantrel?$HONEST|400
/vantrel/./vantrel?$HONEST|400
/x/../vantrel/vantrel?$HONEST|400
/vantrel/mapname/../vantrel?$HONEST|400
/vantrel/vantrel/N?$HONEST|40[04]
/vantrel/vantrel/|40[04]
/vantrel/vantrel%2f|40[04]
/vantrel/vantrel%2F?$HONEST|40[04]
/vantrel/vantrel/$HOSTILE_LONG_TEXT|40[04]|4[01][0-9]
/vantrel/vantrel#N|400
/vantrel/vantrel?$HONEST#N|400
/vantrel/vantrel?|400
http://127.0.0.1/vantrel/vantrel?$HONEST|400
/vantrel/VANTREL?$HONEST|404
/vantrel/vantrel.|404
/vantrel/|40[34]
/vantrel/mapname/|40[34]
/vantrel/mapname/none.gif|404
/vantrel/gametype/Unknown.gif|200
/vantrel/history/localhost-2302.svg|200
/vantrel/history/localhost-2302-7d.svg|200
/vantrel/history/localhost-2302-24h.svg|200
/vantrel/history/localhost-2302-30d.svg|200
/vantrel/history/localhost-2302-365d.svg|200
/vantrel/history/localhost-2302-1d.svg|40[34]
/vantrel/history/localhost-2302.html|200
/vantrel/history/history.json|200
/vantrel/history/localhost-2303.svg|40[34]
/vantrel/history/.hidden|40[34]
/vantrel/history/.localhost-2302.svg.Ab12Cd|40[34]
/vantrel/history/localhost-2302.svg.tmp|40[34]
/vantrel/history/localhost-2302.svg~|40[34]
/vantrel/history/state/history.sqlite3|40[34]
/vantrel/history/state/|40[34]
/vantrel/history/|40[34]
"

# from_cache: whether the last fetch was answered from the cache (its header
# of the test's own says HIT).
from_cache() { tr -d '\r' <"$TMP/fetched.headers" | grep -qix 'X-Cache[a-z-]*: HIT.*'; }

# path_tests LABEL URL: each row of PATHS; no answer is the program file;
# the program ran for the served rows only. A cache that normalises a
# spelling before it looks may answer it with the page of the exact path,
# from that page's own entry (the first row made it): a 200 that came from
# the cache, byte-equal to that page, is that.
path_tests() {
    local label="$1" url="$2" target expected other status wrong="" served=0 leaked=""
    while IFS='|' read -r target expected other; do
        [ -n "$target" ] || continue
        [ "$label" != lighttpd ] || expected="${other:-$expected}"
        status="$(fetch "$target" "$url")"
        [ "$status" != 200 ] || [ ! -s "$TMP/exact" ] || ! from_cache || ! cmp -s "$TMP/fetched" "$TMP/exact" ||
            { echo "    ${target:0:70}: the exact path's page, from its entry in the cache"; continue; }
        [ -s "$TMP/exact" ] || cp "$TMP/fetched" "$TMP/exact"
        [[ "$status" =~ ^($expected)$ ]] || wrong+="${target:0:70}: $status, not $expected"$'\n'
        ! cmp -s "$TMP/fetched" "$CGI/vantrel" || leaked+="${target:0:70}"$'\n'
        ! grep -qs -e '^secret$' -e '^root:' "$TMP/fetched" || leaked+="${target:0:70}: a planted file"$'\n'
        case "$status:$target" in 200:/vantrel/gametype/* | 200:/vantrel/history/*) ;; 200:*) served=$((served + 1)) ;; esac
    done <<<"$PATHS"
    check "$label: the program's path is served as sent, every other spelling refused, only pictures and history beside it" \
        none_wrong "$wrong"
    check "$label: no spelling gets the program file or a file planted in the history" none_wrong "$leaked"
    a_restart
    check "$label: the program ran for none of the refused spellings" at_most "$served" "$A_QUERIES"
    rm -f "$TMP/exact"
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

# recipe_start NAME [CGI_FOLDER]: starts the recipe (nginx-plain,
# nginx-cached, apache-plain, apache-cached, lighttpd; cgi-bin is Debian's
# generic cgi-bin of Apache with no recipe) for the program of CGI_FOLDER
# (default CGI) in a folder of its own; sets URL and ERROR_LOG.
recipe_start() {
    local name="$1" cgi="${2:-$CGI}" dir="$TMP/$1-$RANDOM"
    case "$name" in
        nginx-*) nginx_start "$dir" "$cgi" "${name#nginx-}" && URL="$NGINX_URL" ERROR_LOG="$dir/error.log" ;;
        apache-*) apache_start "$dir" "$cgi" "${name#apache-}" && URL="$APACHE_URL" ERROR_LOG="$APACHE_ERROR_LOG" ;;
        cgi-bin) apache_start "$dir" "$cgi" generic && URL="$APACHE_URL" ERROR_LOG="$APACHE_ERROR_LOG" ;;
        lighttpd) lighttpd_start "$dir" "$cgi" && URL="$LIGHTTPD_URL" ERROR_LOG="$dir/error.log" ;;
    esac
}
recipe_stop() {
    nginx_stop
    apache_stop
    lighttpd_stop
}
label_of() {
    case "$1" in
        nginx-*) echo "nginx ${1#nginx-}" ;;
        apache-*) echo "Apache ${1#apache-}" ;;
        cgi-bin) echo "Apache's cgi-bin, no recipe" ;;
        *) echo "$1" ;;
    esac
}

read -r -a RECIPES <<<"${VANTREL_HOSTILE_RECIPES:-nginx-plain nginx-cached apache-plain apache-cached lighttpd}"
PATTERN_FILTER="${VANTREL_HOSTILE_PATTERNS:-.}"

part() { [[ " ${VANTREL_HOSTILE_PARTS:-forms floods shield} " == *" $1 "* ]]; }

part forms && echo "== hostile: forms, methods and paths"
part forms && for recipe in "${RECIPES[@]}"; do
    label="$(label_of "$recipe")"
    if recipe_start "$recipe"; then
        form_tests "$label" "$URL/vantrel/vantrel"
        path_tests "$label" "$URL"
        case "$recipe" in *-cached) refusal_not_kept "$label" "$URL/vantrel/vantrel" ;; esac
        [ "$recipe" != lighttpd ] || honest_page_served lighttpd "$URL/vantrel/vantrel"
    else
        check_fail "$label did not start"
    fi
    recipe_stop
done

# --- Floods ---------------------------------------------------------------------

# The honest viewer's new pages: a form of B's page that is not in the
# cache yet, one for each pattern.
mapfile -t VIEWER_FORMS < <(allowed_forms 127.0.0.1 "127.0.0.1&port=$B_PORT")

# log_bound SECONDS: the error log's growth allowed in a flood of SECONDS.
log_bound() { echo $((ERROR_LOG_PER_MINUTE * $1 / 60)); }

load_client() { hostile_load "$LOAD_CONNECTIONS" "$1" "$2" "$3" "$TMP/wrk.out"; }

# flood PATTERN_BODY URL SECONDS: one wrk run of the pattern, in the
# background; its pid in WRK_PID.
flood() {
    hostile_wrk_script "$TMP/pattern.lua" "$1" localhost "localhost&port=$A_PORT" --first --overview
    load_client "$3" "$TMP/pattern.lua" "$2"
}
wrk_summary() { sed -n 's/^ *\([0-9]* requests in .*\)/    \1/p; s/^ *\(Non-2xx.*\)/    \1/p' "$TMP/wrk.out"; }

# warm_pages URL FORMS: one request for the honest page, or for every
# allowed form that queries A when the pattern has more than five.
warm_pages() {
    local query
    if [ "$2" -gt 5 ]; then
        allowed_forms localhost "localhost&port=$A_PORT" --first --overview
    else
        echo "$HONEST"
    fi | while read -r query; do
        curl -s --max-time 5 -o /dev/null "$1${query:+?$query}" || true
    done
}

# flood_tests LABEL URL ERROR_LOG: each pattern against one cached recipe.
flood_tests() {
    local label="$1" url="$2/vantrel/vantrel" log="$3" name forms body number=0
    local before grown
    while IFS='|' read -r name forms body; do
        [ -n "$name" ] || continue
        [[ "$name" =~ $PATTERN_FILTER ]] || continue
        echo "== hostile: $label, $name, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s"
        # The pages that the pattern asks for are there when the flood
        # comes (the honest one, or every allowed form): Apache's lock holds
        # requests back only while it renews a page that it has, and the
        # very first page of a query text is made by every request that
        # comes for it meanwhile (see docs/deploying.md). The count starts
        # after them.
        warm_pages "$url" "$forms"
        a_restart
        before="$(stat -c %s "$log")"
        flood "$body" "$2" "$LOAD_SECONDS"
        local new_page
        sleep $((LOAD_SECONDS / 2))
        # A new page: how fast it comes is bench/cache.sh's; a page held
        # back for seconds is a fault.
        new_page="$(viewer_milliseconds "$url?${VIEWER_FORMS[$number]}")"
        number=$((number + 1))
        wait "$WRK_PID" || true
        wrk_summary
        grown=$(($(stat -c %s "$log") - before))
        local bound=$(((forms * LOAD_SECONDS + CACHE_SECONDS - 1) / CACHE_SECONDS + 2))
        a_restart
        check "$label: $name: at most $bound queries to the game server ($A_QUERIES)" at_most "$bound" "$A_QUERIES"
        check "$label: $name: the viewer of another server got a new page within $HONEST_LIMIT_MS ms ($new_page ms)" \
            at_most "$HONEST_LIMIT_MS" "$new_page"
        check "$label: $name: the error log grew by under 1 MB a minute ($grown bytes)" \
            at_most "$(log_bound "$LOAD_SECONDS")" "$grown"
    done <<<"$(hostile_patterns localhost "$A_PORT")"
}

# refused_flood_tests LABEL URL ERROR_LOG: each pattern that the fixed form
# or the path refuses, against a plain recipe: the game server gets no
# query (two for the slack of the counts), the log stays within its bound.
refused_flood_tests() {
    local label="$1" url="$2" log="$3" name forms body before grown
    while IFS='|' read -r name forms body; do
        [ "$forms" = 0 ] || continue
        [[ "$name" =~ $PATTERN_FILTER ]] || continue
        echo "== hostile: $label, $name, $LOAD_CONNECTIONS connections for $PLAIN_SECONDS s"
        before="$(stat -c %s "$log")"
        flood "$body" "$url" "$PLAIN_SECONDS"
        wait "$WRK_PID" || true
        wrk_summary
        grown=$(($(stat -c %s "$log") - before))
        a_restart
        check "$label: $name: no query reaches the game server ($A_QUERIES)" at_most 2 "$A_QUERIES"
        check "$label: $name: the error log grew by under 1 MB a minute ($grown bytes)" \
            at_most "$(log_bound "$PLAIN_SECONDS")" "$grown"
    done <<<"$(hostile_patterns localhost "$A_PORT")"
}

# starving_tests LABEL URL: a visitor cycles every allowed form of the
# silent C (its address with its port, and the overviews) as
# fast as its connections allow; meanwhile each of five new pages of B for
# an honest visitor arrives within HONEST_LIMIT_MS.
starving_tests() {
    local label="$1" url="$2" slowest=0 took number
    echo "== hostile: $label, every form of a silent server, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s"
    hostile_wrk_script "$TMP/starve.lua" "return wrk.format('GET', PATH .. '?' .. FORMS[n % #FORMS + 1])" \
        "localhost&port=$C_PORT" --overview
    load_client "$LOAD_SECONDS" "$TMP/starve.lua" "$url"
    sleep 2
    for number in 0 1 2 3 4; do
        took="$(viewer_milliseconds "$url/vantrel/vantrel?${VIEWER_FORMS[$((number + 20))]}")"
        [ "$took" -le "$slowest" ] || slowest="$took"
        sleep 1
    done
    wait "$WRK_PID" || true
    wrk_summary
    check "$label: while a visitor cycles every form of a silent server, each honest page took at most $HONEST_LIMIT_MS ms ($slowest ms, the slowest of five)" \
        at_most "$HONEST_LIMIT_MS" "$slowest"
}

# two_sites URL: the queries that one URL made through each of the two
# sites: 2 when the second site did not get the first site's page.
two_sites() {
    local query="$HONEST&refresh=120"
    curl -s --max-time 5 -o /dev/null "$1?$query" || true
    curl -s --max-time 5 -o /dev/null -H 'Host: second.site' "$1?$query" || true
}

part floods && for recipe in "${RECIPES[@]}"; do
    label="$(label_of "$recipe")"
    if ! recipe_start "$recipe"; then
        check_fail "$label did not start"
        continue
    fi
    # A's count starts here (the last starving case queried it too, through
    # the overviews).
    a_restart
    case "$recipe" in
        *-cached) flood_tests "$label" "$URL" "$ERROR_LOG" ;;
        *) refused_flood_tests "$label" "$URL" "$ERROR_LOG" ;;
    esac
    if [ "$recipe" = nginx-cached ]; then
        cache_folder="$(dirname "$ERROR_LOG")/cache"
        kept="$(find "$cache_folder" -type f | wc -l)"
        # The allowed forms that query A, and B's that the viewer asked for.
        a_forms="$(allowed_forms localhost "localhost&port=$A_PORT" --first --overview | wc -l)"
        kept_limit=$((a_forms + ${#VIEWER_FORMS[@]} + 1))
        check "nginx cached: the floods left only allowed pages in the cache (at most $kept_limit, $kept)" \
            at_most "$kept_limit" "$kept"
        size="$(du -sk "$cache_folder" | cut -f1)"
        check "nginx cached: the cache holds no more than its max_size ($size KB of $CACHE_LIMIT_KB KB)" \
            at_most "$CACHE_LIMIT_KB" "$size"
        echo "== hostile: two sites on one nginx"
        # The floods made the first site's page too: once it is older than
        # the cache time, asking for it renews it.
        sleep $((CACHE_SECONDS + 1))
        a_restart
        two_sites "$URL/vantrel/vantrel"
        a_restart
        check "nginx cached: two sites on one nginx never share a page (each made its own)" \
            equal 2 "$A_QUERIES"
    fi
    starving_tests "$label" "$URL"
    recipe_stop
done

# --- The program's own shield -----------------------------------------------------

# The same visitor through every recipe, plain and cached, and through
# Debian's generic cgi-bin with no recipe at all, to the program that keeps
# its answers: each request of the crowd is the next of all the patterns
# above in turn, or the next allowed form of the silent C. However the web
# server lets them through, A and B get at most one query per fresh period
# and one more, C one per fresh period and the second that it is waited
# for, and one more; from cold (no kept answer) as from warm.

# crowd_script FILE PATH: the wrk script of the crowd, for the program at
# PATH.
crowd_script() {
    local file="$1" functions="" name forms body silent
    while IFS='|' read -r name forms body; do
        functions+="function(n) $body end,"$'\n'
    done <<<"$(hostile_patterns localhost "$A_PORT")"
    silent="$(allowed_forms "localhost&port=$C_PORT" | sed "s/.*/'&',/" | paste -sd' ')"
    HOSTILE_PATH="$2" hostile_wrk_script "$file" 'return crowd(n)' localhost "localhost&port=$A_PORT" --first --overview
    cat >>"$file" <<EOF
SILENT = { $silent }
PATTERNS = {
$functions function(n) return wrk.format('GET', PATH .. '?' .. SILENT[n % #SILENT + 1]) end,
}
function crowd(n) return PATTERNS[n % #PATTERNS + 1](math.floor(n / #PATTERNS)) end
EOF
}

# honest_looks URL FIRST: five new pages of B (its forms from FIRST on), one
# a second, while a flood runs; the slowest in SLOWEST.
honest_looks() {
    local took number
    SLOWEST=0
    for number in 0 1 2 3 4; do
        took="$(viewer_milliseconds "$1?${VIEWER_FORMS[$(($2 + number))]}")"
        [ "$took" -le "$SLOWEST" ] || SLOWEST="$took"
        sleep 1
    done
}

# at_most_each "BOUND COUNT"...: at_most for each pair.
at_most_each() {
    local pair
    for pair in "$@"; do
        # shellcheck disable=SC2086 # two words
        at_most $pair || return
    done
}

# shield_tests LABEL PATH: the crowd from cold, then from warm.
shield_tests() {
    local label="$1" path="$2" start first answering silent
    answering=$(((LOAD_SECONDS + FRESH_SECONDS - 1) / FRESH_SECONDS + 1))
    silent=$(((LOAD_SECONDS + FRESH_SECONDS) / (FRESH_SECONDS + 1) + 1))
    crowd_script "$TMP/crowd.lua" "$path"
    for start in cold warm; do
        echo "== hostile: $label, kept answers, the crowd from $start, $LOAD_CONNECTIONS connections for $LOAD_SECONDS s"
        first=5
        [ "$start" = warm ] || { find "$ANSWERS" -mindepth 1 -delete; first=0; }
        game_restart A B C
        load_client "$LOAD_SECONDS" "$TMP/crowd.lua" "$URL"
        sleep 2
        honest_looks "$URL$path" "$first"
        wait "$WRK_PID" || true
        wrk_summary
        game_restart A B C
        check "$label: the crowd from $start: A, B and C got at most $answering, $answering and $silent queries (${QUERIES[A]}, ${QUERIES[B]}, ${QUERIES[C]})" \
            at_most_each "$answering ${QUERIES[A]}" "$answering ${QUERIES[B]}" "$silent ${QUERIES[C]}"
        check "$label: the crowd from $start: each honest page took at most $HONEST_LIMIT_MS ms ($SLOWEST ms, the slowest of five)" \
            at_most "$HONEST_LIMIT_MS" "$SLOWEST"
    done
}

# many_visitors LABEL: VISITORS visitors, each from an address of its own
# and with as many connections as nginx's limit per visitor lets through,
# cycle every allowed form of the silent C; an honest visitor's new pages of
# B each come within HONEST_LIMIT_MS (the program waits for C once a fresh
# period, not once a request).
VISITORS=64
many_visitors() {
    local label="$1" limit crowd
    limit="$(sed -n 's/^ *limit_conn vantrel_clients \([0-9]*\);$/\1/p' "$DEPLOY/nginx/vantrel.conf")"
    allowed_forms "localhost&port=$C_PORT" --overview | sed 's|^|/vantrel/vantrel?|' >"$TMP/silent-targets"
    echo "== hostile: $label, kept answers, $VISITORS visitors from $VISITORS addresses, $limit connections each, for $LOAD_SECONDS s"
    setsid nice -n 19 timeout $((LOAD_SECONDS + 30)) node "$ROOT/tests/web/crowd-client.js" "$URL" \
        "$TMP/silent-targets" "$VISITORS" "$limit" "$LOAD_SECONDS" >"$TMP/crowd.out" 2>&1 &
    crowd=$!
    sleep 2
    honest_looks "$URL/vantrel/vantrel" 10
    wait "$crowd" || true
    sed 's/^/    /' "$TMP/crowd.out"
    check "$label: $VISITORS visitors from $VISITORS addresses cycle a silent server: each honest page took at most $HONEST_LIMIT_MS ms ($SLOWEST ms, the slowest of five)" \
        at_most "$HONEST_LIMIT_MS" "$SLOWEST"
}

# The kept answers' folder, as the package makes it: the web servers'
# user's, for it alone.
mkdir -p "$ANSWERS"
chown www-data:www-data "$ANSWERS"
chmod 700 "$ANSWERS"
part shield && for recipe in "${RECIPES[@]}" cgi-bin; do
    label="$(label_of "$recipe")"
    path=/vantrel/vantrel
    [ "$recipe" != cgi-bin ] || path=/cgi-bin/vantrel
    # The load client stands for a crowd: nginx's limit per visitor lifted.
    if DEPLOY_CLIENT_LIMIT=1024 recipe_start "$recipe" "$CGI_KEPT"; then
        shield_tests "$label" "$path"
    else
        check_fail "$label did not start"
    fi
    recipe_stop
    case "$recipe" in
        nginx-*)
            if recipe_start "$recipe" "$CGI_KEPT"; then
                many_visitors "$label"
            else
                check_fail "$label did not start"
            fi
            recipe_stop
            ;;
    esac
done

check "every process started here is stopped" nothing_left "$TMP"

check_summary
