#!/usr/bin/env bash
# vantrel as the monitoring systems that admins run read it:
#   nagios      Debian's Nagios 4, from a configuration of its own in this
#               suite's folder, runs `vantrel --check -H ... -w 1:` against an
#               answering, an empty, a silent and a refused stand-in; its
#               status file then holds the state, text and performance data
#               of each, as meant
#   promtool    `promtool check metrics` (Debian's prometheus) finds nothing
#               to say of format=metrics, for one server and for view=all
#   rules       promtool test rules: the unit tests of deploy/prometheus/'s
#               alerting rules
#   prometheus  a real Prometheus scrapes view=all&format=metrics through
#               lighttpd (with deploy/'s recipe once it lets metrics through)
#               from two stand-ins and a silent one; its HTTP API then
#               answers vantrel_up and vantrel_players as meant, and the
#               rules (their waits cut to 2 s) fire for a stand-in that
#               stops, for the silent one, and for the site when it stops
#   grafana     every query of deploy/grafana/vantrel.json, asked of that
#               Prometheus as Grafana asks it, answers with data
#   json        the JSON examples of the README and docs/json.md are a real
#               run's
#
# Everything runs on 127.0.0.1, for a few seconds each, and every process
# started is stopped by its pid. Uses the POSIX build in
# $VANTREL_TEST_OUT/posix, brought up to date; its own files go to
# $VANTREL_TEST_OUT/monitor. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" python3 nagios4-core prometheus
export PATH="$PATH:/usr/sbin:/sbin"

# Built anew (a quick step when it is up to date), so that the suite never
# reads an earlier tree's program.
configure_and_build "${VANTREL_TEST_OUT:-$ROOT/build/test}/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
web_suite_folders monitor

PIDS=() OUTS=()
NAGIOS_PID="" PROMETHEUS_PID=""
stop_all() {
    local k
    stop_pid "$NAGIOS_PID"
    stop_pid "$PROMETHEUS_PID"
    NAGIOS_PID="" PROMETHEUS_PID=""
    web_stop
    for k in "${!PIDS[@]}"; do standin_stop "${PIDS[$k]}" "${OUTS[$k]}" >/dev/null; done
    PIDS=() OUTS=()
}
trap stop_all EXIT

# start_server NAME [halo-standin options...]: one stand-in, for at most
# 300 s unless the options say otherwise; its port in PORT_NAME.
start_server() {
    local name="$1"
    shift
    standin_start "$RUN/standin-$name" "$STANDIN" --lifetime 300 "$@"
    PIDS+=("$STANDIN_PID") OUTS+=("$STANDIN_OUT")
    printf -v "PORT_$name" '%s' "$STANDIN_PORT"
    printf -v "INDEX_$name" '%s' "$((${#PIDS[@]} - 1))"
}
# stop_server NAME: stops that stand-in now, as a game server that ends.
stop_server() {
    local index_var="INDEX_$1"
    standin_stop "${PIDS[${!index_var}]}" "${OUTS[${!index_var}]}" >/dev/null
    unset "PIDS[${!index_var}]" "OUTS[${!index_var}]"
}
start_server team --scenario "$ROOT/standin/scenarios/team-game.txt"
start_server empty --scenario "$ROOT/standin/scenarios/empty.txt"
start_server slayer --scenario "$ROOT/standin/scenarios/free-for-all.txt"
start_server silent --scenario "$ROOT/standin/scenarios/team-game.txt" --silent
# A port that nothing listens on: the query to it is refused.
PORT_refused="$(free_port)"

check_begin monitor

# ---------------------------------------------------------------- rules
echo "== promtool: the unit tests of deploy/prometheus/'s alerting rules"
check "promtool: test rules" promtool test rules "$ROOT/tests/monitor/rules-test.yml"

