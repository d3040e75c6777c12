#!/usr/bin/env bash
# The benchmarks: what one CGI run of vantrel costs next to the floor (the
# least a run can do, bench/floor.c) and next to qstat, all on loopback
# against the stand-in game server's six-player team game; format=json
# against the page; the overview of eight stand-ins against one run and
# against the floor asking eight, and with one of them silent; then the
# same two programs under lighttpd, and the micro-benchmarks of the decoder
# and the page writers. Builds a Release vantrel into build/bench; results go to
# build/bench/results/ (summary.md holds every table).
#
# Not a test: nothing here passes or fails on a figure. It stops only when a
# program does not run or gives a wrong page.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/lib.sh"
. "$BENCH/../scripts/web-lib.sh"
. "$BENCH/lib.sh"

# Sizes of the measurements; BENCH_QUICK=1 makes them small, for trying the
# script out.
BATCH=${BENCH_BATCH:-200}          # runs per batch in the batched timing
BATCH_ROUNDS=${BENCH_BATCH_ROUNDS:-21}
SINGLE_ROUNDS=${BENCH_SINGLE_ROUNDS:-1000}
MEMORY_RUNS=${BENCH_MEMORY_RUNS:-51}
SILENT_ROUNDS=${BENCH_SILENT_ROUNDS:-7}
WRK_SECONDS=${BENCH_WRK_SECONDS:-3}
WRK_ROUNDS=${BENCH_WRK_ROUNDS:-7}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    BATCH=20 BATCH_ROUNDS=3 SINGLE_ROUNDS=30 MEMORY_RUNS=5 SILENT_ROUNDS=1
    WRK_SECONDS=1 WRK_ROUNDS=1
fi

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" libbenchmark-dev qstat hyperfine wrk time strace jq

BUILD="$ROOT/build/bench"
CGI="$BUILD/cgi-bin"
OUT="$BUILD/results"
TIMER="$BUILD/bench/bench-timer"
STANDIN="$BUILD/standin/halo-standin"
SCENARIO="$ROOT/standin/scenarios/team-game.txt"
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY="$OUT/summary.md"
: >"$SUMMARY"

# Everything started here is stopped by its pid.
STARTED_PIDS=()
stop_started() {
    web_stop
    local pid
    for pid in "${STARTED_PIDS[@]}"; do
        stop_pid "$pid"
    done
    STARTED_PIDS=()
}
trap stop_started EXIT

# start_standin NAME OPTIONS...: starts halo-standin, output in
# $OUT/standin-NAME/; sets STANDIN_PID and STANDIN_PORT.
start_standin() {
    local name="$1"
    shift
    standin_start "$OUT/standin-$name" "$STANDIN" "$@" || fail "halo-standin $name did not start"
    STARTED_PIDS+=("$STANDIN_PID")
}

# stop_standin PID NAME: stops it and prints its report line.
stop_standin() {
    standin_stop "$1" "$OUT/standin-$2/standin.out"
}

