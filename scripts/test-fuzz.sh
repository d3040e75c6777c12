#!/usr/bin/env bash
# Fuzzes the three ways in which strangers' bytes reach vantrel: reply bytes
# (decoder, page head, report and JSON), query text with the site's list
# (the request reader and the page frame) and a whole run with the network
# replaced (a single server or the overview, as page and as JSON). Each
# target runs with AddressSanitizer and UndefinedBehaviorSanitizer for a
# bounded time; any finding fails the suite and leaves its input in the
# findings folder.
#
#   scripts/test-fuzz.sh                            # about 30 seconds a target
#   VANTREL_FUZZ_SECONDS=3600 scripts/test-fuzz.sh  # the longer run
#
# Reproduce a finding with: build/test/fuzz/build/fuzz/TARGET_fuzz FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev nlohmann-json3-dev

SECONDS_EACH="${VANTREL_FUZZ_SECONDS:-30}"
TEST_OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
OUT="$TEST_OUT/fuzz"
SHARED_FIXTURES="${VANTREL_SHARED_FIXTURES:-$ROOT/../shared/fixtures}"

configure_and_build "$OUT/build" -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON \
    -DVANTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The stand-in game server turns scenarios into reply bytes.
STANDIN="$TEST_OUT/posix/standin/halo-standin"
if [ ! -x "$STANDIN" ]; then
    configure_and_build "$TEST_OUT/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi

# Seeds, made anew each time: replies from the scenarios of the tests and
# from the captured replies of real servers (when the fixtures are there).
SEEDS="$OUT/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS/reply" "$SEEDS/query" "$SEEDS/run" "$OUT/findings"
for scenario in "$ROOT"/tests/scenarios/*.txt "$ROOT"/standin/scenarios/*.txt; do
    "$STANDIN" --scenario "$scenario" --print-reply >"$SEEDS/reply/$(basename "$scenario" .txt)"
done
for hex in "$ROOT"/tests/scenarios/*.hex "$SHARED_FIXTURES"/real/*combined.hex; do
    [ -f "$hex" ] || continue
    "$STANDIN" --hex "$hex" --print-reply >"$SEEDS/reply/$(basename "$hex" .hex)"
done
cp "$ROOT"/fuzz/seeds/query/* "$SEEDS/query/"

# A run's input: a flag byte (1: no QUERY_STRING, 2: no list), the query
# text and the list, each ended by a zero byte, then a record per server.
# byte N: the byte of value N.
byte() { printf '%b' "\\0$(printf %o "$1")"; }
# record OUTCOME [FILE]: the outcome byte (0 is success), the reply's length
# in two bytes, the reply.
record() {
    local length=0
    [ -n "${2:-}" ] && length=$(wc -c <"$2")
    byte "$1"
    byte $((length / 256))
    byte $((length % 256))
    [ -n "${2:-}" ] && cat "$2"
    return 0
}
# run_seed NAME FLAGS QUERY LIST RECORD...: each RECORD is "OUTCOME [FILE]".
run_seed() {
    local name="$1" flags="$2" query="$3" list="$4"
    shift 4
    {
        byte "$flags"
        printf '%s\0%s\0' "$query" "$list"
        for each in "$@"; do
            # shellcheck disable=SC2086 # the record's outcome and file
            record $each
        done
    } >"$SEEDS/run/$name"
}
for reply in "$SEEDS"/reply/*; do
    run_seed "$(basename "$reply")" 2 'address=127.0.0.1&port=2302&refresh=30' '' "0 $reply"
done
TEAM="$SEEDS/reply/team-game" FFA="$SEEDS/reply/free-for-all"
run_seed no-query-string 3 '' '' "0 $TEAM"
run_seed listed 0 'address=127.0.0.1&port=2302' '127.0.0.1:2302, other.example' "0 $TEAM"
run_seed first-listed 0 'refresh=30' 'game.example:2303 127.0.0.1' "0 $FFA"
run_seed unlisted 0 'address=other.example' '127.0.0.1:2302' "0 $TEAM"
run_seed unreadable-list 0 'address=127.0.0.1' '127.0.0.1:2302 bad&entry:0' "0 $TEAM"
run_seed json 0 'address=127.0.0.1&format=json' '*' "0 $TEAM"
run_seed metrics 0 'address=127.0.0.1&format=metrics' '*' "0 $TEAM"
run_seed overview-metrics 0 'view=all&format=metrics' '127.0.0.1:2302,127.0.0.1:2303' "0 $TEAM" "3"
run_seed overview 0 'view=all&refresh=30' '127.0.0.1:2302 127.0.0.1:2303 quiet.example:2304' \
    "0 $TEAM" "0 $FFA"
run_seed overview-json 0 'view=all&format=json' '127.0.0.1:2302,127.0.0.1:2303,quiet.example' \
    "0 $TEAM" "3" "0 $FFA"
run_seed overview-no-list 2 'view=all' '' "0 $TEAM"
# One more server than an overview shows.
run_seed overview-33 0 'view=all&format=json' "$(printf '127.0.0.1:%d,' $(seq 2301 2333))" \
    "0 $TEAM" "1" "0 $FFA"
outcome=1
for query in "$SEEDS"/query/*; do
    run_seed "failed-$(basename "$query")" 2 "$(tr -d '\0' <"$query")" '' "$outcome"
    outcome=$((outcome % 5 + 1))
done

declare -A MAX_LEN=([reply]=2048 [query]=1024 [run]=8192)
pids=()
trap 'for pid in "${pids[@]}"; do stop_pid "$pid"; done' EXIT

# The three targets run side by side; each gets its own growing corpus.
for target in reply query run; do
    mkdir -p "$OUT/corpus/$target"
    timeout --signal=KILL $((SECONDS_EACH + 120)) \
        "$OUT/build/fuzz/${target}_fuzz" \
        -max_total_time="$SECONDS_EACH" -max_len="${MAX_LEN[$target]}" \
        -dict="$ROOT/fuzz/vantrel.dict" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$OUT/findings/$target-" \
        "$OUT/corpus/$target" "$SEEDS/$target" >"$OUT/$target.log" 2>&1 &
    pids+=($!)
done

check_begin fuzz
targets=(reply query run)
for i in "${!pids[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(awk '/stat::number_of_executed_units/ {print $2}' "$OUT/$target.log")"
        check_pass "${target}_fuzz: no finding in ${SECONDS_EACH} s, ${runs:-?} runs, corpus $(ls "$OUT/corpus/$target" | wc -l) inputs"
    else
        check_fail "${target}_fuzz: a finding (log $OUT/$target.log, inputs in $OUT/findings/)"
        grep -E -A30 'ERROR: |broken: |runtime error' "$OUT/$target.log" | head -60 || true
    fi
done
pids=()
check_summary
