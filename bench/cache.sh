#!/usr/bin/env bash
# The web servers side by side, loaded with wrk on loopback: lighttpd and
# nginx with fcgiwrap running vantrel on every request, and the micro-cache
# recipes of deploy/ for nginx and Apache. For each, at 8 and at 64
# connections: pages per second, latency p50 and p99, and the status queries
# per second that reach the stand-in game server (one query text). Then the
# hostile table: the game server's queries per second through each cached
# recipe, as it was before the fixed query form (from git history) and as it
# is, under each pattern of a visitor who busts the cache (64 connections),
# and how fast an honest viewer of another listed server gets a page in the
# cache and a new page meanwhile.
#
# Run by bench/run.sh, or alone (as root: the recipes are installed where
# they go, in a mount namespace of the script's own, and Apache runs its CGI
# programs as www-data):
#
#   sudo ./bench/cache.sh
#
# BENCH_CACHE_SECONDS sets the length of each measurement (default 10),
# BENCH_CACHE_ROUNDS the number of rounds over all servers (default 3; the
# table gives the medians); BENCH_QUICK=1 makes it one round of 2 s.
# BENCH_CACHE_PARTS (default "web hostile") names the parts to run.
# Results go to BENCH_CACHE_OUT (default build/bench/results-cache/); the
# tables are appended to BENCH_SUMMARY (default summary.md there). Not a
# test: no figure makes it fail; it stops when a server does not start or
# gives a wrong page.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/deploy-lib.sh"
. "$BENCH/lib.sh"
need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${DEPLOY_PACKAGES[@]}" wrk
deploy_private_etc "$@"

SECONDS_EACH=${BENCH_CACHE_SECONDS:-10}
ROUNDS=${BENCH_CACHE_ROUNDS:-3}
[ "${BENCH_QUICK:-0}" = 1 ] && SECONDS_EACH=2 ROUNDS=1

BUILD="$ROOT/build/bench"
OUT="${BENCH_CACHE_OUT:-$BUILD/results-cache}"
SUMMARY="${BENCH_SUMMARY:-$OUT/summary.md}"
STANDIN="$BUILD/standin/halo-standin"
SCENARIO="$ROOT/standin/scenarios/team-game.txt"
CACHE_SECONDS="$(deploy_cache_seconds)"
# wrk stands for a crowd of visitors, but comes from one address: nginx's
# limit per visitor is lifted for it.
export DEPLOY_CLIENT_LIMIT=1024
mkdir -p "$OUT"
[ -x "$BUILD/vantrel" ] && [ -x "$STANDIN" ] ||
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON

# The CGI folder and the servers' files lie in a temporary folder that
# www-data can reach.
TMP="$(mktemp -d /tmp/vantrel-bench-cache.XXXXXX)"
chmod 755 "$TMP"
CGI="$TMP/cgi-bin"
web_install_cgi "$BUILD" "$CGI"
cleanup() {
    web_stop
    nginx_stop
    apache_stop
    standin_stop >/dev/null
    stop_pid "$VIEWER_PID"
    deploy_private_etc_remove
    rm -rf "$TMP"
}
VIEWER_PID=""
trap cleanup EXIT

# One game server, started afresh on the same port for every measurement so
# that its count is the measurement's; the site's list holds it.
GAME_PORT="$(free_port)"
export DEPLOY_SERVERS="localhost:$GAME_PORT"
QUERY="address=localhost&port=$GAME_PORT"
game_start() {
    standin_start "$TMP/standin" "$STANDIN" --port "$GAME_PORT" --scenario "$SCENARIO" \
        --lifetime $((SECONDS_EACH + 60)) || fail "halo-standin did not start"
}
# game_stop: stops it and keeps its count in GAME_QUERIES (in this shell,
# not in a $(...), so that no pid of an ended stand-in is kept).
game_stop() {
    standin_stop >"$TMP/standin.report"
    GAME_QUERIES="$(sed -n 's/^queries \([0-9]*\) .*/\1/p' "$TMP/standin.report")"
}