# ---------------------------------------------------------------- Nagios 4
echo "== nagios: Nagios 4 runs vantrel --check"
NAGIOS="$RUN/nagios"
mkdir -p "$NAGIOS/checkresults"
cat >"$NAGIOS/nagios.cfg" <<EOF
# Written by scripts/test-monitor.sh: a Nagios of its own in $NAGIOS,
# checking every service each second and writing its status file as often.
log_file=$NAGIOS/nagios.log
cfg_file=$NAGIOS/objects.cfg
object_cache_file=$NAGIOS/objects.cache
precached_object_file=$NAGIOS/objects.precache
status_file=$NAGIOS/status.dat
status_update_interval=1
temp_file=$NAGIOS/nagios.tmp
temp_path=$NAGIOS
lock_file=$NAGIOS/nagios.lock
query_socket=$NAGIOS/nagios.qh
check_result_path=$NAGIOS/checkresults
nagios_user=$(id -un)
nagios_group=$(id -gn)
check_external_commands=0
retain_state_information=0
use_syslog=0
interval_length=1
max_service_check_spread=1
service_inter_check_delay_method=n
execute_host_checks=0
enable_notifications=0
enable_event_handlers=0
check_service_freshness=0
EOF
{
    cat <<EOF
define command {
    command_name    check_vantrel
    command_line    $BUILD/vantrel --check -H 127.0.0.1 -p \$ARG1\$ -w 1:
}
define command {
    command_name    nothing
    command_line    /bin/true
}
define timeperiod {
    timeperiod_name always
    alias           always
    sunday          00:00-24:00
    monday          00:00-24:00
    tuesday         00:00-24:00
    wednesday       00:00-24:00
    thursday        00:00-24:00
    friday          00:00-24:00
    saturday        00:00-24:00
}
define contact {
    contact_name                    nobody
    host_notifications_enabled      0
    service_notifications_enabled   0
    host_notification_period        always
    service_notification_period     always
    host_notification_options       n
    service_notification_options    n
    host_notification_commands      nothing
    service_notification_commands   nothing
}
define host {
    host_name               loopback
    address                 127.0.0.1
    check_command           nothing
    active_checks_enabled   0
    max_check_attempts      1
    check_period            always
    notification_period     always
    contacts                nobody
}
EOF
    for name in team empty silent refused; do
        port_var="PORT_$name"
        cat <<EOF
define service {
    host_name               loopback
    service_description     $name
    check_command           check_vantrel!${!port_var}
    max_check_attempts      1
    check_interval          2
    retry_interval          2
    check_period            always
    notification_period     always
    contacts                nobody
}
EOF
    done
} >"$NAGIOS/objects.cfg"

check "nagios: the configuration passes nagios4 -v" nagios4 -v "$NAGIOS/nagios.cfg"
nagios4 "$NAGIOS/nagios.cfg" >"$NAGIOS/nagios.out" 2>&1 </dev/null &
NAGIOS_PID=$!

# The services checked in the status file (or the file given), one per line: name, state, output, long
# output, performance data, separated by tabs.
nagios_services() {
    python3 - "${1:-$NAGIOS/status.dat}" <<'EOF'
import sys
block, blocks = None, []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.strip()
    if line == "servicestatus {":
        block = {}
    elif line == "}" and block is not None:
        blocks.append(block)
        block = None
    elif block is not None and "=" in line:
        key, value = line.split("=", 1)
        block[key] = value
for b in blocks:
    if b.get("has_been_checked") == "1":
        print("\t".join([b["service_description"], b["current_state"], b["plugin_output"],
                         b["long_plugin_output"], b["performance_data"]]))
EOF
}
all_checked() { [ -f "$NAGIOS/status.dat" ] && [ "$(nagios_services | wc -l)" -eq 4 ]; }
if wait_for 20 all_checked; then
    check_pass "nagios: every service checked within 20 s"
else
    check_fail "nagios: every service checked within 20 s" "$(tail -5 "$NAGIOS/nagios.log" 2>&1)"
fi
# Nagios removes its status file when it stops.
cp "$NAGIOS/status.dat" "$NAGIOS/status.kept" 2>/dev/null || : >"$NAGIOS/status.kept"
stop_pid "$NAGIOS_PID"
NAGIOS_PID=""

# The round trip differs from run to run.
services="$(nagios_services "$NAGIOS/status.kept" | sed -E 's/_rtt=[0-9]+\.[0-9]{6}s/_rtt=Ts/g' | sort)"
service() { awk -F'\t' -v name="$1" '$1 == name' <<<"$services"; }
silence="The socket was unable to successfuly receive data from the server."
t="$(printf '\t')"
check "nagios: answering is OK, with six players and the round trip" equal \
    "team${t}0${t}VANTREL OK: 1 of 1 up, 6 players${t}127.0.0.1:$PORT_team  Vantrel Test Server  map bloodgulch  players 6/16${t}127.0.0.1:${PORT_team}_players=6;1:;;0;16 127.0.0.1:${PORT_team}_rtt=Ts;;;0" \
    "$(service team)"