# min / median / max of the numbers on standard input.
spread() {
    sort -n | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# --- Build ---------------------------------------------------------------
echo "building a Release vantrel, the floor program and the benchmarks into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON
rm -rf "$CGI"
cmake --install "$BUILD" --prefix "$CGI" >/dev/null

start_standin answering --scenario "$SCENARIO" --lifetime 1800
ANSWERING_PID=$STANDIN_PID
PORT=$STANDIN_PORT
QUERY="address=127.0.0.1&port=$PORT&refresh=30"

# The floor writes a page exactly as long as vantrel's for this request.
PAGE="$OUT/vantrel-page.html"
(cd "$CGI" && env -i QUERY_STRING="$QUERY" ./vantrel >"$PAGE")
grep -q 'Kestrel' "$PAGE" || fail "vantrel's page does not show the team game"
PAGE_BYTES=$(wc -c <"$PAGE")
cmake -S "$ROOT" -B "$BUILD" -DVANTREL_FLOOR_PAGE_BYTES="$PAGE_BYTES" >/dev/null
cmake --build "$BUILD" --target vantrel-floor >/dev/null
cp "$BUILD/bench/vantrel-floor" "$CGI/"
FLOOR_BYTES=$( (cd "$CGI" && env -i QUERY_STRING="$QUERY" ./vantrel-floor) | wc -c)
[ "$FLOOR_BYTES" = "$PAGE_BYTES" ] || fail "floor page $FLOOR_BYTES bytes, vantrel's $PAGE_BYTES"
QSTAT="$(command -v quakestat)"
"$QSTAT" -gs2 "127.0.0.1:$PORT" -P -R -xml | grep -q 'Kestrel' || fail "qstat got no answer"

# --- The machine and the program -----------------------------------------
say "# Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- Machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory," \
    "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- Request: QUERY_STRING=address=127.0.0.1&port=PORT&refresh=30, the stand-in's" \
    "team game with six players; page $PAGE_BYTES bytes (the floor's too)"
NEEDED=$(readelf -d "$CGI/vantrel" | awk '/NEEDED/ {gsub(/[][]/, "", $NF); print $NF}' | tr '\n' ' ')
say "- vantrel: $(stat -c %s "$CGI/vantrel") bytes; shared libraries it needs: ${NEEDED% }" \
    "($(ldd "$CGI/vantrel" | grep -c '=>') loaded by ldd's count)"
case "$NEEDED" in *stdc++*) say "  **libstdc++ is loaded at run time**" ;; esac

# The page must leave in a few writes, not one per piece: standard output is
# a pipe here, as under a web server.
(cd "$CGI" && env -i QUERY_STRING="$QUERY" strace -f -e trace=write -o "$OUT/strace-write.txt" \
    ./vantrel | cat >/dev/null)
WRITES=$(grep -c 'write(1,' "$OUT/strace-write.txt" || true)
WRITTEN=$(awk -F'= ' '/write\(1,/ {s += $NF} END {print s + 0}' "$OUT/strace-write.txt")
(cd "$CGI" && env -i QUERY_STRING="$QUERY" strace -c -o "$OUT/strace-count.txt" ./vantrel | cat >/dev/null)
SYSCALLS=$(awk '/total/ {print $4}' "$OUT/strace-count.txt")
(cd "$CGI" && env -i QUERY_STRING="$QUERY" strace -c -o "$OUT/strace-count-floor.txt" ./vantrel-floor | cat >/dev/null)
FLOOR_SYSCALLS=$(awk '/total/ {print $4}' "$OUT/strace-count-floor.txt")
say "- Page output: $WRITTEN bytes in $WRITES write calls to the pipe;" \
    "$SYSCALLS system calls in the whole run (floor: $FLOOR_SYSCALLS)"
say ""

COMMANDS=(
    "floor|$CGI|QUERY_STRING=$QUERY PATH=/usr/bin:/bin|./vantrel-floor"
    "vantrel|$CGI|QUERY_STRING=$QUERY PATH=/usr/bin:/bin|./vantrel"
    "qstat|$OUT|PATH=/usr/bin:/bin|$QSTAT -gs2 127.0.0.1:$PORT -P -R -xml"
)

# --- Whole runs, timed ---------------------------------------------------
echo "timing whole runs (batches of $BATCH, then single runs)"
say "## One run against the answering server"
say ""
"$TIMER" --rounds "$BATCH_ROUNDS" --warmup 2 --batch "$BATCH" --raw "$OUT/batched.tsv" \
    --title "Batched" "${COMMANDS[@]}" | tee -a "$SUMMARY"
"$TIMER" --rounds "$SINGLE_ROUNDS" --warmup 20 --batch 1 --raw "$OUT/single.tsv" \
    --title "Single runs" "${COMMANDS[@]}" | tee -a "$SUMMARY"

