#!/usr/bin/env bash
# vantrel as the monitoring systems that admins run read it:
#   nagios      Debian's Nagios 4, from a configuration of its own in this
#               suite's folder, runs `vantrel --check -H ... -w 1:` against an
#               answering, an empty, a silent and a refused stand-in; its
#               status file then holds the state, text and performance data
#               of each, as meant. A second Nagios runs deploy/nagios/'s
#               example (but for its addresses) on Debian's objects and
#               timing: a stand-in stopped just after its first OK check is
#               a HARD CRITICAL within 3 minutes
#   icinga2     `icinga2 daemon -C` takes deploy/icinga2/ beside Debian's
#               configuration; a real Icinga 2, run as this user with its
#               own folders, runs the CheckCommand against an answering and
#               a silent stand-in and the site's list: the command lines hold
#               every option, the states are OK, CRITICAL and OK, and its
#               Graphite writer sends the performance data as it parsed them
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
#   json        the JSON examples of docs/request.md and docs/json.md are a real
#               run's
#
# Everything runs on 127.0.0.1, for a few seconds each (the Nagios example for
# about 3 minutes, as its outage takes), and every process started is stopped
# by its pid. Uses the POSIX build in
# $VANTREL_TEST_OUT/posix, brought up to date; its own files go to
# $VANTREL_TEST_OUT/monitor. Exits non-zero on any failure.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}" python3 nagios4-core monitoring-plugins-basic icinga2 prometheus
export PATH="$PATH:/usr/sbin:/sbin"

# Built anew (a quick step when it is up to date), so that the suite never
# reads an earlier tree's program.
configure_and_build "${VANTREL_TEST_OUT:-$ROOT/build/test}/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo
web_suite_folders monitor