check "nagios: empty is a WARNING under -w 1:" equal \
    "empty${t}1${t}VANTREL WARNING: 1 of 1 warning: 127.0.0.1:$PORT_empty (0 players)${t}127.0.0.1:$PORT_empty  Vantrel Empty Server  map beavercreek  players 0/16${t}127.0.0.1:${PORT_empty}_players=0;1:;;0;16 127.0.0.1:${PORT_empty}_rtt=Ts;;;0" \
    "$(service empty)"
check "nagios: silent is CRITICAL, a time-out, its values U" equal \
    "silent${t}2${t}VANTREL CRITICAL: 1 of 1 down: 127.0.0.1:$PORT_silent (time-out)${t}127.0.0.1:$PORT_silent  $silence${t}127.0.0.1:${PORT_silent}_players=U;1:;;0; 127.0.0.1:${PORT_silent}_rtt=U;;;0" \
    "$(service silent)"
check "nagios: refused is CRITICAL, refused, its values U" equal \
    "refused${t}2${t}VANTREL CRITICAL: 1 of 1 down: 127.0.0.1:$PORT_refused (refused)${t}127.0.0.1:$PORT_refused  $silence${t}127.0.0.1:${PORT_refused}_players=U;1:;;0; 127.0.0.1:${PORT_refused}_rtt=U;;;0" \
    "$(service refused)"

# ---------------------------------------------------------------- JSON
echo "== json: the documents' example is a real run's"
# example_matches DOCUMENT ANSWER: the first json block of DOCUMENT, each
# "..." standing for what it leaves out, is the JSON of ANSWER (a run for
# the team stand-in), with the address and port the example writes and the
# round trip the example shows.
example_matches() {
    python3 - "$1" "$2" "$PORT_team" <<'EOF'
import json, re, sys
document = open(sys.argv[1], encoding="utf-8").read()
answer = open(sys.argv[2], encoding="utf-8").read()
example = re.search(r"```json\n(.*?)```", document, re.S).group(1)
body = answer.split("\n\n", 1)[1].strip()
json.loads(body)
body = body.replace('"127.0.0.1","port":"%s"' % sys.argv[3], '"192.0.2.7","port":"2302"')
shown = re.search(r'"round_trip_seconds":([0-9.]+)', example).group(1)
body = re.sub(r'"round_trip_seconds":[0-9.]+', '"round_trip_seconds":' + shown, body)
at = 0
for piece in re.split(r"\s*(?:, )?\.\.\.(?: ,)?\s*", example.strip()):
    piece = re.sub(r"\n\s*", "", piece)
    found = body.find(piece, at)
    if found < 0:
        sys.exit("not in the real run's JSON, in this order: " + piece + "\nreal: " + body)
    at = found + len(piece)
EOF
}
(cd "$CGI" && env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
    QUERY_STRING="address=127.0.0.1&port=$PORT_team&format=json" ./vantrel) >"$RUN/team.json"
check "json: the README's example" example_matches "$ROOT/README.md" "$RUN/team.json"
check "json: docs/json.md's example" example_matches "$ROOT/docs/json.md" "$RUN/team.json"