echo "cross-checking with hyperfine"
(cd "$CGI" && env -i QUERY_STRING="$QUERY" PATH=/usr/bin:/bin \
    hyperfine -N --style none --warmup 50 --runs $((SINGLE_ROUNDS / 2 + 10)) \
    --export-markdown "$OUT/hyperfine.md" --export-json "$OUT/hyperfine.json" \
    -n floor ./vantrel-floor -n vantrel ./vantrel \
    -n qstat "$QSTAT -gs2 127.0.0.1:$PORT -P -R -xml" >"$OUT/hyperfine.txt")
say "hyperfine, single runs, one program after the other (not interleaved):"
say ""
tee -a "$SUMMARY" <"$OUT/hyperfine.md"
say ""

# --- Peak memory ---------------------------------------------------------
echo "peak memory"
: >"$OUT/memory.tsv"
for _ in $(seq "$MEMORY_RUNS"); do
    (cd "$CGI" && env -i QUERY_STRING="$QUERY" /usr/bin/time -f %M -o "$OUT/rss" ./vantrel-floor >/dev/null)
    echo "floor $(cat "$OUT/rss")" >>"$OUT/memory.tsv"
    (cd "$CGI" && env -i QUERY_STRING="$QUERY" /usr/bin/time -f %M -o "$OUT/rss" ./vantrel >/dev/null)
    echo "vantrel $(cat "$OUT/rss")" >>"$OUT/memory.tsv"
    (cd "$OUT" && /usr/bin/time -f %M -o "$OUT/rss" "$QSTAT" -gs2 "127.0.0.1:$PORT" -P -R -xml >/dev/null)
    echo "qstat $(cat "$OUT/rss")" >>"$OUT/memory.tsv"
done
rm -f "$OUT/rss"
memory_of() { awk -v p="$1" '$1 == p {print $2}' "$OUT/memory.tsv"; }
FLOOR_RSS=$(memory_of floor | median)
say "## Peak memory (GNU time's maximum resident size, $MEMORY_RUNS runs each, interleaved)"
say ""
say "| program | KiB min / median / max | median × floor |"
say "|---|---|---|"
for program in floor vantrel qstat; do
    say "| $program | $(memory_of $program | spread) | $(ratio "$(memory_of $program | median)" "$FLOOR_RSS") |"
done
say ""

# --- Silent server -------------------------------------------------------
echo "silent server ($SILENT_ROUNDS rounds of about a second per program)"
start_standin silent-floor --scenario "$SCENARIO" --silent --lifetime 600
SILENT_FLOOR_PID=$STANDIN_PID SILENT_FLOOR_PORT=$STANDIN_PORT
start_standin silent-vantrel --scenario "$SCENARIO" --silent --lifetime 600
SILENT_VANTREL_PID=$STANDIN_PID SILENT_VANTREL_PORT=$STANDIN_PORT
say "## Silent server: time until the page is written"
say ""
"$TIMER" --rounds "$SILENT_ROUNDS" --warmup 1 --batch 1 --raw "$OUT/silent.tsv" --title "Silent server" \
    "floor|$CGI|QUERY_STRING=address=127.0.0.1&port=$SILENT_FLOOR_PORT&refresh=30|./vantrel-floor" \
    "vantrel|$CGI|QUERY_STRING=address=127.0.0.1&port=$SILENT_VANTREL_PORT&refresh=30|./vantrel" |
    tee -a "$SUMMARY"
SILENT_RUNS=$((SILENT_ROUNDS + 1))
FLOOR_DATAGRAMS="$(stop_standin "$SILENT_FLOOR_PID" silent-floor)"
VANTREL_DATAGRAMS="$(stop_standin "$SILENT_VANTREL_PID" silent-vantrel)"
say "Datagrams the silent server received: vantrel, $SILENT_RUNS runs: \`$VANTREL_DATAGRAMS\`;" \
    "floor, $SILENT_RUNS runs: \`$FLOOR_DATAGRAMS\`."
[ "$VANTREL_DATAGRAMS" = "queries $SILENT_RUNS exact $SILENT_RUNS other 0" ] ||
    say "**vantrel did not send exactly one datagram per run**"
