# lighttpd on 127.0.0.1 running vantrel from a CGI folder, for the demo,
# the web tests, the benchmarks and the load test. Source it (it sources
# lib.sh), then:
#
#   web_start DIR CGI_FOLDER [PORT]   start lighttpd in the foreground of a
#                                     child process, config and logs in DIR
#   ... "$WEB_URL/vantrel?address=127.0.0.1&port=..."
#   web_stop                          stop it by its pid
#
# web_start sets WEB_PID, WEB_PORT, WEB_TAG and WEB_URL in the calling shell,
# so call it directly, not inside $( ). Without PORT it takes a free port of
# its own choosing; with PORT it uses that one or fails with a message. It
# returns only once lighttpd's pid is alive and a request to the port is
# answered with that lighttpd's own Server: tag, so a taken port never passes
# for a started server. WEB_EXTRA_CONFIG, when set, is appended to the config
# (for an access log, say).

# shellcheck source=lib.sh
declare -F need_packages >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

WEB_PACKAGES=(lighttpd curl)
WEB_PID=""
WEB_PORT=""
WEB_TAG=""
WEB_URL=""

# web_write_config DIR CGI_FOLDER PORT TAG: writes DIR/lighttpd.conf.
web_write_config() {
    local dir="$1" cgi="$2" port="$3" tag="$4"
    cat >"$dir/lighttpd.conf" <<EOF
# Written by scripts/web-lib.sh for one run.
server.bind          = "127.0.0.1"
server.port          = $port
server.tag           = "$tag"
server.document-root = "$cgi"
server.errorlog      = "$dir/error.log"
server.modules       = ("mod_cgi")

# vantrel is run as a CGI program in its own folder (mod_cgi changes into the
# program's folder), where mapname/ and gametype/ lie; the page is in that URL
# folder too, so its ./mapname/... pictures come from the same place, served
# as static files.
cgi.assign      = ("/vantrel" => "")
mimetype.assign = (".gif" => "image/gif")

# vantrel reads QUERY_STRING as it stands and decodes nothing; lighttpd's URL
# normalisation would decode %-escapes of plain characters in it first.
server.http-parseopts = ("url-normalize" => "disable")
${WEB_EXTRA_CONFIG:-}
EOF
}

# web_answers_with_tag PORT TAG: whether a request to the port gets a reply
# whose Server: header is TAG.
web_answers_with_tag() {
    local port="$1" tag="$2"
    curl -s -o /dev/null -D - --max-time 1 "http://127.0.0.1:$port/" 2>/dev/null |
        tr -d '\r' | grep -qix "server: $tag"
}

# web_try_start PORT DIR CGI_FOLDER: one attempt on one port, as
# start_on_free_port wants it: 0 when started, 2 when the port was taken,
# 1 on any other failure. A server that is alive but answers without its
# own tag is not this lighttpd: whatever answers there is something else.
web_try_start() {
    local port="$1" dir="$2" cgi="$3"
    local tag="vantrel-lighttpd-$$-$RANDOM$RANDOM"
    web_write_config "$dir" "$cgi" "$port" "$tag"
    : >"$dir/error.log"
    lighttpd -D -f "$dir/lighttpd.conf" >"$dir/lighttpd.out" 2>&1 </dev/null &
    local pid=$!
    await_server "$pid" "$dir/lighttpd.out $dir/error.log" web_answers_with_tag "$port" "$tag" || return
    WEB_PID="$pid" WEB_PORT="$port" WEB_TAG="$tag" WEB_URL="http://127.0.0.1:$port"
}

# web_start DIR CGI_FOLDER [PORT]
web_start() {
    local dir="$1" cgi="$2" port="${3:-}"
    command -v lighttpd >/dev/null || { echo "lighttpd is not installed" >&2; return 1; }
    mkdir -p "$dir"
    [ -z "$port" ] && { start_on_free_port 30 web_try_start "$dir" "$cgi"; return; }
    local result=0
    port_is_free "$port" || result=2
    [ "$result" -ne 0 ] || web_try_start "$port" "$dir" "$cgi" || result=$?
    [ "$result" -ne 2 ] || echo "port $port on 127.0.0.1 is taken by another program" >&2
    return "$result"
}

# web_stop: stops the lighttpd of web_start by its pid.
web_stop() {
    [ -n "$WEB_PID" ] || return 0
    stop_pid "$WEB_PID" 5
    WEB_PID="" WEB_PORT="" WEB_TAG="" WEB_URL=""
}

