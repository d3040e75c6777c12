#!/usr/bin/env bash
# Fuzzes the three ways in which strangers' bytes reach vantrel: reply bytes
# (decoder, page head and report), query text (request parameters and the
# page frame) and a whole run with the network replaced. Each target runs
# with AddressSanitizer and UndefinedBehaviorSanitizer for a bounded time;
# any finding fails the suite and leaves its input in the findings folder.
#
#   scripts/test-fuzz.sh                            # about 30 seconds a target
#   VANTREL_FUZZ_SECONDS=3600 scripts/test-fuzz.sh  # the longer run
#
# Reproduce a finding with: build/test/fuzz/build/fuzz/TARGET_fuzz FILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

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
# A run's input: the outcome byte (0 is success), the query text, a zero
# byte, the reply.
for reply in "$SEEDS"/reply/*; do
    { printf '\0address=127.0.0.1&port=2302&refresh=30\0'; cat "$reply"; } \
        >"$SEEDS/run/$(basename "$reply")"
done
# No QUERY_STRING at all: the top bit of the outcome byte.
{ printf '\x80\0'; cat "$SEEDS/reply/team-game"; } >"$SEEDS/run/no-query-string"
outcome=1
for query in "$SEEDS"/query/*; do
    { printf "\\x0$outcome"; cat "$query"; } >"$SEEDS/run/failed-$(basename "$query")"
    outcome=$((outcome % 4 + 1))
done

declare -A MAX_LEN=([reply]=2048 [query]=1024 [run]=3072)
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

failed=()
targets=(reply query run)
for i in "${!pids[@]}"; do
    target="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(awk '/stat::number_of_executed_units/ {print $2}' "$OUT/$target.log")"
        echo "${target}_fuzz: no finding in ${SECONDS_EACH} s, ${runs:-?} runs," \
             "corpus $(ls "$OUT/corpus/$target" | wc -l) inputs"
    else
        echo "${target}_fuzz: FINDING (log $OUT/$target.log)"
        grep -E -A30 'ERROR: |broken: |runtime error' "$OUT/$target.log" | head -60 || true
        failed+=("$target")
    fi
done
pids=()

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]}; inputs in $OUT/findings/"
    exit 1
fi
