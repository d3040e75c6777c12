# Shared by the scripts: installing what is missing, building.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# need_packages PACKAGE...: installs the Debian packages that are not
# installed yet. As root it runs apt-get itself; as any other user it asks
# sudo for that one step. When neither can, it names the command to run and
# fails. apt-get's output goes to $VANTREL_APT_LOG (default build/apt.log).
need_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "missing Debian packages: ${missing[*]}" >&2
            echo "sudo is not installed; as root, run:  apt-get install ${missing[*]}" >&2
            return 1
        fi
        as_root=(sudo)
    fi
    local log="${VANTREL_APT_LOG:-$ROOT/build/apt.log}"
    mkdir -p "$(dirname "$log")"
    echo "installing ${missing[*]}${as_root:+ with sudo} (log: $log)"
    # sudo clears the environment, so the front end goes through env.
    local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
    local install=("${apt[@]}" install -y --no-install-recommends "${missing[@]}")
    "${install[@]}" >>"$log" 2>&1 && return 0
    # A fresh machine may not have read its package lists yet.
    { "${apt[@]}" update && "${install[@]}"; } >>"$log" 2>&1 && return 0
    echo "could not install ${missing[*]} (see $log); as root, run:" >&2
    echo "    apt-get update && apt-get install ${missing[*]}" >&2
    return 1
}

# pkg-config and libsqlite3-dev for vantrel-record, the GoogleTest and JSON
# headers for the tests, patch for the expected pages kept as diffs.
BUILD_PACKAGES=(g++ cmake make pkg-config libsqlite3-dev libgtest-dev nlohmann-json3-dev patch)

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)" >/dev/null
}

# The stand-in game server (standin/), started in the background.
#
#   standin_start DIR BINARY [halo-standin options...]
#
# sets STANDIN_PID and STANDIN_PORT once it listens; its standard output goes
# to DIR/standin.out. standin_stop stops it by its pid and prints its last
# line, "queries N exact M other K"; standin_stop PID OUT does the same for
# an earlier one whose STANDIN_PID and STANDIN_OUT were kept.
STANDIN_PID=""
STANDIN_PORT=""
STANDIN_OUT=""

standin_start() {
    local dir="$1" binary="$2"
    shift 2
    mkdir -p "$dir"
    STANDIN_OUT="$dir/standin.out"
    # Made here: the background job's own redirection may come after the
    # first look for its "listening" line.
    : >"$STANDIN_OUT"
    "$binary" "$@" >"$STANDIN_OUT" 2>"$dir/standin.err" </dev/null &
    STANDIN_PID=$!
    # Up to five seconds for its "listening" line, less when it ends first.
    wait_for 5 standin_listens
    [ -n "$STANDIN_PORT" ] && return 0
    echo "halo-standin did not start:" >&2
    cat "$dir/standin.err" >&2
    standin_stop >/dev/null
    return 1
}

# standin_listens: whether the stand-in told its port (then STANDIN_PORT
# holds it), or ended.
standin_listens() {
    STANDIN_PORT="$(awk '/^listening/ {print $3}' "$STANDIN_OUT")"
    [ -n "$STANDIN_PORT" ] || ! kill -0 "$STANDIN_PID" 2>/dev/null
}

standin_stop() {
    local pid="${1:-$STANDIN_PID}" out="${2:-$STANDIN_OUT}"
    [ -n "$pid" ] || return 0
    stop_pid "$pid"
    if [ "$pid" = "$STANDIN_PID" ]; then STANDIN_PID="" STANDIN_PORT=""; fi
    grep '^queries' "$out" || true
}