PIDS=() OUTS=()
NAGIOS_PID="" NAGIOS_EXAMPLE_PID="" PROMETHEUS_PID="" ICINGA_PID="" GRAPHITE_PID=""
stop_all() {
    local k
    stop_pid "$NAGIOS_PID"
    stop_pid "$NAGIOS_EXAMPLE_PID"
    stop_pid "$PROMETHEUS_PID"
    stop_pid "$ICINGA_PID"
    stop_pid "$GRAPHITE_PID"
    NAGIOS_PID="" NAGIOS_EXAMPLE_PID="" PROMETHEUS_PID="" ICINGA_PID="" GRAPHITE_PID=""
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

# ------------------------------------------- Nagios 4, deploy/'s example
echo "== nagios: deploy/nagios/vantrel.cfg, on Debian's objects, notices a stopped stand-in"
# Its own game server, which stops once Nagios has seen it answer.
start_server outage --scenario "$ROOT/standin/scenarios/team-game.txt" --lifetime 600
EXAMPLE="$RUN/nagios-example"
mkdir -p "$EXAMPLE/checkresults"
# The example but for the program's path, the address and the port.
sed -e "s|/usr/bin/vantrel |$BUILD/vantrel |" -e 's|192\.0\.2\.7|127.0.0.1|' \
    -e "s|check_vantrel_players!2302!|check_vantrel_players!$PORT_outage!|" \
    "$ROOT/deploy/nagios/vantrel.cfg" >"$EXAMPLE/vantrel.cfg"
check "nagios: the example's copy names only this run's program, address and port" \
    fails grep -E '/usr/bin/vantrel|192\.0\.2\.7|!2302!' "$EXAMPLE/vantrel.cfg"
# Debian's nagios.cfg in what the example's timing rests on (a time unit of
# 60 s, check results read every 10 s), its object files and the plugins'
# commands; its own files in this suite's folder, and no notifications.
cat >"$EXAMPLE/nagios.cfg" <<EOF
# Written by scripts/test-monitor.sh: deploy/nagios/vantrel.cfg beside
# Debian's objects, with Debian's timing, in $EXAMPLE.
log_file=$EXAMPLE/nagios.log
cfg_dir=/etc/nagios-plugins/config
cfg_file=/etc/nagios4/objects/commands.cfg
cfg_file=/etc/nagios4/objects/contacts.cfg
cfg_file=/etc/nagios4/objects/timeperiods.cfg
cfg_file=/etc/nagios4/objects/templates.cfg
cfg_file=$EXAMPLE/vantrel.cfg
resource_file=$EXAMPLE/resource.cfg
object_cache_file=$EXAMPLE/objects.cache
precached_object_file=$EXAMPLE/objects.precache
status_file=$EXAMPLE/status.dat
status_update_interval=1
temp_file=$EXAMPLE/nagios.tmp
temp_path=$EXAMPLE
lock_file=$EXAMPLE/nagios.lock
query_socket=$EXAMPLE/nagios.qh
check_result_path=$EXAMPLE/checkresults
nagios_user=$(id -un)
nagios_group=$(id -gn)
check_external_commands=0
retain_state_information=0
use_syslog=0
interval_length=60
check_result_reaper_frequency=10
max_check_result_reaper_time=30
enable_notifications=0
enable_event_handlers=0
illegal_macro_output_chars=\`~\$&|'"<>
EOF
# $USER1$ as Debian's resource file sets it (that file is readable by root and
# the nagios group alone).
echo "\$USER1\$=/usr/lib/nagios/plugins" >"$EXAMPLE/resource.cfg"
check "nagios: the example passes nagios4 -v" nagios4 -v "$EXAMPLE/nagios.cfg"
nagios4 "$EXAMPLE/nagios.cfg" >"$EXAMPLE/nagios.out" 2>&1 </dev/null &
NAGIOS_EXAMPLE_PID=$!
# example_service FIELD...: those fields of the example's service in the
# status file, space-separated (nothing before its first check).
example_service() {
    python3 - "$EXAMPLE/status.dat" "$@" <<'EOF' 2>/dev/null
import sys
block = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.strip()
    if line == "servicestatus {":
        block = {}
    elif line == "}" and block is not None:
        if block.get("service_description") == "Halo 2302" and block.get("has_been_checked") == "1":
            print(" ".join(block[field] for field in sys.argv[2:]))
        block = None
    elif block is not None and "=" in line:
        key, value = line.split("=", 1)
        block[key] = value
EOF
}
example_ok() { [ "$(example_service current_state)" = 0 ]; }
example_hard_critical() { [ "$(example_service current_state state_type)" = "2 1" ]; }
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

# ---------------------------------------------------------------- Icinga 2
echo "== icinga2: deploy/icinga2/'s CheckCommand, in Icinga 2 as this user"
ICINGA="$RUN/icinga2"
mkdir -p "$ICINGA/cache" "$ICINGA/data" "$ICINGA/log" "$ICINGA/run" "$ICINGA/spool"
# Icinga 2 run by this user, with its folders in this suite's.
ICINGA_DEFINES=(-DRunAsUser="$(id -un)" -DRunAsGroup="$(id -gn)" -DCacheDir="$ICINGA/cache"
    -DDataDir="$ICINGA/data" -DLogDir="$ICINGA/log" -DInitRunDir="$ICINGA/run" -DSpoolDir="$ICINGA/spool")
# The definitions as an admin installs them beside Debian's configuration,
# for a validation alone (nothing is checked, so the example's addresses
# stay as they are).
cat >"$ICINGA/debian.conf" <<EOF
include "/etc/icinga2/icinga2.conf"
include "$ROOT/deploy/icinga2/vantrel-command.conf"
include "$ROOT/deploy/icinga2/vantrel-services.conf"
EOF
icinga_validates() {
    local said
    said="$(icinga2 daemon -C -c "$ICINGA/debian.conf" "${ICINGA_DEFINES[@]}" 2>&1)" || { echo "$said"; return 1; }
    # The example's services are made: two of the host's list, one of the site's.
    icinga2 object list --type Service "${ICINGA_DEFINES[@]}" 2>&1 |
        grep -E "^Object '(halo1!Halo 230[24]|www!Halo servers)' of type 'Service'" >"$ICINGA/services"
    equal 3 "$(wc -l <"$ICINGA/services")"
}
if [ -r /etc/icinga2/icinga2.conf ]; then
    check "icinga2: daemon -C takes deploy/icinga2/ beside Debian's configuration" icinga_validates
else
    # /etc/icinga2 is readable by root and the nagios group alone: the
    # templates the example imports, as Debian's in what it relies on.
    cat >"$ICINGA/debian.conf" <<EOF
include <itl>
template Host "generic-host" {
  max_check_attempts = 3
  check_interval = 1m
  retry_interval = 30s
  check_command = "dummy"
}
template Service "generic-service" {
  max_check_attempts = 5
  check_interval = 1m
  retry_interval = 30s
}
include "$ROOT/deploy/icinga2/vantrel-command.conf"
include "$ROOT/deploy/icinga2/vantrel-services.conf"
EOF
    check "icinga2: daemon -C takes deploy/icinga2/ (Debian's configuration unreadable: its templates alone)" \
        icinga_validates
fi

# A Graphite listener of this suite's, where Icinga's GraphiteWriter sends
# each result's state and performance data as Icinga parsed them.
python3 -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
server.settimeout(120)
print(server.getsockname()[1], flush=True)
with open(sys.argv[1], "a", encoding="utf-8") as out:
    while True:
        connection, _ = server.accept()
        connection.settimeout(120)
        while True:
            data = connection.recv(65536)
            if not data:
                break
            out.write(data.decode("utf-8", "replace"))
            out.flush()' "$ICINGA/graphite.txt" >"$ICINGA/graphite.port" 2>"$ICINGA/graphite.err" </dev/null &
GRAPHITE_PID=$!
wait_for 5 test -s "$ICINGA/graphite.port"
sed "s|\"/usr/bin/vantrel\"|\"$BUILD/vantrel\"|" "$ROOT/deploy/icinga2/vantrel-command.conf" >"$ICINGA/vantrel-command.conf"
cat >"$ICINGA/icinga2.conf" <<EOF
// Written by scripts/test-monitor.sh: deploy/icinga2/vantrel-command.conf
// (but for the program's path) checking two stand-ins and the site's list
// every 2 s, the results sent to a Graphite listener on 127.0.0.1.
include <itl>
include "$ICINGA/vantrel-command.conf"
object IcingaApplication "app" { }
object CheckerComponent "checker" { }
object FileLogger "log" {
  path = "$ICINGA/log/icinga2.log"
  severity = "notice"
}
object GraphiteWriter "graphite" {
  host = "127.0.0.1"
  port = $(cat "$ICINGA/graphite.port")
  enable_send_thresholds = true
  enable_send_metadata = true
}
object Host "loopback" {
  address = "127.0.0.1"
  check_command = "dummy"
}
template Service "every-2s" {
  host_name = "loopback"
  check_command = "vantrel"
  check_interval = 2s
  retry_interval = 2s
  max_check_attempts = 1
}
// Every option of the plugin.
object Service "team" {
  import "every-2s"
  vars.vantrel_port = $PORT_team
  vars.vantrel_warning = "1:"
  vars.vantrel_critical = "~:15"
  vars.vantrel_timeout = 2
  vars.vantrel_verbose = 3
}
object Service "silent" {
  import "every-2s"
  vars.vantrel_port = $PORT_silent
}
// The site's list, VANTREL_SERVERS of Icinga's environment.
object Service "site" {
  import "every-2s"
  vars.vantrel_hostname = false
}
EOF
VANTREL_SERVERS="127.0.0.1:$PORT_team 127.0.0.1:$PORT_empty" \
    icinga2 daemon -c "$ICINGA/icinga2.conf" "${ICINGA_DEFINES[@]}" >"$ICINGA/icinga2.out" 2>&1 </dev/null &
ICINGA_PID=$!
# graphite SERVICE KEY: the latest value Icinga sent of KEY (metadata.state,
# perfdata.LABEL.value, ...) for SERVICE.
graphite() {
    awk -v key="icinga2.loopback.services.$1.vantrel.$2" '$1 == key {value = $2} END {print value}' \
        "$ICINGA/graphite.txt" 2>/dev/null
}
icinga_checked() {
    local service
    for service in team silent site; do [ -n "$(graphite "$service" metadata.state)" ] || return 1; done
}
if wait_for 30 icinga_checked; then
    check_pass "icinga2: every service checked and sent within 30 s"
else
    check_fail "icinga2: every service checked and sent within 30 s" "$(tail -5 "$ICINGA/icinga2.out")"
fi
stop_pid "$ICINGA_PID"
stop_pid "$GRAPHITE_PID"
ICINGA_PID="" GRAPHITE_PID=""
# The command lines Icinga ran, from its log; the path of the program left out.
ran() {
    sed -n "s|.*notice/Process: Running command '$BUILD/vantrel' \(.*\): PID [0-9]*\$|\1|p" \
        "$ICINGA/log/icinga2.log" | grep -e "$1" | head -1
}
check "icinga2: every option of the plugin, as its long names" equal \
    "'--check' '--hostname' '127.0.0.1' '--port' '$PORT_team' '--warning' '1:' '--critical' '~:15' '--timeout' '2' '--verbose' '--verbose' '--verbose'" \
    "$(ran "'$PORT_team'")"
check "icinga2: the host's address and the port alone by default" equal \
    "'--check' '--hostname' '127.0.0.1' '--port' '$PORT_silent'" "$(ran "'$PORT_silent'")"
check "icinga2: vantrel_hostname = false checks the site's list" equal "'--check'" "$(ran "^'--check'\$")"
check "icinga2: answering is OK, silent CRITICAL, the site's list (one empty server) OK" equal \
    "0 2 0" "$(graphite team metadata.state) $(graphite silent metadata.state) $(graphite site metadata.state)"
check "icinga2: the performance data parsed: 6 players of 0 to 16, a round trip under a second" equal \
    "6 0 16 yes" "$(graphite team "perfdata.127.0.0.1:${PORT_team}_players.value") $(graphite team \
        "perfdata.127.0.0.1:${PORT_team}_players.min") $(graphite team "perfdata.127.0.0.1:${PORT_team}_players.max") $(
        awk -v v="$(graphite team "perfdata.127.0.0.1:${PORT_team}_rtt.value")" 'BEGIN {print (v > 0 && v < 1) ? "yes" : v}')"
check "icinga2: the site's list, each server's performance data" equal "6 0" \
    "$(graphite site "perfdata.127.0.0.1:${PORT_team}_players.value") $(graphite site "perfdata.127.0.0.1:${PORT_empty}_players.value")"

# ------------------------------------ Nagios 4, deploy/'s example: the outage
# Its first check comes within a minute (or so) of the start: the outage
# begins just after it, the worst moment, a whole check interval ahead.
OUTAGE_AT=""
if wait_for 90 example_ok; then
    check_pass "nagios: the example's service is OK within 90 s"
    stop_server outage
    OUTAGE_AT="$(date +%s)"
else
    check_fail "nagios: the example's service is OK within 90 s" \
        "$(tail -5 "$EXAMPLE/nagios.log" 2>&1) $(example_service current_state plugin_output)"
fi

# ---------------------------------------------------------------- JSON
echo "== json: the documents' example is a real run's"
# example_matches DOCUMENT ANSWER: the first json block of DOCUMENT, each
# "..." standing for what it leaves out, is the JSON of ANSWER (a run for
# the team stand-in), with the address and port the example writes and, once
# it is found within the second, the round trip the example shows.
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
# The real round trip differs from run to run: within the one second of the
# wait, above nothing, it stands as the example's.
real = re.search(r'"round_trip_seconds":([0-9.]+)', body)
if real is None or not 0 < float(real.group(1)) < 1:
    sys.exit("the real run's round trip is not within (0, 1) s: " + body)
body = body.replace(real.group(0), '"round_trip_seconds":' + shown, 1)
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
check "json: docs/request.md's example" example_matches "$ROOT/docs/request.md" "$RUN/team.json"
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
# ----------------------------------- Nagios 4, deploy/'s example, at last
if [ -n "$OUTAGE_AT" ]; then
    echo "== nagios: the example's outage began $(($(date +%s) - OUTAGE_AT)) s ago"
    if wait_for $((OUTAGE_AT + 200 - $(date +%s))) example_hard_critical; then
        read -r hard_at attempt <<<"$(example_service last_hard_state_change current_attempt)"
        check "nagios: a HARD CRITICAL $((hard_at - OUTAGE_AT)) s after the outage, at attempt $attempt: within 180 s" \
            test "$((hard_at - OUTAGE_AT))" -le 180
    else
        check_fail "nagios: the example reaches a HARD CRITICAL within 200 s of the outage" \
            "$(example_service current_state state_type current_attempt plugin_output)"
    fi
fi
stop_all
check_summary
