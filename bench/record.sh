#!/usr/bin/env bash
# The recorder's benchmark: the database after a simulated year of 32
# servers (bench/record_year.cpp, through the recorder's own store), then
# vantrel-record's runs against 32 stand-ins on loopback, four of them
# silent, with that year in the database: wall and CPU time per run. Also
# that vantrel still loads only the C library; then runs over the whole
# list, 32, 64 and 256 entries with every fourth silent, beside the floor
# program asking the same. Builds a Release tree into
# build/bench-record; results go to build/bench-record/results/.
#
# Not a test: nothing here passes or fails on a figure. It stops only when a
# program does not run.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/lib.sh"
SUMMARY=/dev/null
. "$BENCH/lib.sh"

RUNS=${BENCH_RECORD_RUNS:-21}
need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev sqlite3

BUILD="$ROOT/build/bench-record"
OUT="$BUILD/results"
STATE="$OUT/state"
rm -rf "$OUT"
mkdir -p "$STATE"
SUMMARY="$OUT/summary.md"
: >"$SUMMARY"

STARTED_PIDS=()
stop_started() {
    local pid
    for pid in "${STARTED_PIDS[@]}"; do
        stop_pid "$pid"
    done
    STARTED_PIDS=()
}
trap stop_started EXIT

echo "building a Release tree into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON
RECORDER="$BUILD/record/vantrel-record"

# --- A year in the database ----------------------------------------------
END=1830297600   # 2028-01-01 00:00 UTC
# BENCH_RECORD_REUSE=1 takes the year's file of the last simulation again.
YEAR_FILE="$BUILD/year.sqlite3"
START_SECONDS=$(date +%s)
if [ "${BENCH_RECORD_REUSE:-0}" = 1 ] && [ -f "$YEAR_FILE" ] && [ -f "$BUILD/year.txt" ]; then
    echo "taking the simulated year of the last run again ($YEAR_FILE)"
    cp "$YEAR_FILE" "$STATE/history.sqlite3"
    cp "$BUILD/year.txt" "$OUT/year.txt"
else
    echo "simulating a year of 32 servers"
    "$BUILD/bench/record-year" "$STATE/history.sqlite3" 32 "$END" >"$OUT/year.txt"
    cp "$STATE/history.sqlite3" "$YEAR_FILE"
    cp "$OUT/year.txt" "$BUILD/year.txt"
fi
YEAR_SECONDS=$(( $(date +%s) - START_SECONDS ))
DB_BYTES=$(stat -c %s "$STATE/history.sqlite3")
counts() { sqlite3 "$STATE/history.sqlite3" "SELECT (SELECT count(*) FROM samples), (SELECT count(*) FROM hours), (SELECT count(*) FROM games), (SELECT count(*) FROM days), (SELECT count(*) FROM player_sessions)" | tr '|' ' '; }
read -r SAMPLE_ROWS HOUR_ROWS GAME_ROWS DAY_ROWS SESSION_ROWS < <(counts)

say "# Recorder benchmark $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- Machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- A simulated year of 32 servers ($(cat "$OUT/year.txt"), $YEAR_SECONDS s):" \
    "$SAMPLE_ROWS raw samples, $HOUR_ROWS hourly rows, $DAY_ROWS daily rows, $GAME_ROWS games," \
    "$SESSION_ROWS players' sessions;" \
    "database $DB_BYTES bytes ($(awk -v b="$DB_BYTES" 'BEGIN { printf "%.1f", b / 1048576 }') MiB)"

# --- Runs against 32 stand-ins -------------------------------------------
LIST=""
for k in $(seq 1 32); do
    extra=()
    [ "$k" -gt 28 ] && extra=(--silent)
    standin_start "$OUT/standin-$k" "$BUILD/standin/halo-standin" \
        --scenario "$ROOT/standin/scenarios/team-game.txt" --lifetime 1800 "${extra[@]}" ||
        fail "halo-standin $k did not start"
    STARTED_PIDS+=("$STANDIN_PID")
    LIST="$LIST 127.0.0.1:$STANDIN_PORT"
done
# The stand-ins' servers are new to the database: they take the year's
# place, so that each run reads a full year of its own servers.
sqlite3 "$STATE/history.sqlite3" "$(k=0; for entry in $LIST; do k=$((k + 1));
    echo "UPDATE servers SET server = '$entry' WHERE server = '192.0.2.$k:2302';"; done)"