# pid_running PID: whether the process lives and has not ended (an ended
# child that its parent has not reaped yet still answers kill -0).
pid_running() {
    local state
    kill -0 "$1" 2>/dev/null || return 1
    state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

pid_ended() { ! pid_running "$1"; }

# stop_pid PID [SECONDS]: stops a process that this shell started: TERM,
# then up to SECONDS (default 10) for it to end, then KILL to it and to its
# process group. Reaps it, so its pid is never left behind (when called in a
# subshell, such as $(...), the shell that started it reaps it).
stop_pid() {
    local pid="$1" seconds="${2:-10}"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    if ! wait_for "$seconds" pid_ended "$pid"; then
        echo "pid $pid did not stop within $seconds s: killing it" >&2
        kill -KILL -- "-$pid" 2>/dev/null || true
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# wait_for SECONDS COMMAND...: runs COMMAND every tenth of a second until it
# succeeds (0) or SECONDS have passed since the call (1). The deadline is
# looked at between tries, so COMMAND must be short and bounded itself
# (curl --max-time 1, say): the wait ends within SECONDS plus one try.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# port_is_free PORT: whether nothing listens on 127.0.0.1:PORT, over TCP or
# UDP (a hint only: the server's own bind is the real test).
port_is_free() {
    if command -v ss >/dev/null; then
        ! ss -Htuln "sport = :$1" | grep -q .
    else
        ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
    fi
}

# free_port: prints a port from 20000 to 59999 that looks free.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        port_is_free "$port" && { echo "$port"; return 0; }
    done
    echo "no free loopback port found" >&2
    return 1
}

# start_on_free_port SECONDS TRY [ARGS...]: starts a server on a loopback
# port that nothing else holds. Calls TRY PORT ARGS... with a port that looks
# free; TRY returns 0 when its server started there, 2 when the port was
# taken after all (then another port is tried, until SECONDS have passed
# since the call), anything else when the server failed otherwise.
start_on_free_port() {
    local deadline=$((SECONDS + $1)) try="$2" port result
    shift 2
    while [ "$SECONDS" -lt "$deadline" ]; do
        port="$(free_port)" || return 1
        result=0
        "$try" "$port" "$@" || result=$?
        [ "$result" -eq 2 ] || return "$result"
    done
    echo "$try: no free loopback port within $1 s" >&2
    return 1
}

# await_server PID LOGS CHECK...: for a server just started in the
# background, with its messages in LOGS (paths separated by spaces): waits
# up to ten seconds (plus one CHECK) for CHECK to succeed while the process
# lives. Returns 0 once it did; 2 when the process ended saying that its
# address was in use; otherwise 1, with the logs on standard error, after
# stopping the process when it still runs.
await_server() {
    local pid="$1" logs="$2" deadline=$((SECONDS + 10))
    shift 2
    while pid_running "$pid"; do
        "$@" && return 0
        [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.1
    done
    if pid_running "$pid"; then
        stop_pid "$pid" 5
        echo "pid $pid did not answer within 10 s:" >&2
    else
        wait "$pid" 2>/dev/null || true
        # shellcheck disable=SC2086 # a list of paths without spaces
        grep -qi 'address already in use' $logs 2>/dev/null && return 2
        echo "pid $pid ended at start-up:" >&2
    fi
    # shellcheck disable=SC2086
    cat $logs >&2 2>/dev/null || true
    return 1
}

# The reporter of the script suites:
#
#   check_begin SUITE            names the suite for the closing line
#   check NAME COMMAND...        runs the command; "ok   NAME", or "FAIL NAME"
#                                with the first lines of what it printed
#   check_pass NAME / check_fail NAME [DETAIL]   for outcomes found otherwise
#   skip NAME [REASON]           "skip NAME (REASON)"
#   check_summary                "SUITE: N passed, N failed, N skipped";
#                                fails when a check failed
CHECK_SUITE="checks"
CHECK_PASSED=0
CHECK_FAILED=0
CHECK_SKIPPED=0

check_begin() {
    CHECK_SUITE="$1" CHECK_PASSED=0 CHECK_FAILED=0 CHECK_SKIPPED=0
}

check_pass() {
    CHECK_PASSED=$((CHECK_PASSED + 1))
    echo "ok   $1"
}

check_fail() {
    CHECK_FAILED=$((CHECK_FAILED + 1))
    echo "FAIL $1"
    [ -z "${2:-}" ] || printf '%s\n' "$2" | head -20 | sed 's/^/       /'
}

check() {
    local name="$1" detail
    shift
    if detail="$("$@" 2>&1)"; then
        check_pass "$name"
    else
        check_fail "$name" "$detail"
    fi
    return 0
}

skip() {
    CHECK_SKIPPED=$((CHECK_SKIPPED + 1))
    echo "skip $1${2:+ ($2)}"
}

check_summary() {
    echo "$CHECK_SUITE: $CHECK_PASSED passed, $CHECK_FAILED failed, $CHECK_SKIPPED skipped"
    [ "$CHECK_FAILED" -eq 0 ]
}

# strip_cgi_header PAGE BODY: writes PAGE without its CGI header (the lines
# up to the first empty one, with bare or CR LF line ends) to BODY; fails
# when PAGE does not begin with "Content-type: text/html" (the overview's:
# application/xhtml+xml), the "Cache-Control: no-store" of a refusal or
# nothing, and an empty line.
strip_cgi_header() {
    local page="$1" body="$2" lines=2
    [ "$(sed -n 2p "$page" | tr -d '\r')" = "Cache-Control: no-store" ] && lines=3
    head -n "$lines" "$page" | tr -d '\r' | grep -v '^Cache-Control: no-store$' |
        sed 's|^Content-type: application/xhtml+xml; charset=utf-8$|Content-type: text/html|' |
        cmp -s - <(printf 'Content-type: text/html\n\n') ||
        { echo "$page does not begin with the CGI header" >&2; return 1; }
    tail -n +"$((lines + 1))" "$page" >"$body"
}

# Assertions for check, and what they compare.
equal() { [ "$1" = "$2" ] || { echo "expected: $1"; echo "actual:   $2"; return 1; }; }
fails() { ! "$@"; }
# header_value HEADERS NAME: the first value of a header in a saved response.
header_value() { tr -d '\r' <"$1" | sed -n "s/^$2: *//Ip" | head -1; }

# cgi_body FOLDER QUERY BODY [NAME=VALUE...]: runs FOLDER/vantrel in FOLDER
# as a web server runs it (a clean environment with QUERY_STRING and the
# variables given) and writes its page without the CGI header to BODY.
cgi_body() {
    local folder="$1" query="$2" body="$3"
    shift 3
    (cd "$folder" && env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET         QUERY_STRING="$query" "$@" ./vantrel) >"$body.cgi"
    strip_cgi_header "$body.cgi" "$body"
}

# check_served_page LABEL URL DIRECT PAGE: fetches URL into PAGE (its
# headers into PAGE.headers) and checks what a page served by a web server
# must be: status 200, Content-type text/html, and the body byte-equal to
# DIRECT, the page of a direct run.
check_served_page() {
    local label="$1" url="$2" direct="$3" page="$4" status
    status="$(curl -s --max-time 10 -D "$page.headers" -o "$page" -w '%{http_code}' "$url")" ||
        status="curl failed"
    check "$label: status 200" equal 200 "$status"
    check "$label: Content-type text/html" equal text/html "$(header_value "$page.headers" content-type)"
    check "$label: body byte-equal to a direct run" cmp "$direct" "$page"
}

# check_served_pictures LABEL PAGE BASE_URL FOLDER: the page shows two
# pictures, and BASE_URL serves each as the file of the same path in FOLDER,
# as image/gif.
check_served_pictures() {
    local label="$1" page="$2" base="$3" folder="$4" pictures picture
    pictures="$(grep -o '<img src="[^"]*"' "$page" | sed 's/<img src="//; s/"$//')"
    check "$label: two pictures in the page" equal 2 "$(wc -l <<<"$pictures")"
    for picture in $pictures; do
        check "$label: $picture served as image/gif" \
            served_picture "$base/${picture#./}" "$folder/$picture"
    done
}

# served_picture URL FILE: URL answers 200 image/gif with FILE's bytes.
served_picture() {
    local url="$1" file="$2" got fetched
    fetched="$(mktemp)"
    got="$(curl -s --max-time 5 -o "$fetched" -w '%{http_code} %{content_type}' "$url")"
    equal "200 image/gif" "$got" && cmp "$fetched" "$file"
    local same=$?
    rm -f "$fetched"
    return "$same"
}

# page_fixture NAME FILE [FOLDER]: the expected page NAME.html of FOLDER
# (tests/pages/) into FILE; a page kept as NAME.diff is that unified diff
# applied to the page that its first line names.
page_fixture() {
    local name="$1" file="$2" pages="${3:-$ROOT/tests/pages}" base
    if [ ! -f "$pages/$name.diff" ]; then
        cp "$pages/$name.html" "$file"
        return
    fi
    base="$(sed -n '1s/^--- \([^[:space:]]*\).*/\1/p' "$pages/$name.diff")"
    [ -n "$base" ] || { echo "$pages/$name.diff does not begin with --- BASE.html" >&2; return 1; }
    patch --quiet --output="$file" --input="$pages/$name.diff" "$pages/$base"
}
