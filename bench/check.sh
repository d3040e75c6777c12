#!/usr/bin/env bash
# The benchmark of vantrel --check of a long list: 32, 64 and 256 entries,
# every fourth one silent, asked at -t 1 beside a plain floor program
# (bench/check_floor.c: the queries sent while the replies are read, one
# deadline a second after the start), wall and CPU time of each run
# (bench/run_timed.cpp), run after run, alternating; and 64 silent entries
# at -t 3. All on 127.0.0.1 against stand-ins: eight that answer, eight
# silent, each listed many times. Builds a Release vantrel into
# build/bench-check; results go to build/bench-check/results/ (summary.md
# holds the table, check.tsv every run). BENCH_QUICK=1 makes it small.
#
# Not a test: nothing here passes or fails on a figure. It stops only when a
# program does not run or gives a wrong answer.
set -euo pipefail
BENCH="$(cd "$(dirname "$0")" && pwd)"
. "$BENCH/../scripts/lib.sh"

RUNS=${BENCH_CHECK_RUNS:-15}
[ "${BENCH_QUICK:-0}" = 1 ] && RUNS=3

need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev

BUILD="$ROOT/build/bench-check"
OUT="$BUILD/results"
STANDIN="$BUILD/standin/halo-standin"
FLOOR="$BUILD/bench/vantrel-check-floor"
TIMED="$BUILD/bench/run-timed"
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY="$OUT/summary.md"
: >"$SUMMARY"
. "$BENCH/lib.sh"

trap stop_started EXIT

echo "building a Release vantrel and the floor into $BUILD"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON
VANTREL="$BUILD/vantrel"

ANSWERING=() SILENT=()
for k in $(seq 8); do
    standin_start "$OUT/answering-$k" "$STANDIN" --scenario "$ROOT/standin/scenarios/team-game.txt" \
        --lifetime 1800 || fail "halo-standin answering-$k did not start"
    STARTED_PIDS+=("$STANDIN_PID")
    ANSWERING+=("$STANDIN_PORT")
    standin_start "$OUT/silent-$k" "$STANDIN" --scenario "$ROOT/standin/scenarios/team-game.txt" \
        --silent --lifetime 1800 || fail "halo-standin silent-$k did not start"
    STARTED_PIDS+=("$STANDIN_PID")
    SILENT+=("$STANDIN_PORT")
done

# ports_of SIZE [all-silent]: the ports of a list of SIZE entries, every
# fourth one silent (or every one), the stand-ins taken in turn.
ports_of() {
    local size="$1" k
    for k in $(seq 0 $((size - 1))); do
        if [ "${2:-}" = all-silent ] || [ $((k % 4)) = 3 ]; then
            echo "${SILENT[$((k % 8))]}"
        else
            echo "${ANSWERING[$((k % 8))]}"
        fi
    done
}
list_of() { ports_of "$@" | sed 's/^/127.0.0.1:/' | paste -sd' '; }

# timed NAME SIZE COMMAND...: one run; a line "NAME SIZE WALL_S CPU_MS" in check.tsv.
timed() {
    local name="$1" size="$2" figures
    shift 2
    figures="$({ "$TIMED" "$@" 2>&1 >/dev/null || true; } | tail -1)"
    printf '%s\t%s\t%s\t%s\n' "$name" "$size" "$(cut -d' ' -f1 <<<"$figures")" \
        "$(cut -d' ' -f2 <<<"$figures")" >>"$OUT/check.tsv"
}

# Both programs find the silent quarter before anything is timed.
for size in 32 64 256; do
    line="$(env -i PATH=/usr/bin:/bin VANTREL_SERVERS="$(list_of "$size")" "$VANTREL" --check 2>/dev/null | head -1 || true)"
    case "$line" in
        "VANTREL CRITICAL: $((size / 4)) of $size down"*) ;;
        *) fail "--check of $size did not find the $((size / 4)) silent ones: ${line:0:100}" ;;
    esac
    floor="$("$FLOOR" $(ports_of "$size") || true)"
    [ "$floor" = "answered $((size * 3 / 4)) of $size" ] || fail "the floor of $size: $floor"
done

say "# --check of a long list, run of $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- Machine: $(nproc) cores, $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)," \
    "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- Lists of 32, 64 and 256 entries on 127.0.0.1, every fourth one silent (eight answering"
say "  and eight silent stand-ins, each listed many times); \`vantrel --check -t 1\` beside the"
say "  floor; and 64 silent entries at \`-t 3\`. $RUNS runs each, alternating."
say ""
: >"$OUT/check.tsv"
for run in $(seq "$RUNS"); do
    for size in 32 64 256; do
        list="$(list_of "$size")"
        timed check "$size" env -i PATH=/usr/bin:/bin VANTREL_SERVERS="$list" "$VANTREL" --check -t 1
        timed floor "$size" "$FLOOR" $(ports_of "$size")
    done
    timed check-64-silent-t3 64 env -i PATH=/usr/bin:/bin VANTREL_SERVERS="$(list_of 64 all-silent)" \
        "$VANTREL" --check -t 3
done

# figures NAME SIZE COLUMN: "min / median / max" of a column (3 wall, 4 CPU).
figures() {
    awk -F'\t' -v n="$1" -v s="$2" -v c="$3" '$1 == n && $2 == s { print $c }' "$OUT/check.tsv" |
        sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}
middle() { awk -F'\t' -v n="$1" -v s="$2" -v c="$3" '$1 == n && $2 == s { print $c }' "$OUT/check.tsv" | median; }

say "| Entries | Program | Wall min / median / max (s) | CPU min / median / max (ms) | Wall × floor | CPU × floor |"
say "|---|---|---|---|---|---|"
for size in 32 64 256; do
    say "| $size | floor | $(figures floor "$size" 3) | $(figures floor "$size" 4) | 1.00 | 1.00 |"
    say "| $size | vantrel --check -t 1 | $(figures check "$size" 3) | $(figures check "$size" 4) |" \
        "$(awk -v a="$(middle check "$size" 3)" -v b="$(middle floor "$size" 3)" 'BEGIN { printf "%.2f", a / b }') |" \
        "$(awk -v a="$(middle check "$size" 4)" -v b="$(middle floor "$size" 4)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') |"
done
say "| 64, all silent | vantrel --check -t 3 | $(figures check-64-silent-t3 64 3) | $(figures check-64-silent-t3 64 4) | | |"
say ""
echo "summary: $SUMMARY"