# Each run: "WALL_S CPU_MS STATUS", the last line of run-timed.
: >"$OUT/runs.txt"
for run in $(seq 1 "$RUNS"); do
    VANTREL_SERVERS="$LIST" VANTREL_STATE_DIR="$STATE" VANTREL_NOW=$((END + run * 60)) \
        "$BUILD/bench/run-timed" "$RECORDER" 2>&1 >/dev/null | tail -1 >>"$OUT/runs.txt" || true
    [ "$(tail -1 "$OUT/runs.txt" | awk '{print $3}')" = 1 ] ||
        fail "run $run: $(tail -1 "$OUT/runs.txt") (status 1 expected: four are silent)"
done
spread_of() { sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
WALL_SPREAD=$(awk '{print $1}' "$OUT/runs.txt" | spread_of)
CPU_SPREAD=$(awk '{print $2}' "$OUT/runs.txt" | spread_of)
FILES=$(ls "$STATE/history" | wc -l)
say "- $RUNS runs of vantrel-record, 32 listed servers on loopback (28 answering, 4 silent)," \
    "a year in the database, $FILES files in history/ (each written only when it changed):"
say "  wall min / median / max $WALL_SPREAD s; CPU (user + system) $CPU_SPREAD ms"
say "- database after the runs: $(stat -c %s "$STATE/history.sqlite3") bytes"

# --- The whole list: 32, 64 and 256 entries, every fourth silent ----------
# A fresh state folder for each size; each run of the recorder beside the
# floor program (bench/floor.c) asking the same servers: one socket, one
# query each, the replies read as they come, one second for the silent.
stop_started
for k in $(seq 1 256); do
    extra=()
    [ $((k % 4)) -eq 0 ] && extra=(--silent)
    standin_start "$OUT/standin-all-$k" "$BUILD/standin/halo-standin" \
        --scenario "$ROOT/standin/scenarios/team-game.txt" --lifetime 1800 "${extra[@]}" ||
        fail "halo-standin $k did not start"
    STARTED_PIDS+=("$STANDIN_PID")
    PORTS[k]="$STANDIN_PORT"
done
cmake --build "$BUILD" --target vantrel-floor >/dev/null
SIZE_RUNS=${BENCH_RECORD_SIZE_RUNS:-11}
say "- $SIZE_RUNS runs each, every fourth entry silent; wall min / median / max in s, CPU" \
    "(user + system) median in ms:"
say ""
say "| entries | vantrel-record wall | its CPU | floor wall | floor CPU |"
say "|---|---|---|---|---|"
for size in 32 64 256; do
    list="" query=""
    for k in $(seq 1 "$size"); do
        list+=" 127.0.0.1:${PORTS[k]}"
        query+="&port=${PORTS[k]}"
    done
    state="$OUT/state-$size"
    rm -rf "$state"
    mkdir -m 700 "$state"
    : >"$OUT/record-$size.txt"
    : >"$OUT/floor-$size.txt"
    for run in $(seq 1 "$SIZE_RUNS"); do
        VANTREL_SERVERS="$list" VANTREL_STATE_DIR="$state" VANTREL_NOW=$((END + run * 60)) \
            "$BUILD/bench/run-timed" "$RECORDER" 2>&1 >/dev/null | tail -1 >>"$OUT/record-$size.txt" || true
        [ "$(tail -1 "$OUT/record-$size.txt" | awk '{print $3}')" = 1 ] ||
            fail "$size entries, run $run: $(tail -1 "$OUT/record-$size.txt") (status 1 expected)"
        QUERY_STRING="${query#&}" "$BUILD/bench/run-timed" "$BUILD/bench/vantrel-floor" \
            2>&1 >/dev/null | tail -1 >>"$OUT/floor-$size.txt" || true
    done
    samples=$(sqlite3 "$state/history.sqlite3" "SELECT count(*) FROM samples")
    [ "$samples" = $((size * SIZE_RUNS)) ] || fail "$size entries: $samples samples stored"
    say "| $size | $(awk '{print $1}' "$OUT/record-$size.txt" | spread_of) |" \
        "$(awk '{print $2}' "$OUT/record-$size.txt" | median) |" \
        "$(awk '{print $1}' "$OUT/floor-$size.txt" | spread_of) |" \
        "$(awk '{print $2}' "$OUT/floor-$size.txt" | median) |"
done
say ""

NEEDED=$(readelf -d "$BUILD/vantrel" | awk '/NEEDED/ {gsub(/[][]/, "", $NF); print $NF}' | tr '\n' ' ')
say "- vantrel needs: ${NEEDED% }; vantrel-record needs:" \
    "$(readelf -d "$RECORDER" | awk '/NEEDED/ {gsub(/[][]/, "", $NF); print $NF}' | tr '\n' ' ')"
echo "summary: $SUMMARY"