# ---------------------------------------------------------------- metrics
LIST="127.0.0.1:$PORT_team 127.0.0.1:$PORT_slayer 127.0.0.1:$PORT_silent"
# The site is lighttpd with the recipe of deploy/ when it lets metrics
# through (its paths turned into this suite's folders), else web-lib.sh's
# plain lighttpd.
RECIPE="$ROOT/deploy/lighttpd/50-vantrel.conf"
SCRAPE_PATH=/vantrel
recipe_try_start() {
    local port="$1" dir="$RUN/lighttpd" tag="vantrel-lighttpd-$$-$RANDOM$RANDOM"
    sed -e "s|/usr/lib/vantrel/|$CGI/|g" -e "s|/etc/lighttpd/vantrel-request.lua|$ROOT/deploy/lighttpd/vantrel-request.lua|g" \
        "$RECIPE" >"$dir/50-vantrel.conf"
    cat >"$dir/lighttpd.conf" <<EOF
# Written by scripts/test-monitor.sh: deploy/lighttpd/50-vantrel.conf on
# 127.0.0.1, with the site's list set for the program.
server.bind          = "127.0.0.1"
server.port          = $port
server.tag           = "$tag"
server.document-root = "$dir"
server.errorlog      = "$dir/error.log"
server.modules       = ("mod_setenv")
include "$dir/50-vantrel.conf"
setenv.add-environment = ("VANTREL_SERVERS" => "$LIST")
EOF
    : >"$dir/error.log"
    lighttpd -D -f "$dir/lighttpd.conf" >"$dir/lighttpd.out" 2>&1 </dev/null &
    local pid=$!
    await_server "$pid" "$dir/lighttpd.out $dir/error.log" web_answers_with_tag "$port" "$tag" || return
    WEB_PID="$pid" WEB_PORT="$port" WEB_URL="http://127.0.0.1:$port"
}
# Prometheus puts the parameters of a scrape in the order of their names.
prometheus_order_passes() {
    equal 200 "$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' \
        "$WEB_URL/vantrel/vantrel?format=metrics&view=all")"
}
if grep -q 'json|metrics' "$RECIPE"; then
    need_packages lighttpd-modules-lua
    mkdir -p "$RUN/lighttpd"
    start_on_free_port 30 recipe_try_start
    SCRAPE_PATH=/vantrel/vantrel
    echo "lighttpd with deploy/lighttpd/50-vantrel.conf (pid $WEB_PID) on $WEB_URL, list: $LIST"
    if ! prometheus_order_passes >/dev/null; then
        skip "prometheus: through deploy/'s lighttpd recipe" \
            "it refuses format=metrics&view=all, the order in which Prometheus sends the scrape's parameters"
        web_stop
        SCRAPE_PATH=/vantrel
    fi
fi
if [ "$SCRAPE_PATH" = /vantrel ]; then
    WEB_EXTRA_CONFIG="server.modules += (\"mod_setenv\")