# server_start NAME: starts the server of one column; sets URL, the address
# of the program.
server_start() {
    case "$1" in
        "lighttpd uncached") web_start "$TMP/lighttpd" "$CGI" && URL="$WEB_URL/vantrel" ;;
        "nginx uncached") nginx_start "$TMP/nginx" "$CGI" plain && URL="$NGINX_URL/vantrel/vantrel" ;;
        "nginx cached") nginx_start "$TMP/nginx-cached" "$CGI" cached && URL="$NGINX_URL/vantrel/vantrel" ;;
        "Apache cached") apache_start "$TMP/apache" "$CGI" cached && URL="$APACHE_URL/vantrel/vantrel" ;;
    esac || fail "$1 did not start"
}

server_stop() {
    web_stop
    nginx_stop
    apache_stop
}

# measure NAME CONNECTIONS: one wrk run against a fresh stand-in, after one
# request that makes the first page (Apache's lock does not cover that one:
# see the README); prints "rps p50_us p99_us queries_per_s errors".
measure() {
    local name="$1" connections="$2" threads report
    threads=$((connections < 4 ? connections : 4))
    game_start
    curl -s --max-time 5 -o "$TMP/page.http" "$URL?$QUERY" || true
    cgi_body "$CGI" "$QUERY" "$TMP/page.body" VANTREL_SERVERS="$DEPLOY_SERVERS" &&
        cmp -s "$TMP/page.body" "$TMP/page.http" || fail "$name: the page differs from a direct run"
    report="$OUT/wrk-${name// /-}-$connections.txt"
    wrk -t"$threads" -c"$connections" -d"${SECONDS_EACH}s" --latency "$URL?$QUERY" >"$report"
    game_stop
    wrk_figures "$report" | awk -v queries="$((GAME_QUERIES - 2))" -v seconds="$SECONDS_EACH" \
        '{ printf "%.0f %.0f %.0f %.2f %d\n", $1, $2, $3, queries / seconds, $4 }'
}

PARTS=" ${BENCH_CACHE_PARTS:-web hostile} "
SERVERS=("lighttpd uncached" "nginx uncached" "nginx cached" "Apache cached")
if [[ "$PARTS" == *" web "* ]]; then
    : >"$OUT/cache.tsv"
    for round in $(seq "$ROUNDS"); do
        for server in "${SERVERS[@]}"; do
            echo "round $round: $server: wrk, ${SECONDS_EACH}s at 8 and at 64 connections"
            server_start "$server"
            for connections in 8 64; do
                measure "$server" "$connections" >"$TMP/figures"
                echo "$server|$connections|$(cat "$TMP/figures")" >>"$OUT/cache.tsv"
            done
            server_stop
        done
    done

    # figure SERVER CONNECTIONS FIELD: the median over the rounds.
    figure() {
        awk -F'|' -v s="$1" -v c="$2" -v f="$3" '$1 == s && $2 == c { split($3, v, " "); print v[f] }' \
            "$OUT/cache.tsv" | median
    }

    # The uncached pages per second of the same connections, for the ratio.
    uncached_best() {
        local server best=0 rps
        for server in "${SERVERS[@]}"; do
            case "$server" in *uncached) ;; *) continue ;; esac
            rps="$(figure "$server" "$1" 1)"
            best="$(awk -v a="$rps" -v b="$best" 'BEGIN { print (a > b) ? a : b }')"
        done
        echo "$best"
    }
    say "## Web servers and micro-caches (wrk, ${SECONDS_EACH}s per measurement, one query text, medians of $ROUNDS rounds)"
    say ""
    say "Cache time $CACHE_SECONDS s. Game-server queries are those the stand-in counted during the"
    say "measurement; × uncached is pages per second over the better uncached figure at the same"
    say "connections; errors are wrk's failed or non-2xx requests over all rounds."
    say ""
    say "| connections | server | pages/s | × uncached | p50 µs | p99 µs | queries/s | queries per cache time | errors |"
    say "|---|---|---|---|---|---|---|---|---|"
    for connections in 8 64; do
        best="$(uncached_best "$connections")"
        for server in "${SERVERS[@]}"; do
            rps="$(figure "$server" "$connections" 1)" p50="$(figure "$server" "$connections" 2)"
            p99="$(figure "$server" "$connections" 3)" qps="$(figure "$server" "$connections" 4)"
            errors="$(awk -F'|' -v s="$server" -v c="$connections" '$1 == s && $2 == c { split($3, v, " "); e += v[5] }
                END { print e + 0 }' "$OUT/cache.tsv")"
            say "| $connections | $server | $rps | $(awk -v a="$rps" -v b="$best" 'BEGIN { printf "%.1f", a / b }') |" \
                "$p50 | $p99 | $qps | $(awk -v q="$qps" -v t="$CACHE_SECONDS" 'BEGIN { printf "%.2f", q * t }') | $errors |"
        done
    done
    say ""
