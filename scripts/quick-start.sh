#!/usr/bin/env bash
# Runs one quick start of docs/deploying.md as an admin would, on a machine
# of its own: a private mount and process namespace in which /etc, /usr and
# /var are overlays (every change is thrown away at the end) and /run is
# empty, and in which every web server, fcgiwrap and the vantrel package are
# purged first, so that the quick start meets Debian's fresh configuration
# of its web server. Called by test-docs.sh, as root, as
#
#   unshare --mount --pid --fork --mount-proc --propagation private \
#       scripts/quick-start.sh BLOCKS STANDIN SCENARIO LOG
#
# BLOCKS is a folder with the quick start's three blocks of commands, each as
# the document writes it: set-up.sh, start.sh (start or reload, whether the
# web server runs or not) and take-out.sh. What their apt-get install lines
# would fetch is fetched first, into apt's cache; from then on the run has a
# network namespace of its own too, with the loopback alone. The blocks run
# in the checkout, with "yes" on their standard input for apt-get's
# question, each step's trace in LOG. Then the page: the stand-in game
# server STANDIN with SCENARIO listens on localhost:2302, the package's own
# list, and the page of http://localhost/vantrel/vantrel must be its report,
# with its map's picture. The start block runs three times: after the
# set-up, again while the web server runs, and once more after the web
# server was stopped. After the take-out the web server still runs, the
# program's address is 404, and no configuration of the web server names
# vantrel. Prints the step that failed and exits 1; exits 0 when the whole
# quick start held.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

BLOCKS="$1" STANDIN="$2" SCENARIO="$3" LOG="$4" PHASE="${5:-machine}"
# The web servers' packages and the folders where their configuration is
# enabled, where no trace of vantrel may stay after the take-out.
WEB_PACKAGES=(apache2 apache2-bin apache2-data nginx nginx-common fcgiwrap spawn-fcgi
    lighttpd lighttpd-modules-lua vantrel)
ENABLED=(/etc/apache2/conf-enabled /etc/apache2/sites-enabled /etc/nginx /etc/lighttpd)
PAGE="http://localhost/vantrel/vantrel"

fail() {
    echo "$*"
    echo "(the trace: $LOG)"
    exit 1
}

if [ "$PHASE" = machine ]; then
    # A machine of its own. The overlays' upper layers lie in a temporary
    # folder, removed at the end (whatever still runs then ends with the
    # process namespace).
    UPPER="$(mktemp -d /tmp/vantrel-quick-start.XXXXXX)"
    trap 'umount -l /etc /usr /var /run 2>/dev/null; rm -rf "$UPPER"' EXIT
    for folder in etc usr var; do
        mkdir -p "$UPPER/$folder" "$UPPER/$folder.work"
        mount -t overlay overlay \
            -o "lowerdir=/$folder,upperdir=$UPPER/$folder,workdir=$UPPER/$folder.work" "/$folder" ||
            fail "no overlay over /$folder"
    done
    mount -t tmpfs tmpfs /run && mkdir -p /run/lock || fail "no private /run"
    export DEBIAN_FRONTEND=noninteractive
    # The manual pages' index is not rebuilt at each install: a setting of
    # this machine that no step of the quick start depends on.
    echo "man-db man-db/auto-update boolean false" | debconf-set-selections

    : >"$LOG"
    echo "== $(date -u +%T) a fresh machine: purging ${WEB_PACKAGES[*]}" >>"$LOG"
    installed=()
    for package in "${WEB_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" &&
            installed+=("$package")
    done
    [ ${#installed[@]} -eq 0 ] || apt-get purge -y "${installed[@]}" >>"$LOG" 2>&1 ||
        fail "purging the web servers failed"
    echo "== $(date -u +%T) fetching what the set-up's apt-get install lines would fetch" >>"$LOG"
    while read -r line; do
        (cd "$ROOT" && eval "${line/apt-get install/apt-get install --download-only -y -q}") >>"$LOG" 2>&1 ||
            fail "could not fetch what \"$line\" installs"
    done < <(grep -E '^apt-get install ' "$BLOCKS/set-up.sh")
    unshare --net "$0" "$BLOCKS" "$STANDIN" "$SCENARIO" "$LOG" offline
    exit
fi

ip link set lo up || fail "no loopback in the private network"
export DEBIAN_FRONTEND=noninteractive
WORK="$(mktemp -d /tmp/vantrel-quick-start.XXXXXX)"
# The services that the start block names, stopped at the end.
services="$(grep -oE '^service [a-z0-9-]+' "$BLOCKS/start.sh" | awk '{print $2}')"
finish() {
    local service
    standin_stop >/dev/null
    for service in $services; do service "$service" stop >/dev/null 2>&1; done
    rm -rf "$WORK"
}
trap finish EXIT
[ -n "$services" ] || fail "the start block names no service"

# step NAME BLOCK: runs the block's commands as the document writes them.
step() {
    echo "== $(date -u +%T) $1" >>"$LOG"
    (cd "$ROOT" && bash -ex "$BLOCKS/$2" < <(yes)) >>"$LOG" 2>&1 || fail "$1: a command failed: $(tail -3 "$LOG")"
}

standin_start "$WORK/standin" "$STANDIN" --port 2302 --scenario "$SCENARIO" --lifetime 600 >>"$LOG" 2>&1 ||
    fail "the stand-in did not start"

# page_is_served WHEN: the program's page is the stand-in's report, and its
# map's picture is served.
page_is_served() {
    local body="$WORK/page" status picture
    status="$(curl -s --max-time 10 -o "$body" -w '%{http_code} %{content_type}' "$PAGE")"
    [ "$status" = "200 text/html" ] || fail "$1: $PAGE answered \"$status\""
    grep -qF 'Vantrel Test Server' "$body" ||
        fail "$1: the page is not the stand-in's report: $(grep -o 'ERROR.*' "$body" | head -1)"
    picture="$(grep -o 'src="\./mapname/[^"]*"' "$body" | head -1 | sed 's/^src="\.\///; s/"$//')"
    [ -n "$picture" ] || fail "$1: the page shows no map picture"
    status="$(curl -s --max-time 10 -o /dev/null -w '%{http_code} %{content_type}' \
        "http://localhost/vantrel/$picture")"
    [ "$status" = "200 image/gif" ] || fail "$1: /vantrel/$picture answered \"$status\""
}

step "set-up" set-up.sh
step "start or reload, after the set-up" start.sh
page_is_served "after the set-up"
step "start or reload, while it runs" start.sh
page_is_served "while it runs"

# Stopped as an admin stops them.
for service in $services; do
    service "$service" stop >>"$LOG" 2>&1 || fail "service $service stop failed"
done
step "start or reload, while it is stopped" start.sh
page_is_served "after it was stopped"

step "take-out" take-out.sh
status="$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "$PAGE")"
[ "$status" = 404 ] || fail "after the take-out: $PAGE answered \"$status\", not 404"
status="$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' http://localhost/)"
[ "$status" != 000 ] || fail "after the take-out the web server does not answer"
left="$(grep -Rl vantrel "${ENABLED[@]}" 2>/dev/null)"
[ -z "$left" ] || fail "after the take-out the configuration still names vantrel: $left"
exit 0
