# shellcheck shell=bash
# Shared by the benchmark scripts (source it after setting SUMMARY, the
# file that collects their tables).

# say TEXT...: prints a line of the summary and appends it to SUMMARY.
say() { printf '%s\n' "$*" | tee -a "$SUMMARY"; }

# fail TEXT...: stops the benchmark with its reason.
fail() { echo "bench: $*" >&2; exit 1; }

# median: the median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# wrk_figures REPORT: "requests/s p50_us p99_us errors" of a wrk report
# made with --latency; errors are its failed and non-2xx requests.
wrk_figures() {
    awk 'function us(t) {
             if (t ~ /us$/) return t + 0; if (t ~ /ms$/) return t * 1000; if (t ~ /s$/) return t * 1e6; return t
         }
         $1 == "50%" { p50 = us($2) } $1 == "99%" { p99 = us($2) } $1 == "Requests/sec:" { rps = $2 }
         /Non-2xx/ { errors += $NF } /Socket errors/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
         END { printf "%s %s %s %d\n", rps, p50, p99, errors }' "$1"
}

# The processes a benchmark started, each stopped by its pid by
# stop_started (the scripts' EXIT trap); stop_pid is scripts/lib.sh's.
STARTED_PIDS=()
stop_started() {
    local pid
    for pid in "${STARTED_PIDS[@]}"; do stop_pid "$pid"; done
    STARTED_PIDS=()
}