say ""

# --- format=json against the page ---------------------------------------
echo "format=json against the page (batches of $BATCH, then single runs)"
JSON_QUERY="$QUERY&format=json"
(cd "$CGI" && env -i QUERY_STRING="$JSON_QUERY" ./vantrel >"$OUT/vantrel-answer.json")
tail -n +3 "$OUT/vantrel-answer.json" | jq -e '.ok and .server.hostname != null' >/dev/null ||
    fail "vantrel's JSON is not the team game's report"
JSON_COMMANDS=(
    "page|$CGI|QUERY_STRING=$QUERY PATH=/usr/bin:/bin|./vantrel"
    "json|$CGI|QUERY_STRING=$JSON_QUERY PATH=/usr/bin:/bin|./vantrel"
)
say "## format=json against the page"
say ""
say "The same request with \`&format=json\`: $(wc -c <"$OUT/vantrel-answer.json") bytes" \
    "of JSON against the page's $PAGE_BYTES."
say ""
"$TIMER" --rounds "$BATCH_ROUNDS" --warmup 2 --batch "$BATCH" --raw "$OUT/json-batched.tsv" \
    --title "Batched" "${JSON_COMMANDS[@]}" | tee -a "$SUMMARY"
"$TIMER" --rounds "$SINGLE_ROUNDS" --warmup 20 --batch 1 --raw "$OUT/json-single.tsv" \
    --title "Single runs" "${JSON_COMMANDS[@]}" | tee -a "$SUMMARY"

# --- The overview --------------------------------------------------------
# Eight stand-ins of the three scenarios on a list of the site's own, asked
# by view=all, against one single-server run of the benchmark's request;
# then the same list with its last entry a silent stand-in.
echo "the overview of 8 stand-ins (batches of $BATCH, then $SILENT_ROUNDS rounds with one silent)"
OVERVIEW_SCENARIOS=(team-game free-for-all empty team-game free-for-all empty team-game free-for-all)
OVERVIEW_PIDS=()
OVERVIEW_NAMES=()
OVERVIEW_LIST=""
for k in "${!OVERVIEW_SCENARIOS[@]}"; do
    start_standin "overview-$k" --scenario "$ROOT/standin/scenarios/${OVERVIEW_SCENARIOS[$k]}.txt" \
        --lifetime 1800
    OVERVIEW_PIDS+=("$STANDIN_PID")
    OVERVIEW_NAMES+=("overview-$k")
    OVERVIEW_LIST+="${OVERVIEW_LIST:+,}127.0.0.1:$STANDIN_PORT"
done
start_standin overview-silent --scenario "$SCENARIO" --silent --lifetime 1800
OVERVIEW_SILENT_PID=$STANDIN_PID
SILENT_LIST="${OVERVIEW_LIST%,*},127.0.0.1:$STANDIN_PORT"
OVERVIEW_QUERY="view=all&refresh=30"

# overview_page LIST FORMAT FILE: one overview run, its answer in FILE.
overview_page() {
    (cd "$CGI" && env -i QUERY_STRING="$OVERVIEW_QUERY$2" VANTREL_SERVERS="$1" ./vantrel >"$3")
}
overview_page "$OVERVIEW_LIST" "" "$OUT/overview.html"
overview_page "$OVERVIEW_LIST" "&format=json" "$OUT/overview.json"
overview_page "$SILENT_LIST" "" "$OUT/overview-silent.html"
[ "$(grep -c '^ *<tr>$' "$OUT/overview.html")" = 8 ] && ! grep -q 'colspan' "$OUT/overview.html" ||
    fail "the overview does not show the 8 stand-ins' values"
tail -n +3 "$OUT/overview.json" | jq -e '[.servers[] | select(.ok)] | length == 8' >/dev/null ||
    fail "the overview's JSON does not hold the 8 stand-ins' reports"
[ "$(grep -c 'colspan="3"' "$OUT/overview-silent.html")" = 1 ] ||
    fail "the overview with one silent stand-in does not show exactly one sentence"