fi
[[ "$PARTS" == *" hostile "* ]] || exit 0

# --- A hostile visitor, before and after the fixed form ----------------------

# The recipes before the fixed form: those of the commit before the one that
# added the lighttpd recipe with it. The nginx recipe then had no list line
# (the list line goes after include fastcgi_params, as the README said), the
# Apache cache went beside the plain recipe; each gets the first comment that
# says where it goes; the list line goes in as for the recipes of today.
before_recipes() {
    local dir="$1" commit
    commit="$(git -C "$ROOT" log --diff-filter=A --format=%H -- deploy/lighttpd/50-vantrel.conf | tail -n 1)"
    [ -n "$commit" ] || fail "no commit in the history adds deploy/lighttpd/50-vantrel.conf"
    old() { git -C "$ROOT" show "$commit^:deploy/$1"; }
    mkdir -p "$dir/nginx" "$dir/apache"
    { echo "# /etc/nginx/conf.d/vantrel-cache-zone.conf"; old nginx/vantrel-cache-zone.conf; } \
        >"$dir/nginx/vantrel-cache-zone.conf"
    { echo "# /etc/nginx/snippets/vantrel-cached.conf"; old nginx/vantrel-cached.conf; } \
        >"$dir/nginx/vantrel-cached.conf"
    { echo "# /etc/apache2/conf-available/vantrel-cache.conf, after"
        echo "# a2enmod cgid cache cache_socache socache_shmcb buffer expires"
        old apache/vantrel.conf
        old apache/vantrel-cache.conf; } >"$dir/apache/vantrel-cache.conf"
    # The limit per visitor came later: an empty file in its place.
    echo "# /etc/nginx/conf.d/vantrel-clients.conf" >"$dir/nginx/vantrel-clients.conf"
}
before_recipes "$TMP/before"

# The honest viewer's game server, another entry of the list: its pages are
# timed while a visitor floods the first.
standin_start "$TMP/standin-viewer" "$STANDIN" --scenario "$ROOT/tests/scenarios/free-for-all.txt" \
    --lifetime 3600 || fail "halo-standin did not start"
VIEWER_PID="$STANDIN_PID" VIEWER_PORT="$STANDIN_PORT" STANDIN_PID=""
HOSTILE_SERVERS="$DEPLOY_SERVERS 127.0.0.1:$VIEWER_PORT"
VIEWED="address=127.0.0.1&port=$VIEWER_PORT&refresh=60"
mapfile -t VIEWER_FORMS < <(allowed_forms 127.0.0.1 "127.0.0.1&port=$VIEWER_PORT" | grep -vx "$VIEWED")

