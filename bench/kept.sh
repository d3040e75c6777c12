#!/usr/bin/env bash
# The answers kept for the runs: what a run costs that shows a fresh kept
# answer (against the floor, which asks the game server), what a run costs
# that asks with a folder in use (against a run without one), and what a
# flood of runs for one game server sends it. On loopback against the
# stand-in's six-player team game; Release build in build/bench, results in
# build/bench/results-kept/ (summary.md holds every table).
#
# Not a test: nothing here passes or fails on a figure. It stops only when a
# program does not run or gives a wrong page.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/lib.sh"
. "$BENCH/../scripts/web-lib.sh"
. "$BENCH/lib.sh"

BATCH=${BENCH_BATCH:-200}
BATCH_ROUNDS=${BENCH_BATCH_ROUNDS:-21}
SINGLE_ROUNDS=${BENCH_SINGLE_ROUNDS:-500}
FLOOD_RUNS=${BENCH_FLOOD_RUNS:-1000}
FLOOD_SECONDS=${BENCH_FLOOD_SECONDS:-12}
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    BATCH=20 BATCH_ROUNDS=3 SINGLE_ROUNDS=30 FLOOD_RUNS=100 FLOOD_SECONDS=3
fi

need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev

BUILD="$ROOT/build/bench"
CGI="$BUILD/cgi-bin"
OUT="$BUILD/results-kept"
TIMER="$BUILD/bench/bench-timer"
STANDIN="$BUILD/standin/halo-standin"
SCENARIO="$ROOT/standin/scenarios/team-game.txt"
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY="$OUT/summary.md"
: >"$SUMMARY"

trap stop_started EXIT

start_standin() {
    local name="$1"
    shift
    standin_start "$OUT/standin-$name" "$STANDIN" "$@" || fail "halo-standin $name did not start"
    STARTED_PIDS+=("$STANDIN_PID")
}
stop_standin() { standin_stop "$1" "$OUT/standin-$2/standin.out"; }
datagrams_of() { awk '{print $2}' <<<"$1"; }

# A folder of kept answers as the runs need it: theirs alone.
new_folder() { rm -rf "$1" && mkdir -m 0700 "$1"; }

echo "building a Release vantrel, the floor program and the timer into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON
rm -rf "$CGI"
cmake --install "$BUILD" --prefix "$CGI" >/dev/null

start_standin answering --scenario "$SCENARIO" --lifetime 1800
ANSWERING_PID=$STANDIN_PID
PORT=$STANDIN_PORT
QUERY="address=127.0.0.1&port=$PORT&refresh=30"
BASE_ENV="QUERY_STRING=$QUERY PATH=/usr/bin:/bin"

# The floor writes a page as long as vantrel's.
PAGE="$OUT/vantrel-page.html"
(cd "$CGI" && env -i QUERY_STRING="$QUERY" ./vantrel >"$PAGE")
grep -q 'Kestrel' "$PAGE" || fail "vantrel's page does not show the team game"
PAGE_BYTES=$(wc -c <"$PAGE")
cmake -S "$ROOT" -B "$BUILD" -DVANTREL_FLOOR_PAGE_BYTES="$PAGE_BYTES" >/dev/null
cmake --build "$BUILD" --target vantrel-floor >/dev/null
cp "$BUILD/bench/vantrel-floor" "$CGI/"

# A fresh kept answer: one run asks, the timed runs show it (fresh for 60 s,
# renewed before each measurement).
KEPT="$OUT/kept"
new_folder "$KEPT"
KEPT_ENV="$BASE_ENV VANTREL_ANSWERS_DIR=$KEPT VANTREL_FRESH_SECONDS=60"
renew_kept() {
    rm -f "$KEPT"/a*[0-9]
    # shellcheck disable=SC2086
    (cd "$CGI" && env -i $KEPT_ENV ./vantrel >"$OUT/kept-page.html")
    cmp -s "$PAGE" "$OUT/kept-page.html" || fail "the kept answer's page is not the fresh one"
}
renew_kept

# A run that asks with the folder in use finds its server's entry no longer
# fresh: fresh for one second, and a pause of 1.1 s on either side of it in
# each round (the timer's second and fourth commands, not runs of vantrel;
# the timer rotates the order, and keeps a pause between any two runs that
# use the folder). It holds the entry, asks and
# writes the new answer over the old. The stand-in counts that each asks.
ASKING="$OUT/asking"
new_folder "$ASKING"
ASKING_ROUNDS=$((SINGLE_ROUNDS / 5))

say "# Kept answers: benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- Machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)," \
    "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- Request: $QUERY against the stand-in's team game; page $PAGE_BYTES bytes (the floor's too)"
say ""

say "## A page from a fresh kept answer, against the floor (which asks)"
say ""
renew_kept
"$TIMER" --rounds "$BATCH_ROUNDS" --warmup 2 --batch "$BATCH" --raw "$OUT/kept-batched.tsv" \
    --title "Batched" "floor|$CGI|$BASE_ENV|./vantrel-floor" "kept|$CGI|$KEPT_ENV|./vantrel" |
    tee -a "$SUMMARY"
