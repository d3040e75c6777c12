# A minimal lighttpd on 127.0.0.1 for the benchmarks: every file of one
# folder named in CGI_PROGRAMS runs as a CGI program, in that folder. Source
# it, then:
#
#   bench_web_start DIR CGI_FOLDER PROGRAM...   config and logs in DIR
#   ... "$BENCH_WEB_URL/vantrel?..."
#   bench_web_stop                              stops it by its pid
BENCH_WEB_PID=""
BENCH_WEB_URL=""

bench_web_write_config() {
    local dir="$1" cgi="$2" port="$3"
    shift 3
    local assign="" program
    for program in "$@"; do
        assign+="\"/$program\" => \"\", "
    done
    cat >"$dir/lighttpd.conf" <<EOF
server.bind          = "127.0.0.1"
server.port          = $port
server.document-root = "$cgi"
server.errorlog      = "$dir/error.log"
server.modules       = ("mod_cgi")
cgi.assign           = (${assign%, })
mimetype.assign      = (".gif" => "image/gif")
EOF
}

# Whether the server on port answers a request for / at all.
bench_web_answers() {
    local port="$1"
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null
}

bench_web_start() {
    local dir="$1" cgi="$2"
    shift 2
    mkdir -p "$dir"
    local port
    for _ in $(seq 10); do
        port=$((20000 + RANDOM % 40000))
        ss -Htln "sport = :$port" | grep -q . && continue
        bench_web_write_config "$dir" "$cgi" "$port" "$@"
        lighttpd -D -f "$dir/lighttpd.conf" >"$dir/lighttpd.out" 2>&1 </dev/null &
        BENCH_WEB_PID=$!
        for _ in $(seq 50); do
            if ! kill -0 "$BENCH_WEB_PID" 2>/dev/null; then
                wait "$BENCH_WEB_PID" 2>/dev/null || true
                BENCH_WEB_PID=""
                break
            fi
            if bench_web_answers "$port"; then
                BENCH_WEB_URL="http://127.0.0.1:$port"
                return 0
            fi
            sleep 0.1
        done
        bench_web_stop
    done
    echo "lighttpd did not start on a free loopback port:" >&2
    cat "$dir/lighttpd.out" "$dir/error.log" >&2 2>/dev/null || true
    return 1
}

bench_web_stop() {
    [ -n "$BENCH_WEB_PID" ] || return 0
    kill -TERM "$BENCH_WEB_PID" 2>/dev/null || true
    wait "$BENCH_WEB_PID" 2>/dev/null || true
    BENCH_WEB_PID="" BENCH_WEB_URL=""
}