# The floor of an overview: the floor program asking the same eight, with
# a page as long as the overview's.
OVERVIEW_BYTES=$(wc -c <"$OUT/overview.html")
cmake -S "$ROOT" -B "$BUILD" -DVANTREL_FLOOR_OVERVIEW_PAGE_BYTES="$OVERVIEW_BYTES" >/dev/null
cmake --build "$BUILD" --target vantrel-floor-overview >/dev/null
cp "$BUILD/bench/vantrel-floor-overview" "$CGI/"
FLOOR_PORTS="$(printf '%s' "$OVERVIEW_LIST" | sed 's/127\.0\.0\.1:/port=/g; s/,/\&/g')"
[ "$( (cd "$CGI" && env -i QUERY_STRING="$FLOOR_PORTS" ./vantrel-floor-overview) | wc -c)" = "$OVERVIEW_BYTES" ] ||
    fail "the overview floor's page is not as long as the overview's"

say "## The overview of 8 stand-ins"
say ""
say "\`QUERY_STRING=$OVERVIEW_QUERY\`, \`VANTREL_SERVERS\` eight stand-ins on 127.0.0.1" \
    "(${OVERVIEW_SCENARIOS[*]}); page $OVERVIEW_BYTES bytes, JSON" \
    "$(wc -c <"$OUT/overview.json"). The reference is the single-server run above;" \
    "floor-overview is the floor program sending to the eight and receiving their eight" \
    "replies, with a page as long as the overview's."
say ""
"$TIMER" --rounds "$BATCH_ROUNDS" --warmup 2 --batch "$BATCH" --raw "$OUT/overview-batched.tsv" \
    --title "Batched" \
    "single|$CGI|QUERY_STRING=$QUERY PATH=/usr/bin:/bin|./vantrel" \
    "overview|$CGI|QUERY_STRING=$OVERVIEW_QUERY VANTREL_SERVERS=$OVERVIEW_LIST PATH=/usr/bin:/bin|./vantrel" \
    "overview-json|$CGI|QUERY_STRING=$OVERVIEW_QUERY&format=json VANTREL_SERVERS=$OVERVIEW_LIST PATH=/usr/bin:/bin|./vantrel" \
    "floor|$CGI|QUERY_STRING=$QUERY PATH=/usr/bin:/bin|./vantrel-floor" \
    "floor-overview|$CGI|QUERY_STRING=$FLOOR_PORTS PATH=/usr/bin:/bin|./vantrel-floor-overview" |
    tee -a "$SUMMARY"

say "With the last of the 8 silent, against a single run whose server is silent" \
    "(the same silent stand-in):"
say ""
"$TIMER" --rounds "$SILENT_ROUNDS" --warmup 1 --batch 1 --raw "$OUT/overview-silent.tsv" \
    --title "One silent" \
    "single-silent|$CGI|QUERY_STRING=address=127.0.0.1&port=${SILENT_LIST##*:}&refresh=30 PATH=/usr/bin:/bin|./vantrel" \
    "overview-silent|$CGI|QUERY_STRING=$OVERVIEW_QUERY VANTREL_SERVERS=$SILENT_LIST PATH=/usr/bin:/bin|./vantrel" |
    tee -a "$SUMMARY"