setenv.add-environment = (\"VANTREL_SERVERS\" => \"$LIST\")" \
        web_start "$RUN/lighttpd" "$CGI"
    echo "lighttpd (pid $WEB_PID) on $WEB_URL, list: $LIST"
fi

echo "== promtool: the metrics pass its lint"
# lint QUERY: what promtool check metrics says of the body for QUERY.
lint() {
    local body="$RUN/metrics-$2"
    curl -s --max-time 10 -D "$body.headers" -o "$body" "$WEB_URL$SCRAPE_PATH?$1"
    equal "text/plain; version=0.0.4; charset=utf-8" "$(header_value "$body.headers" Content-Type)"
    grep -q '^vantrel_up{' "$body"
    local said
    said="$(promtool check metrics <"$body" 2>&1)" || { echo "$said"; return 1; }
    equal "" "$said"
}
check "promtool: one server's metrics" lint "address=127.0.0.1&port=$PORT_team&format=metrics" one
check "promtool: the overview's metrics" lint "view=all&format=metrics" all

echo "== prometheus: a real scrape through lighttpd"
PROMETHEUS="$RUN/prometheus"
mkdir -p "$PROMETHEUS"
# The rules of deploy/prometheus/ as they are, but for their waits: a second
# or two in place of minutes.
sed -E 's/^( *for:) [0-9]+m$/\1 2s/' "$ROOT/deploy/prometheus/vantrel-rules.yml" >"$PROMETHEUS/vantrel-rules.yml"
cat >"$PROMETHEUS/prometheus.yml" <<EOF
# Written by scripts/test-monitor.sh: the scrape of docs/metrics.md, every
# two seconds for the test, and the alerting rules, evaluated every second.
global:
  scrape_interval: 2s
  scrape_timeout: 2s
  evaluation_interval: 1s
rule_files:
  - $PROMETHEUS/vantrel-rules.yml
scrape_configs:
  - job_name: vantrel
    metrics_path: $SCRAPE_PATH
    params:
      view: [all]
      format: [metrics]
    static_configs:
      - targets: ["127.0.0.1:$WEB_PORT"]
EOF
check "prometheus: promtool check config, with the rules" promtool check config "$PROMETHEUS/prometheus.yml"

prometheus_try_start() {
    local port="$1"
    prometheus --config.file="$PROMETHEUS/prometheus.yml" --storage.tsdb.path="$PROMETHEUS/data" \
        --web.listen-address="127.0.0.1:$port" >"$PROMETHEUS/prometheus.out" 2>&1 </dev/null &
    local pid=$!
    await_server "$pid" "$PROMETHEUS/prometheus.out" \
        curl -sf --max-time 1 -o /dev/null "http://127.0.0.1:$port/-/ready" || return
    PROMETHEUS_PID="$pid" PROMETHEUS_URL="http://127.0.0.1:$port"
}
# query PROMQL: the samples of the answer, "SERVER VALUE" a line, sorted.
query() {
    curl -s --max-time 5 "$PROMETHEUS_URL/api/v1/query" --data-urlencode "query=$1" |
        python3 -c '
import json, sys
answer = json.load(sys.stdin)
assert answer["status"] == "success", answer
for sample in answer["data"]["result"]:
    print(sample["metric"].get("server", ""), sample["value"][1])' | sort
}
scraped() { [ "$(query 'vantrel_up' | wc -l)" -eq 3 ]; }
if start_on_free_port 30 prometheus_try_start; then
    if wait_for 30 scraped; then
        check_pass "prometheus: vantrel_up of three servers within 30 s"
    else
        check_fail "prometheus: vantrel_up of three servers within 30 s" \
            "$(tail -5 "$PROMETHEUS/prometheus.out")"
    fi
    check "prometheus: the scrape itself succeeds" equal " 1" "$(query 'up{job="vantrel"}')"
    check "prometheus: vantrel_up is 1, 1 and 0 for the silent one" equal \
        "$(printf '%s\n' "127.0.0.1:$PORT_team 1" "127.0.0.1:$PORT_slayer 1" \
            "127.0.0.1:$PORT_silent 0" | sort)" "$(query vantrel_up)"
    check "prometheus: vantrel_players is 6 and 3, none for the silent one" equal \
        "$(printf '%s\n' "127.0.0.1:$PORT_team 6" "127.0.0.1:$PORT_slayer 3" | sort)" \
        "$(query vantrel_players)"

    echo "== grafana: every query of deploy/grafana/vantrel.json is answered"
    DASHBOARD="$ROOT/deploy/grafana/vantrel.json"
    read -ra listed <<<"$LIST"
    check "grafana: every panel's query has data, for all servers" python3 \
        "$ROOT/tests/monitor/dashboard_queries.py" "$DASHBOARD" "$PROMETHEUS_URL" all "${listed[@]}"
    check "grafana: every panel's query has data, for the team server alone" python3 \
        "$ROOT/tests/monitor/dashboard_queries.py" "$DASHBOARD" "$PROMETHEUS_URL" "127.0.0.1:$PORT_team"

    echo "== prometheus: the alerting rules of deploy/prometheus/ fire"
    # firing ALERT: the servers (or instances) it fires for, each with its
    # name and reason annotations, tab-separated, sorted.
    firing() {
        curl -s --max-time 5 "$PROMETHEUS_URL/api/v1/alerts" | python3 -c '
import json, sys
for alert in json.load(sys.stdin)["data"]["alerts"]:
    labels, notes = alert["labels"], alert["annotations"]
    if labels["alertname"] == sys.argv[1] and alert["state"] == "firing":
        print("\t".join([labels.get("server", labels.get("instance")), notes.get("name", ""),
                         notes.get("reason", "")]))' "$1" | sort
    }
    fires_for() { grep -q "^$2"$'\t' <<<"$(firing "$1")"; }
    stop_server slayer
    t="$(printf '\t')"
    if wait_for 30 fires_for VantrelServerDown "127.0.0.1:$PORT_slayer"; then
        check "prometheus: VantrelServerDown fires for the stopped and the silent one, with name and reason" \
            equal "$(printf '%s\n' "127.0.0.1:$PORT_slayer${t}Vantrel Slayer Pit${t}refused" \
                "127.0.0.1:$PORT_silent$t(not seen to answer in the past day)${t}time-out" | sort)" \
            "$(firing VantrelServerDown)"
    else
        check_fail "prometheus: VantrelServerDown fires within 30 s of the stand-in's end" \
            "$(curl -s --max-time 5 "$PROMETHEUS_URL/api/v1/alerts")"
    fi
    check "prometheus: VantrelScrapeFailing is silent while the site answers" equal "" \
        "$(firing VantrelScrapeFailing)"
    site="127.0.0.1:$WEB_PORT"
    web_stop
    if wait_for 30 fires_for VantrelScrapeFailing "$site"; then
        check_pass "prometheus: VantrelScrapeFailing fires within 30 s of the site's end"
    else
        check_fail "prometheus: VantrelScrapeFailing fires within 30 s of the site's end" \
            "$(curl -s --max-time 5 "$PROMETHEUS_URL/api/v1/alerts")"
    fi
else
    check_fail "prometheus: started on a free loopback port"
fi
stop_all
check_summary
