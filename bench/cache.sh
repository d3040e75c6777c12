#!/usr/bin/env bash
# The web servers side by side, loaded with wrk on loopback: lighttpd and
# nginx with fcgiwrap running vantrel on every request, and the micro-cache
# recipes of deploy/ for nginx and Apache. For each, at 8 and at 64
# connections: pages per second, latency p50 and p99, and the status queries
# per second that reach the stand-in game server (one query text).
#
# Run by bench/run.sh, or alone (as root: Apache runs its CGI programs as
# www-data):
#
#   sudo ./bench/cache.sh
#
# BENCH_CACHE_SECONDS sets the length of each measurement (default 10),
# BENCH_CACHE_ROUNDS the number of rounds over all servers (default 3; the
# table gives the medians); BENCH_QUICK=1 makes it one round of 2 s. Results go to BENCH_CACHE_OUT (default
# build/bench/results-cache/); the table is appended to BENCH_SUMMARY (default
# summary.md there). Not a test: no figure makes it fail; it stops when a
# server does not start or gives a wrong page.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/deploy-lib.sh"

SECONDS_EACH=${BENCH_CACHE_SECONDS:-10}
ROUNDS=${BENCH_CACHE_ROUNDS:-3}
[ "${BENCH_QUICK:-0}" = 1 ] && SECONDS_EACH=2 ROUNDS=1
need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" "${DEPLOY_PACKAGES[@]}" wrk

BUILD="$ROOT/build/bench"
OUT="${BENCH_CACHE_OUT:-$BUILD/results-cache}"
SUMMARY="${BENCH_SUMMARY:-$OUT/summary.md}"
STANDIN="$BUILD/standin/halo-standin"
SCENARIO="$ROOT/standin/scenarios/team-game.txt"
CACHE_SECONDS="$(deploy_cache_seconds)"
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
    rm -rf "$TMP"
}
trap cleanup EXIT

say() { printf '%s\n' "$*" | tee -a "$SUMMARY"; }
fail() { echo "bench: $*" >&2; exit 1; }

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
    local name="$1" connections="$2" threads query report queries
    threads=$((connections < 4 ? connections : 4))
    standin_start "$TMP/standin" "$STANDIN" --scenario "$SCENARIO" --lifetime $((SECONDS_EACH + 60)) ||
        fail "halo-standin did not start"
    query="address=127.0.0.1&port=$STANDIN_PORT"
    curl -s --max-time 5 -o "$TMP/page.http" "$URL?$query" || true
    (cd "$CGI" && env -i QUERY_STRING="$query" ./vantrel) >"$TMP/page.direct"
    strip_cgi_header "$TMP/page.direct" "$TMP/page.body" && cmp -s "$TMP/page.body" "$TMP/page.http" ||
        fail "$name: the page differs from a direct run"
    report="$OUT/wrk-${name// /-}-$connections.txt"
    wrk -t"$threads" -c"$connections" -d"${SECONDS_EACH}s" --latency "$URL?$query" >"$report"
    queries="$(queries_of_report "$(standin_stop)")"
    awk -v queries="$((queries - 2))" -v seconds="$SECONDS_EACH" '
        function us(t) {
            if (t ~ /us$/) return t + 0; if (t ~ /ms$/) return t * 1000; if (t ~ /s$/) return t * 1e6; return t
        }
        $1 == "50%" { p50 = us($2) } $1 == "99%" { p99 = us($2) } $1 == "Requests/sec:" { rps = $2 }
        /Non-2xx/ { errors += $NF } /Socket errors/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
        END { printf "%.0f %.0f %.0f %.2f %d\n", rps, p50, p99, queries / seconds, errors }' "$report"
}

queries_of_report() { sed -n 's/^queries \([0-9]*\) .*/\1/p' <<<"$1"; }

SERVERS=("lighttpd uncached" "nginx uncached" "nginx cached" "Apache cached")
: >"$OUT/cache.tsv"
for round in $(seq "$ROUNDS"); do
    for server in "${SERVERS[@]}"; do
        echo "round $round: $server: wrk, ${SECONDS_EACH}s at 8 and at 64 connections"
        server_start "$server"
        for connections in 8 64; do
            echo "$server|$connections|$(measure "$server" "$connections")" >>"$OUT/cache.tsv"
        done
        server_stop
    done
done

# median SERVER CONNECTIONS FIELD: the median over the rounds.
median() {
    awk -F'|' -v s="$1" -v c="$2" -v f="$3" '$1 == s && $2 == c { split($3, v, " "); print v[f] }' \
        "$OUT/cache.tsv" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The uncached pages per second of the same connections, for the ratio.
uncached_best() {
    local server best=0 rps
    for server in "${SERVERS[@]}"; do
        case "$server" in *uncached) ;; *) continue ;; esac
        rps="$(median "$server" "$1" 1)"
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
        rps="$(median "$server" "$connections" 1)" p50="$(median "$server" "$connections" 2)"
        p99="$(median "$server" "$connections" 3)" qps="$(median "$server" "$connections" 4)"
        errors="$(awk -F'|' -v s="$server" -v c="$connections" '$1 == s && $2 == c { split($3, v, " "); e += v[5] }
            END { print e + 0 }' "$OUT/cache.tsv")"
        say "| $connections | $server | $rps | $(awk -v a="$rps" -v b="$best" 'BEGIN { printf "%.1f", a / b }') |" \
            "$p50 | $p99 | $qps | $(awk -v q="$qps" -v t="$CACHE_SECONDS" 'BEGIN { printf "%.2f", q * t }') | $errors |"
    done
done
say ""