# From the sends to the end of the run, as strace's clock sees it: the
# first and the last sendto, and exit_group.
SEND_RUNS=$SILENT_ROUNDS
: >"$OUT/overview-sends.tsv"
for run in $(seq "$SEND_RUNS"); do
    (cd "$CGI" && env -i QUERY_STRING="$OVERVIEW_QUERY" VANTREL_SERVERS="$SILENT_LIST" \
        strace -f -ttt -e trace=sendto,exit_group -o "$OUT/strace-overview-$run.txt" ./vantrel >/dev/null)
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) { t = $i; call = $(i + 1); break } }
         call ~ /^sendto\(/ { if (first == "") first = t; last = t; sends++ }
         call ~ /^exit_group\(/ { end = t }
         END { printf "%d %.0f %.0f\n", sends, (end - first) * 1e6, (end - last) * 1e6 }' \
        "$OUT/strace-overview-$run.txt" >>"$OUT/overview-sends.tsv"
done
say "From the sends to the end, $SEND_RUNS runs under \`strace -f -ttt\`:" \
    "$(awk '{print $1}' "$OUT/overview-sends.tsv" | sort -u | tr '\n' ' ')sends a run;" \
    "first send to exit µs min / median / max $(awk '{print $2}' "$OUT/overview-sends.tsv" | spread);" \
    "last send to exit $(awk '{print $3}' "$OUT/overview-sends.tsv" | spread)."
say ""

# Each answering stand-in was asked once per overview run: the three pages
# above and the overview floor's check, both batched overviews and the
# overview floor's, and (all but the last) every run with the silent one.
OVERVIEW_RUNS=$((4 + 3 * (BATCH_ROUNDS + 2) * BATCH))
SILENT_OVERVIEW_RUNS=$((SILENT_ROUNDS + 1 + SEND_RUNS))
OVERVIEW_COUNTS=""
for k in "${!OVERVIEW_PIDS[@]}"; do
    expected=$((OVERVIEW_RUNS - 1))
    [ "$k" -lt 7 ] && expected=$((OVERVIEW_RUNS + SILENT_OVERVIEW_RUNS))
    counted="$(stop_standin "${OVERVIEW_PIDS[$k]}" "${OVERVIEW_NAMES[$k]}")"
    OVERVIEW_COUNTS+="${OVERVIEW_COUNTS:+; }$counted"
    [ "$counted" = "queries $expected exact $expected other 0" ] ||
        say "**stand-in $k was not asked exactly once per overview: \`$counted\`, $expected runs**"
done
SILENT_EXPECTED=$((2 * (SILENT_ROUNDS + 1) + SEND_RUNS + 1))
SILENT_COUNTED="$(stop_standin "$OVERVIEW_SILENT_PID" overview-silent)"
[ "$SILENT_COUNTED" = "queries $SILENT_EXPECTED exact $SILENT_EXPECTED other 0" ] ||
    say "**the silent stand-in was not asked exactly once per run: \`$SILENT_COUNTED\`, $SILENT_EXPECTED runs**"
say "The stand-ins' counts (one query per run each): \`$OVERVIEW_COUNTS\`; the silent one" \
    "\`$SILENT_COUNTED\`."
say ""

# --- Under lighttpd ------------------------------------------------------
echo "under lighttpd (wrk, ${WRK_SECONDS}s per measurement)"
# The floor runs as a CGI program beside vantrel, in the same folder.
WEB_EXTRA_CONFIG='cgi.assign += ("/vantrel-floor" => "")'
web_start "$OUT/lighttpd" "$CGI"
for program in vantrel vantrel-floor; do
    curl -s --max-time 5 "$WEB_URL/$program?$QUERY" >"$OUT/web-$program.html"
done
strip_cgi_header "$PAGE" "$OUT/vantrel-body.html" || fail "vantrel's page has no CGI header"
cmp -s "$OUT/vantrel-body.html" "$OUT/web-vantrel.html" ||
    fail "vantrel's page under lighttpd differs from its page run directly"
# wrk_once PROGRAM CONNECTIONS: prints "rps p50_us p99_us".
wrk_once() {
    local threads=$(($2 < 4 ? $2 : 4))
    wrk -t"$threads" -c"$2" -d"${WRK_SECONDS}s" --latency "$WEB_URL/$1?$QUERY" >"$OUT/wrk.txt"
    if grep -qE 'Non-2xx|Socket errors' "$OUT/wrk.txt"; then
        cat "$OUT/wrk.txt" >&2
        fail "wrk saw failed requests for $1"
    fi
    wrk_figures "$OUT/wrk.txt" | cut -d' ' -f1-3
}
: >"$OUT/wrk.tsv"
wrk_once vantrel 8 >/dev/null   # warm-up
for round in $(seq "$WRK_ROUNDS"); do
    for connections in 1 8; do
        order="vantrel-floor vantrel"
        [ $((round % 2)) = 0 ] && order="vantrel vantrel-floor"
        for program in $order; do
            echo "$round $connections $program $(wrk_once $program $connections)" >>"$OUT/wrk.tsv"
        done
    done
done
web_stop
wrk_median() { awk -v c="$1" -v p="$2" -v f="$3" '$2 == c && $3 == p {print $f}' "$OUT/wrk.tsv" | median; }
# wrk_paired CONNECTIONS FIELD: the median over rounds of vantrel / floor.
wrk_paired() {
    awk -v c="$1" -v f="$2" '$2 == c { v[$1 " " $3] = $f; rounds[$1] = 1 }
        END { for (r in rounds) print v[r " vantrel"] / v[r " vantrel-floor"] }' "$OUT/wrk.tsv" |
        median | awk '{ printf "%.2f", $1 }'
}
say "## Under lighttpd (wrk, ${WRK_SECONDS}s per measurement, $WRK_ROUNDS rounds, interleaved)"
say ""
say "Medians over the rounds; × floor is the median of the ratios of the same round."
say ""
say "| connections | program | requests/s | × floor | p50 µs | × floor | p99 µs | × floor |"
say "|---|---|---|---|---|---|---|---|"
for connections in 1 8; do
    say "| $connections | floor | $(wrk_median "$connections" vantrel-floor 4) | 1.00" \
        "| $(wrk_median "$connections" vantrel-floor 5) | 1.00 | $(wrk_median "$connections" vantrel-floor 6) | 1.00 |"
    say "| $connections | vantrel | $(wrk_median "$connections" vantrel 4) | $(wrk_paired "$connections" 4)" \
        "| $(wrk_median "$connections" vantrel 5) | $(wrk_paired "$connections" 5)" \
        "| $(wrk_median "$connections" vantrel 6) | $(wrk_paired "$connections" 6) |"
done
say ""

ANSWERED="$(stop_standin "$ANSWERING_PID" answering)"
echo "the answering stand-in: $ANSWERED"

# --- Micro-benchmarks ----------------------------------------------------
echo "micro-benchmarks"
MIN_TIME=0.5
[ "${BENCH_QUICK:-0}" = 1 ] && MIN_TIME=0.05
# One invocation per benchmark family: the CSV writer wants the same
# counters in every row.
for family in parse_status_reply write_page write_json write_escaped write_text; do
    "$BUILD/bench/vantrel-micro" --benchmark_filter="^$family/" --benchmark_min_time=$MIN_TIME \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_out="$OUT/micro-$family.csv" --benchmark_out_format=csv >>"$OUT/micro.txt" 2>&1
done
say "## Micro-benchmarks (Google Benchmark, the least of 5 repetitions)"
say ""
say "| benchmark | reply bytes | page bytes | ns per reply | ns per reply byte |"
say "|---|---|---|---|---|"
for family in parse_status_reply write_page write_json write_escaped write_text; do
    awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; next }
             $1 ~ /_min"?$/ {
                 name = $1; gsub(/"/, "", name); sub(/_min$/, "", name)
                 reply = $col["reply_bytes"]
                 page = ("page_bytes" in col) ? sprintf("%d", $col["page_bytes"]) : ""
                 printf "| %s | %d | %s | %.0f | %.2f |\n", name, reply, page,
                        $col["real_time"], $col["real_time"] / reply
             }' "$OUT/micro-$family.csv" | tee -a "$SUMMARY"
done
say ""

# --- Web servers and micro-caches ----------------------------------------
echo "web servers and micro-caches (bench/cache.sh)"
BENCH_SUMMARY="$SUMMARY" BENCH_CACHE_OUT="$OUT/cache" "$BENCH/cache.sh"
echo
echo "summary: $SUMMARY"
