#!/usr/bin/env bash
# The benchmarks of what monitoring asks of vantrel:
#   - format=metrics against the page, for one server and for the overview
#     of eight, wall and CPU time, interleaved and paired in one run
#     (bench/timer.cpp), batched and single runs;
#   - vantrel --check of a list of 32 servers, eight of them silent, and of
#     40 (two batches), wall time from start to exit, run after run.
# All on 127.0.0.1 against stand-ins. Builds a Release vantrel into
# build/bench-monitor; results go to build/bench-monitor/results/
# (summary.md holds every table). BENCH_QUICK=1 makes every measurement
# small, for trying the script out.
#
# Not a test: nothing here passes or fails on a figure. It stops only when a
# program does not run or gives a wrong answer.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/lib.sh"

BATCH=${BENCH_BATCH:-200}
BATCH_ROUNDS=${BENCH_BATCH_ROUNDS:-21}
SINGLE_ROUNDS=${BENCH_SINGLE_ROUNDS:-1000}
CHECK_RUNS=${BENCH_CHECK_RUNS:-15}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    BATCH=20 BATCH_ROUNDS=3 SINGLE_ROUNDS=30 CHECK_RUNS=3
fi

need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev

BUILD="$ROOT/build/bench-monitor"
CGI="$BUILD/cgi-bin"
OUT="$BUILD/results"
TIMER="$BUILD/bench/bench-timer"
STANDIN="$BUILD/standin/halo-standin"
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY="$OUT/summary.md"
: >"$SUMMARY"
. "$BENCH/lib.sh"

trap stop_started EXIT

# start_one NAME SCENARIO [OPTIONS...]: a stand-in; its HOST:PORT appended
# to the list named by LIST_VAR.
start_one() {
    local name="$1" scenario="$2"
    shift 2
    standin_start "$OUT/standin-$name" "$STANDIN" --scenario "$ROOT/standin/scenarios/$scenario.txt" \
        --lifetime 1800 "$@" || fail "halo-standin $name did not start"
    STARTED_PIDS+=("$STANDIN_PID")
}

echo "building a Release vantrel and the timer into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON
rm -rf "$CGI"
cmake --install "$BUILD" --prefix "$CGI" >/dev/null

start_one answering team-game
PORT=$STANDIN_PORT
QUERY="address=127.0.0.1&port=$PORT&refresh=30"
OVERVIEW_LIST=""
for k in $(seq 8); do
    start_one "overview-$k" team-game
    OVERVIEW_LIST+="${OVERVIEW_LIST:+,}127.0.0.1:$STANDIN_PORT"
done
SILENT_LIST=""
for k in $(seq 8); do
    start_one "silent-$k" team-game --silent
    SILENT_LIST+="${SILENT_LIST:+,}127.0.0.1:$STANDIN_PORT"
done

# answer QUERY [LIST]: one run's answer, as a web server gets it.
answer() {
    (cd "$CGI" && env -i PATH=/usr/bin:/bin QUERY_STRING="$1" ${2:+VANTREL_SERVERS="$2"} ./vantrel)
}
answer "$QUERY&format=metrics" >"$OUT/one.metrics"
answer "view=all&format=metrics" "$OVERVIEW_LIST" >"$OUT/overview.metrics"
grep -q "^vantrel_players{server=\"127.0.0.1:$PORT\"} 6$" "$OUT/one.metrics" ||
    fail "the metrics do not hold the team game's six players"
[ "$(grep -c '^vantrel_up{.*} 1$' "$OUT/overview.metrics")" = 8 ] ||
    fail "the overview's metrics do not hold the eight stand-ins"

say "# Monitoring benchmarks, run of $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- Machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)," \
    "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- One server: \`$QUERY\` (the stand-in's team game): page $(answer "$QUERY" | wc -c)" \
    "bytes, metrics $(wc -c <"$OUT/one.metrics") bytes"
say "- Overview: \`view=all\` of eight team-game stand-ins: page" \
    "$(answer "view=all&refresh=30" "$OVERVIEW_LIST" | wc -c) bytes, metrics" \
    "$(wc -c <"$OUT/overview.metrics") bytes"
say ""