renew_kept
"$TIMER" --rounds "$SINGLE_ROUNDS" --warmup 20 --batch 1 --raw "$OUT/kept-single.tsv" \
    --title "Single runs" "floor|$CGI|$BASE_ENV|./vantrel-floor" "kept|$CGI|$KEPT_ENV|./vantrel" |
    tee -a "$SUMMARY"

say "## A run that asks, with the folder in use, against a run without one"
say ""
start_standin asking --scenario "$SCENARIO" --lifetime 1800
ASKING_QUERY="QUERY_STRING=address=127.0.0.1&port=$STANDIN_PORT&refresh=30 PATH=/usr/bin:/bin"
"$TIMER" --rounds "$ASKING_ROUNDS" --warmup 2 --batch 1 --raw "$OUT/asking-single.tsv" \
    --title "Single runs, each after a pause of 1.1 s" \
    "without|$CGI|$ASKING_QUERY|./vantrel" "pause|$OUT|PATH=/usr/bin:/bin|/bin/sleep 1.1" \
    "asking|$CGI|$ASKING_QUERY VANTREL_ANSWERS_DIR=$ASKING VANTREL_FRESH_SECONDS=1|./vantrel" \
    "pause-again|$OUT|PATH=/usr/bin:/bin|/bin/sleep 1.1" | tee -a "$SUMMARY"
ASKED="$(stop_standin "$STANDIN_PID" asking)"
say "The stand-in received \`$ASKED\` from $((2 * (ASKING_ROUNDS + 2))) runs (half of them with the folder)."
[ "$(datagrams_of "$ASKED")" = $((2 * (ASKING_ROUNDS + 2))) ] || say "**not every run asked**"
say ""
stop_standin "$ANSWERING_PID" answering >/dev/null

# flood NAME STANDIN_OPTIONS...: FLOOD_RUNS runs at once for one listed
# server, from cold, fresh for 5 s; prints "runs datagrams seconds".
flood() {
    local name="$1" folder="$OUT/flood-$1" started pids=() k
    shift
    start_standin "flood-$name" "$@" --lifetime 120
    new_folder "$folder"
    started=$(date +%s.%N)
    for ((k = 0; k < FLOOD_RUNS; k++)); do
        (cd "$CGI" && exec env -i QUERY_STRING=refresh=30 VANTREL_SERVERS="127.0.0.1:$STANDIN_PORT" \
            VANTREL_ANSWERS_DIR="$folder" VANTREL_FRESH_SECONDS=5 ./vantrel >/dev/null) &
        pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k" || fail "a run of the $name flood failed"; done
    local seconds
    seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    echo "$FLOOD_RUNS $(datagrams_of "$(stop_standin "$STANDIN_PID" "flood-$name")") $seconds"
}

# sustained NAME STANDIN_OPTIONS...: eight loops of runs back to back for
# FLOOD_SECONDS, fresh for 5 s; prints "runs datagrams seconds".
sustained() {
    local name="$1" folder="$OUT/sustained-$1" pids=() k runs=0
    shift
    start_standin "sustained-$name" "$@" --lifetime 120
    new_folder "$folder"
    for ((k = 0; k < 8; k++)); do
        (end=$((SECONDS + FLOOD_SECONDS)) n=0
         cd "$CGI"
         while [ $SECONDS -lt $end ]; do
             env -i QUERY_STRING=refresh=30 VANTREL_SERVERS="127.0.0.1:$STANDIN_PORT" \
                 VANTREL_ANSWERS_DIR="$folder" VANTREL_FRESH_SECONDS=5 ./vantrel >/dev/null
             n=$((n + 1))
         done
         echo "$n" >"$folder.runs-$k") &
        pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k"; done
    runs=$(cat "$folder".runs-* | awk '{s += $1} END {print s}')
    echo "$runs $(datagrams_of "$(stop_standin "$STANDIN_PID" "sustained-$name")") $FLOOD_SECONDS"
}

echo "floods of runs for one server"
say "## Floods of runs for one listed server (fresh for 5 s)"
say ""
say "| flood | server | runs | datagrams it received | seconds | datagrams per run |"
say "|---|---|---|---|---|---|"
for kind in answering late silent; do
    case "$kind" in
        answering) options=(--scenario "$SCENARIO") ;;
        late) options=(--scenario "$SCENARIO" --delay 300) ;;
        silent) options=(--scenario "$SCENARIO" --silent) ;;
    esac
    read -r runs datagrams seconds < <(flood "$kind" "${options[@]}")
    say "| $FLOOD_RUNS at once | $kind | $runs | $datagrams | $seconds | $(awk -v d="$datagrams" -v r="$runs" 'BEGIN { printf "%.4f", d / r }') |"
    read -r runs datagrams seconds < <(sustained "$kind" "${options[@]}")
    say "| 8 loops, back to back | $kind | $runs | $datagrams | $seconds | $(awk -v d="$datagrams" -v r="$runs" 'BEGIN { printf "%.4f", d / r }') |"
done
say ""
echo "results in $OUT (summary.md)"