# Headless Debian chromium driven by playwright-core from npm, installed into
# DIR/node_modules (never a browser of its own: it runs the chromium on PATH).
#
#   web_browser_setup DIR
#   web_browser_check DIR URL SCREENSHOT [TITLE]
#       checks the demo's page, or with TITLE a real server's page served
#       as XHTML (see tests/web/browser-check.js), and saves a picture
#   web_browser_script DIR SCRIPT URL OUTPUT [MORE...]
#       runs tests/web/SCRIPT the same way (chromium comes as its third word)
#   web_browser_checks OUTPUT LAST [LABEL]
#       counts the "ok   browser: NAME" and "FAIL browser: NAME" lines of a
#       check's OUTPUT as this suite's checks (as "browser: LABEL: NAME" with
#       a LABEL), shows its other lines, and fails the suite when the check
#       never printed "ok   browser: LAST"
PLAYWRIGHT_VERSION=1.66.0

web_browser_setup() {
    local dir="$1"
    need_packages chromium fonts-dejavu-core
    command -v npm >/dev/null || need_packages nodejs npm
    mkdir -p "$dir"
    [ -f "$dir/node_modules/playwright-core/package.json" ] &&
        grep -q "\"version\": \"$PLAYWRIGHT_VERSION\"" "$dir/node_modules/playwright-core/package.json" &&
        return 0
    echo "installing playwright-core $PLAYWRIGHT_VERSION from npm into $dir"
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$dir" --no-save --no-package-lock \
        --no-audit --no-fund --loglevel=error "playwright-core@$PLAYWRIGHT_VERSION" >/dev/null
}

# axe-core from npm, for the accessibility checks, into DIR/axe/node_modules
# (a folder of its own, so that installing it leaves playwright-core be).
AXE_CORE_VERSION=4.14.1

web_axe_setup() {
    local dir="$1/axe"
    mkdir -p "$dir"
    [ -f "$dir/node_modules/axe-core/package.json" ] &&
        grep -q "\"version\": \"$AXE_CORE_VERSION\"" "$dir/node_modules/axe-core/package.json" &&
        return 0
    echo "installing axe-core $AXE_CORE_VERSION from npm into $dir"
    npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund \
        --loglevel=error "axe-core@$AXE_CORE_VERSION" >/dev/null
}

web_browser_script() {
    local dir="$1" script="$2" url="$3" output="$4"
    NODE_PATH="$dir/node_modules" timeout 180 node "$ROOT/tests/web/$script" \
        "$url" "$output" "$(command -v chromium)" "${@:5}"
}

web_browser_check() {
    web_browser_script "$1" browser-check.js "${@:2}"
}

web_browser_checks() {
    local output="$1" last="$2" prefix="browser: ${3:+$3: }" line
    while IFS= read -r line; do
        case "$line" in
            "ok   browser: "*) check_pass "$prefix${line#ok   browser: }" ;;
            "FAIL browser: "*) check_fail "$prefix${line#FAIL browser: }" ;;
            *) echo "$line" ;;
        esac
    done <<<"$output"
    grep -q "^ok   browser: $last\$" <<<"$output" ||
        check_fail "${prefix}the check did not run to its end"
}

# web_install_cgi BUILD_DIR CGI_FOLDER: lays out a fresh CGI folder (vantrel,
# mapname/, gametype/) by the build's install step.
web_install_cgi() {
    rm -rf "$2"
    cmake --install "$1" --prefix "$2" >/dev/null
}

# The stand-ins of a suite, each stopped by its pid: web_suite_standin NAME
# [halo-standin options...] starts one for at most 300 s (its files in
# $RUN/standin-NAME/), its pid and output file appended to PIDS and OUTS and
# its address to LIST; web_stop_suite_standins stops them all and prints
# their reports, in the order they started.
PIDS=() OUTS=() LIST=""
web_suite_standin() {
    local name="$1"
    shift
    standin_start "$RUN/standin-$name" "$STANDIN" "$@" --lifetime 300
    PIDS+=("$STANDIN_PID") OUTS+=("$STANDIN_OUT")
    LIST="${LIST:+$LIST }127.0.0.1:$STANDIN_PORT"
}
web_stop_suite_standins() {
    local k
    for k in "${!PIDS[@]}"; do standin_stop "${PIDS[$k]}" "${OUTS[$k]}"; done
    PIDS=() OUTS=()
}

# web_suite_folders NAME: the folders of a suite that runs the POSIX build
# under lighttpd: BUILD ($VANTREL_TEST_OUT/posix, made when missing), STANDIN,
# WORK ($VANTREL_TEST_OUT/NAME), a fresh RUN folder in it and the CGI folder
# laid out by the install step.
web_suite_folders() {
    local out="${VANTREL_TEST_OUT:-$ROOT/build/test}"
    BUILD="$out/posix"
    WORK="$out/$1"
    [ -x "$BUILD/vantrel" ] || configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    STANDIN="$BUILD/standin/halo-standin"
    CGI="$WORK/cgi-bin"
    RUN="$WORK/run"
    rm -rf "$RUN"
    mkdir -p "$RUN"
    web_install_cgi "$BUILD" "$CGI"
}