say "## format=metrics against the page"
say ""
ENV="PATH=/usr/bin:/bin"
PAIRS=(
    "page|$CGI|QUERY_STRING=$QUERY $ENV|./vantrel"
    "metrics|$CGI|QUERY_STRING=$QUERY&format=metrics $ENV|./vantrel"
    "overview-page|$CGI|QUERY_STRING=view=all&refresh=30 VANTREL_SERVERS=$OVERVIEW_LIST $ENV|./vantrel"
    "overview-metrics|$CGI|QUERY_STRING=view=all&format=metrics VANTREL_SERVERS=$OVERVIEW_LIST $ENV|./vantrel"
)
"$TIMER" --rounds "$BATCH_ROUNDS" --warmup 2 --batch "$BATCH" --raw "$OUT/metrics-batched.tsv" \
    --title "Batched ($BATCH runs a batch, $BATCH_ROUNDS rounds)" "${PAIRS[@]}" | tee -a "$SUMMARY"
"$TIMER" --rounds "$SINGLE_ROUNDS" --warmup 20 --batch 1 --raw "$OUT/metrics-single.tsv" \
    --title "Single runs ($SINGLE_ROUNDS rounds)" "${PAIRS[@]}" | tee -a "$SUMMARY"
say ""
say "The reference (ratio 1.00) is the single page; the overview's two forms are to be read"
say "against each other, overview-metrics / overview-page, from the raw rounds:"
say ""
for raw in metrics-batched metrics-single; do
    # The ratios of the overview's metrics to its page in each round and batch.
    awk -F'\t' 'NR > 1 { key = $2 SUBSEP $3; wall[$1, key] = $4; cpu[$1, key] = $5; rounds[key] = 1 }
        END {
            for (r in rounds) if ((("overview-page", r) in wall) && (("overview-metrics", r) in wall))
                printf "%.6f %.6f\n", wall["overview-metrics", r] / wall["overview-page", r],
                       cpu["overview-metrics", r] / cpu["overview-page", r]
        }' "$OUT/$raw.tsv" >"$OUT/$raw-overview-ratios.txt"
    say "- $raw: overview-metrics / overview-page, paired median:" \
        "wall $(cut -d' ' -f1 "$OUT/$raw-overview-ratios.txt" | median | xargs printf %.2f)," \
        "CPU $(cut -d' ' -f2 "$OUT/$raw-overview-ratios.txt" | median | xargs printf %.2f)" \
        "($(wc -l <"$OUT/$raw-overview-ratios.txt") rounds)"
done
say ""

say "## --check of 32 and of 40 listed servers"
say ""
LIST_32="$OVERVIEW_LIST,$OVERVIEW_LIST,$OVERVIEW_LIST,$SILENT_LIST"
LIST_40="$LIST_32,${OVERVIEW_LIST}"
check_line="$(env -i PATH=/usr/bin:/bin VANTREL_SERVERS="$LIST_32" "$CGI/vantrel" --check | head -1 || true)"
case "$check_line" in
    "VANTREL CRITICAL: 8 of 32 down: "*) ;;
    *) fail "--check of the 32 did not find the 8 silent ones: $check_line" ;;
esac
say "The list: 24 entries answering (the eight stand-ins of the overview, three times each)"
say "and eight silent stand-ins; the 40 add the eight again, a second batch. Wall time from"
say "the start of \`vantrel --check\` to its exit, $CHECK_RUNS runs each, alternating:"
say ""
: >"$OUT/check.tsv"
for run in $(seq "$CHECK_RUNS"); do
    for size in 32 40; do
        list_var="LIST_$size"
        start=$(date +%s%N)
        env -i PATH=/usr/bin:/bin VANTREL_SERVERS="${!list_var}" "$CGI/vantrel" --check >/dev/null || true
        end=$(date +%s%N)
        printf '%s\t%s\t%s\n' "$run" "$size" "$(( (end - start) / 1000 ))" >>"$OUT/check.tsv"
    done
done
say "| Servers | Batches | Wall min / median / max (s) |"
say "|---|---|---|"
for size in 32 40; do
    batches=$(( (size + 31) / 32 ))
    figures="$(awk -F'\t' -v s="$size" '$2 == s { print $3 / 1e6 }' "$OUT/check.tsv" | sort -g |
        awk '{ v[NR] = $1 } END { printf "%.3f / %.3f / %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }')"
    say "| $size | $batches | $figures |"
done
say ""
echo "summary: $SUMMARY"