# hostile_measure NUMBER: one pattern's wrk run ($TMP/pattern.lua) against a
# fresh stand-in, once a request has made the honest page (through a
# stand-in of its own), the load client at the lowest priority in a session
# of its own as a flood from other machines; halfway, the viewer looks at
# its page in the cache five times and at a new page (the NUMBERth form of
# its server). Prints the game server's queries per second, the middle of
# the five looks and the new page, in milliseconds.
hostile_measure() {
    local cached new_page
    game_start
    curl -s --max-time 5 -o /dev/null "$URL?$QUERY" || true
    curl -s --max-time 5 -o /dev/null "$URL?$VIEWED" || true
    game_stop
    game_start
    hostile_load 64 "$SECONDS_EACH" "$TMP/pattern.lua" "$URL" "$OUT/wrk-hostile.txt"
    sleep $((SECONDS_EACH / 2))
    cached="$(for _ in 1 2 3 4 5; do viewer_milliseconds "$URL?$VIEWED"; echo; done | median)"
    new_page="$(viewer_milliseconds "$URL?${VIEWER_FORMS[$1]}")"
    wait "$WRK_PID" || true
    game_stop
    awk -v q="$GAME_QUERIES" -v s="$SECONDS_EACH" -v c="$cached" -v n="$new_page" \
        'BEGIN { printf "%.1f|%d|%d", q / s, c, n }'
}

COLUMNS=("nginx before" "nginx after" "Apache before" "Apache after")
: >"$OUT/hostile.tsv"
for column in "${COLUMNS[@]}"; do
    case "$column" in *before) recipes="$TMP/before" ;; *) recipes="$ROOT/deploy" ;; esac
    echo "hostile: $column: wrk, ${SECONDS_EACH}s at 64 connections per pattern"
    case "$column" in
        nginx*) DEPLOY="$recipes" DEPLOY_SERVERS="$HOSTILE_SERVERS" nginx_start "$TMP/nginx-hostile" "$CGI" cached &&
            URL="$NGINX_URL/vantrel/vantrel" ;;
        Apache*) DEPLOY="$recipes" DEPLOY_SERVERS="$HOSTILE_SERVERS" apache_start "$TMP/apache-hostile" "$CGI" cached &&
            URL="$APACHE_URL/vantrel/vantrel" ;;
    esac || fail "$column did not start"
    number=0
    while IFS='|' read -r pattern _ body; do
        hostile_wrk_script "$TMP/pattern.lua" "$body" localhost "localhost&port=$GAME_PORT" --first --overview
        hostile_measure "$number" >"$TMP/figure"
        number=$((number + 1))
        echo "$column|$pattern|$(cat "$TMP/figure")" >>"$OUT/hostile.tsv"
    done <<<"$(hostile_patterns localhost "$GAME_PORT")"
    server_stop
done
stop_pid "$VIEWER_PID"
VIEWER_PID=""

say "## A hostile visitor (wrk, 64 connections, ${SECONDS_EACH}s per pattern, one round)"
say ""
say "The game server's status queries per second through each cached recipe, before the fixed"
say "query form and with it, the list holding the game server; a request made the honest page"
say "before each pattern."
say ""
say "| what a visitor does | nginx before | nginx after | Apache before | Apache after |"
say "|---|---|---|---|---|"
# hostile_figure COLUMN PATTERN FIELD: one figure of hostile.tsv (3 the
# queries per second, 4 the viewer's page in the cache, 5 its new page).
hostile_figure() {
    awk -F'|' -v c="$1" -v p="$2" -v f="$3" '$1 == c && $2 == p { print $f }' "$OUT/hostile.tsv"
}
while IFS='|' read -r pattern _; do
    row="| $pattern |"
    for column in "${COLUMNS[@]}"; do row+=" $(hostile_figure "$column" "$pattern" 3) |"; done
    say "$row"
done <<<"$(hostile_patterns localhost "$GAME_PORT")"
say ""
say "The honest viewer of another listed server during the same floods, in milliseconds: a page"
say "in the cache (the middle of five looks) and a new page (a form of its page not asked before),"
say "from an address of its own, while the load client runs at the lowest priority in a session"
say "of its own (a flood comes from other machines)."
say ""
say "| what a visitor does | nginx before | nginx after | Apache before | Apache after |"
say "|---|---|---|---|---|"
while IFS='|' read -r pattern _; do
    row="| $pattern |"
    for column in "${COLUMNS[@]}"; do
        row+=" $(hostile_figure "$column" "$pattern" 4) / $(hostile_figure "$column" "$pattern" 5) |"
    done
    say "$row"
done <<<"$(hostile_patterns localhost "$GAME_PORT")"
say ""
