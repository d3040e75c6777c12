#!/usr/bin/env bash
# The Debian package end to end: builds vantrel_<version>_<arch>.deb from a
# Release build, checks its metadata and contents with dpkg-deb and lintian,
# then (as root) installs it, enables its Apache configuration with
# a2enconf, starts Apache on a loopback port from a configuration written
# here (Debian's default modules and conf-enabled with serve-cgi-bin, no
# sites, no port 80), fetches report pages and their pictures through it
# from the stand-in game server, checks that the generic CGI addresses of
# Apache and of lighttpd (10-cgi.conf) do not reach the program, that the
# program alone refuses an unlisted server, that the recorder (its user,
# state folder, timer, cron file and units) is in place and its history
# served, upgrades it to a newer package of the same tree, and removes and
# purges it, checking that nothing is left.
set -euo pipefail
. "$(dirname "$0")/web-lib.sh"

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
VERSION="$(sed -n 's/^project(vantrel VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
PROGRAM_DIR=/usr/lib/vantrel
COMMAND=/usr/bin/vantrel
RECORDER=/usr/bin/vantrel-record
NOTIFY_DIR=/usr/share/vantrel/notify
STATE_DIR=/var/lib/vantrel
ANSWERS_DIR=/var/cache/vantrel
UNITS=/lib/systemd/system
DEFAULTS=/etc/default/vantrel
CRON_FILE=/etc/cron.d/vantrel-record
SERVERS_FILE=/etc/vantrel/servers
CONF_AVAILABLE=/etc/apache2/conf-available/vantrel.conf
CONF_ENABLED=/etc/apache2/conf-enabled/vantrel.conf
POLICY=/usr/sbin/policy-rc.d
POLICY_SAVED=/usr/sbin/policy-rc.d.vantrel-test-saved

check_begin package

TMP="$(mktemp -d)"
APACHE=""
LIGHTTPD=""
policy_installed=0
package_installed=0

# dpkg, waiting a little for the lock when another package run holds it.
run_dpkg() {
    local try
    for try in $(seq 30); do
        if dpkg "$@" >"$TMP/dpkg.out" 2>&1; then return 0; fi
        grep -q 'lock' "$TMP/dpkg.out" || break
        sleep 2
    done
    cat "$TMP/dpkg.out" >&2
    return 1
}

# While the test installs and removes packages, no service may be started,
# reloaded or stopped: a policy-rc.d that denies everything (exit 101) is in
# place for the whole run. An existing one that already denies is left as it
# is; one that allows is set aside and put back at the end.
deny_service_actions() {
    local status=0
    if [ -e "$POLICY" ]; then
        "$POLICY" apache2 reload >/dev/null 2>&1 || status=$?
        [ "$status" -eq 101 ] && return 0
        mv "$POLICY" "$POLICY_SAVED"
    fi
    printf '#!/bin/sh\n# vantrel package test: no service actions during its run.\nexit 101\n' >"$POLICY"
    chmod 755 "$POLICY"
    policy_installed=1
}

restore_service_actions() {
    [ "$policy_installed" -eq 1 ] || return 0
    rm -f "$POLICY"
    if [ -e "$POLICY_SAVED" ]; then mv "$POLICY_SAVED" "$POLICY"; fi
    policy_installed=0
}

cleanup() {
    if [ -n "$APACHE" ]; then stop_pid "$APACHE"; fi
    if [ -n "$LIGHTTPD" ]; then stop_pid "$LIGHTTPD"; fi
    standin_stop >/dev/null
    if [ "$package_installed" -eq 1 ]; then
        echo "cleaning up: purging the vantrel package" >&2
        run_dpkg --purge vantrel || true
    fi
    restore_service_actions
    rm -rf "$TMP"
}
trap cleanup EXIT

# Installing needs root, and a machine where the admin installed vantrel
# keeps it: there the package is built and checked, but not installed.
install_skipped=""
if [ "$(id -u)" -ne 0 ]; then
    install_skipped="needs root"
elif dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -qE 'installed|config-files'; then
    install_skipped="a vantrel package is installed on this machine, which the test does not replace (dpkg --purge vantrel to let it run)"
fi
if [ -z "$install_skipped" ]; then
    deny_service_actions
    need_packages dpkg-dev lintian apache2 lighttpd curl
fi

# --- Building and the package file -----------------------------------------

start=$SECONDS
DEB="$("$ROOT/scripts/build-package.sh" "$OUT/package" | tail -n 1)"
ARCH="$(dpkg --print-architecture)"
echo "built $DEB in $((SECONDS - start)) s"
check "file name vantrel_${VERSION}_${ARCH}.deb" \
    test "$(basename "$DEB")" = "vantrel_${VERSION}_${ARCH}.deb"
# Debian's optimisation, -O2, is the only one the programs are compiled with.
optimisations() {
    find "$OUT/package" -name flags.make -exec grep -ho -- '-O[0-9s]' {} + | sort -u | paste -sd' '
}
check "compiled at -O2 alone" equal -O2 "$(optimisations)"

field() { dpkg-deb --field "$DEB" "$1"; }
check "Package vantrel" test "$(field Package)" = vantrel
check "Version $VERSION" test "$(field Version)" = "$VERSION"
check "Architecture $ARCH" test "$(field Architecture)" = "$ARCH"
check "Section web" test "$(field Section)" = web
check "Maintainer is a name and a mail address" \
    grep -qE '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' <<<"$(field Maintainer)"
check "Description has a synopsis and a long text" \
    test "$(field Description | wc -l)" -ge 3
# The program loads the C library and nothing else, the recorder SQLite
# too; adduser makes the recorder's user.
check "Depends is adduser, the C library and SQLite: $(field Depends)" \
    grep -qE '^adduser, libc6 \(>= [0-9.]+\), libsqlite3-0 \(>= [0-9.]+\)$' <<<"$(field Depends)"
check "Recommends a web server that runs CGI programs, cron or systemd, python3 for the alert commands: $(field Recommends)" \
    test "$(field Recommends)" = "apache2 | lighttpd | httpd-cgi, cron | systemd-sysv | cron-daemon, python3"
check "Suggests a mail transport agent for the mail alerts: $(field Suggests)" \
    test "$(field Suggests)" = "default-mta | mail-transport-agent"
for relation in Pre-Depends Conflicts Breaks Provides; do
    check "no $relation" test -z "$(field "$relation")"
done
check "conffiles lists the Apache configuration, the site's list and the recorder's settings and cron file" \
    test "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./conffiles)" = "$CONF_AVAILABLE
$SERVERS_FILE
$DEFAULTS
$CRON_FILE"

# Exactly these files and links, owned by root, only the program executable.
# The documents of docs/ are compressed as README.md is; the recipes of
# deploy/ are kept as they are, to be copied into place.
DOC=/usr/share/doc/vantrel
# The folders of deploy/ that the package ships in examples/.
MONITORING_EXAMPLES=(grafana icinga2 nagios prometheus)
expected_files() {
    echo ".$CONF_AVAILABLE"
    echo ".$SERVERS_FILE"
    echo ".$COMMAND"
    echo ".$PROGRAM_DIR/vantrel"
    echo ".$PROGRAM_DIR/history"
    echo ".$RECORDER"
    echo ".$UNITS/vantrel-record.service"
    echo ".$UNITS/vantrel-record.timer"
    echo ".$DEFAULTS"
    echo ".$CRON_FILE"
    echo ./usr/share/man/man8/vantrel-record.8.gz
    (cd "$ROOT" && ls mapname/*.gif gametype/*.gif) | sed "s|^|.$PROGRAM_DIR/|"
    echo ".$DOC/README.md.gz"
    echo ".$DOC/changelog.gz"
    echo ".$DOC/copyright"
    (cd "$ROOT" && ls docs/*.md) | sed "s|^|.$DOC/|; s|\$|.gz|"
    echo ".$DOC/docs/demo.png"
    (cd "$ROOT" && find deploy -path deploy/notify -prune -o -type f -print) |
        sed -E "s#^deploy/($(IFS='|'; echo "${MONITORING_EXAMPLES[*]}"))/#examples/\1/#; s|^|.$DOC/|"
    (cd "$ROOT/deploy/notify" && ls) | sed "s|^|.$NOTIFY_DIR/|"
    echo ./usr/share/man/man8/vantrel.8.gz
}
dpkg-deb --contents "$DEB" >"$TMP/contents"
expected_files | sort >"$TMP/expected-files"
awk '$1 !~ /^d/ {print $6}' "$TMP/contents" | sort >"$TMP/files"
if diff -u "$TMP/expected-files" "$TMP/files"; then
    check_pass "contents: the program and its link in /usr/bin, $(grep -c '\.gif$' "$TMP/files") pictures, the Apache configuration, the list, the recorder with its units, settings, cron file and history link, manual pages, documents, recipes"
else
    check_fail "contents differ from the expected list (diff above)"
fi
check "every entry is root/root" test -z "$(awk '$2 != "root/root"' "$TMP/contents")"
# The alert commands are run where they lie, beside their shared module.
NOTIFY_COMMANDS="$(cd "$ROOT/deploy/notify" && find . -type f -perm -u+x | sed "s|^\./|.$NOTIFY_DIR/|" | sort)"
executables="$(printf '%s\n' ".$RECORDER" ".$PROGRAM_DIR/vantrel" $NOTIFY_COMMANDS | sort)"
check "the program, the recorder and the alert commands alone are executable, 0755" \
    test "$(awk '$1 ~ /^-.*x/ {print $1, $6}' "$TMP/contents" | sort -k2)" = "$(sed 's/^/-rwxr-xr-x /' <<<"$executables")"
check "the other files are 0644" \
    test -z "$(awk '$1 ~ /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x"' "$TMP/contents")"
check "the links are $COMMAND, to ../lib/vantrel/vantrel, and $PROGRAM_DIR/history, to $STATE_DIR/history" \
    test "$(awk '$1 ~ /^l/ {print $6, $7, $8}' "$TMP/contents" | sort | tr '\n' ';')" = \
        ".$COMMAND -> ../lib/vantrel/vantrel;.$PROGRAM_DIR/history -> $STATE_DIR/history;"

mkdir "$TMP/tree"
dpkg-deb -x "$DEB" "$TMP/tree"
needed="$(readelf -d "$TMP/tree$PROGRAM_DIR/vantrel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
check "the program loads only libc.so.6 (NEEDED: $needed)" test "$needed" = "libc.so.6 "
check "the Apache configuration names $PROGRAM_DIR" \
    grep -q "^ *ScriptAlias /vantrel/vantrel $PROGRAM_DIR/vantrel\$" "$TMP/tree$CONF_AVAILABLE"
check "the packaged list's one entry is localhost:2302" \
    test "$(grep -v '^#' "$TMP/tree$SERVERS_FILE")" = localhost:2302
check "the packaged list is the project's packaging/servers" cmp "$ROOT/packaging/servers" "$TMP/tree$SERVERS_FILE"
# The documents and recipes are the tree's own.
shipped_documents() {
    local document
    for document in README.md docs/*.md; do
        zcat "$TMP/tree$DOC/$document.gz" | cmp - "$ROOT/$document" || return 1
    done
    local example excluded=(-x notify)
    for example in "${MONITORING_EXAMPLES[@]}"; do
        diff -r "$ROOT/deploy/$example" "$TMP/tree$DOC/examples/$example" || return 1
        excluded+=(-x "$example")
    done
    diff -r "${excluded[@]}" "$ROOT/deploy" "$TMP/tree$DOC/deploy" && diff -r "$ROOT/deploy/notify" "$TMP/tree$NOTIFY_DIR"
}
check "the shipped README.md, docs/, deploy/, examples/ and alert commands are the tree's" shipped_documents

# --- lintian -----------------------------------------------------------------

if command -v lintian >/dev/null; then
    # Errors and warnings fail; the info and pedantic notes are only counted
    # by tag (docs/building.md explains them).
    # Its temporary files go to this run's folder, removed at the end.
    if TMPDIR="$TMP" lintian --display-info --pedantic --fail-on error,warning "$DEB" >"$TMP/lintian" 2>&1; then
        check_pass "lintian: no errors, no warnings"
    else
        cat "$TMP/lintian"
        check_fail "lintian reported errors or warnings"
    fi
    grep -E '^[A-Z]: ' "$TMP/lintian" | awk '{print "  lintian", $1, $3}' | sort | uniq -c || true
else
    skip "lintian" "not installed; run as root to install it"
fi

if [ -n "$install_skipped" ]; then
    skip "installing the package and serving it through Apache" "$install_skipped"
    check_summary
    exit
fi

# --- Installed, served by Apache ---------------------------------------------

find /etc /usr /var -name '*vantrel*' 2>/dev/null | sort >"$TMP/before"

# From here on the cleanup purges whatever dpkg -i left, even half of it.
package_installed=1
if run_dpkg -i "$DEB"; then check_pass "dpkg -i"; else check_fail "dpkg -i"; check_summary; exit 1; fi
check "dpkg -L lists every file of the package" \
    diff <(sed 's|^\.||' "$TMP/expected-files") <(dpkg -L vantrel | while read -r path; do
        { [ -f "$path" ] || [ "$path" = "$PROGRAM_DIR/history" ]; } && echo "$path"; done | sort)
check "a2enconf vantrel enables the configuration" a2enconf -q vantrel
# The admin's command, found on a plain PATH.
check "vantrel on the PATH is $COMMAND" \
    test "$(env -i PATH=/usr/bin:/bin sh -c 'command -v vantrel')" = "$COMMAND"
check "$COMMAND leads to the program" test "$(readlink -f "$COMMAND")" = "$PROGRAM_DIR/vantrel"
check "vantrel --version from the PATH" \
    grep -q "^vantrel $VERSION (.*), POSIX build\$" <(env -i PATH=/usr/bin:/bin vantrel --version)
check "conf-enabled links the packaged file" test "$(readlink -f "$CONF_ENABLED")" = "$CONF_AVAILABLE"
# The web servers' runs keep their answers in a folder of www-data's alone.
check "$ANSWERS_DIR belongs to www-data, 0700" \
    test "$(stat -c '%U:%G %a' "$ANSWERS_DIR")" = "www-data:www-data 700"
check "vantrel --version as www-data: the kept answers in $ANSWERS_DIR, fresh for 5 s" \
    grep -qx "kept answers: $ANSWERS_DIR, fresh for 5 s" \
        <(runuser -u www-data -- env -i PATH=/usr/bin:/bin vantrel --version)
check "vantrel --version as root: $ANSWERS_DIR is www-data's" \
    grep -qx "kept answers: $ANSWERS_DIR is not used: it is owned by another user than this one (every run asks its server)" \
        <(env -i PATH=/usr/bin:/bin vantrel --version)

# The recorder: its system user owns the state folder, whose history the
# web server reads through the program folder's link; the timer is enabled
# (started where systemd runs), the cron file runs it only where systemd
# does not, and systemd finds nothing to say about the units.
check "the recorder's user vantrel is a system user" \
    test "$(getent passwd vantrel | cut -d: -f3)" -lt 1000
check "$STATE_DIR and its history/ belong to vantrel, 0755" \
    test "$(stat -c '%U:%G %a' "$STATE_DIR" "$STATE_DIR/history" | tr '\n' ' ')" = "vantrel:vantrel 755 vantrel:vantrel 755 "
check "$PROGRAM_DIR/history leads to $STATE_DIR/history" \
    test "$(readlink -f "$PROGRAM_DIR/history")" = "$STATE_DIR/history"
check "the timer is enabled" test -L /etc/systemd/system/timers.target.wants/vantrel-record.timer
check "the timer runs every minute" grep -qx 'OnCalendar=\*-\*-\* \*:\*:00' "$UNITS/vantrel-record.timer"
check "the cron file runs the recorder every minute as vantrel, where /run/systemd/system is absent" \
    grep -q '^\* \* \* \* \* vantrel \[ ! -d /run/systemd/system \] && .*/usr/bin/vantrel-record' "$CRON_FILE"
if command -v systemd-analyze >/dev/null; then
    check "systemd-analyze verify finds nothing in the units" \
        test -z "$(systemd-analyze verify "$UNITS/vantrel-record.service" "$UNITS/vantrel-record.timer" 2>&1)"
else
    skip "systemd-analyze verify" "systemd-analyze is not installed (apt-get install systemd)"
fi
check "vantrel-record --version from the PATH" \
    grep -q "^vantrel-record $VERSION (.*), POSIX build, SQLite " <(env -i PATH=/usr/bin:/bin vantrel-record --version)

# The alert commands run where they lie, as the recorder's user, and leave
# no compiled module behind them.
chmod 755 "$TMP"
printf 'url=http://127.0.0.1:9/hooks/site\n' >"$TMP/notify-settings"
chown vantrel "$TMP/notify-settings"
chmod 600 "$TMP/notify-settings"
notify_status=0
notify_said="$(runuser -u vantrel -- env -i PATH=/usr/bin:/bin VANTREL_EVENT=down \
    VANTREL_SERVER=127.0.0.1:2302 "$NOTIFY_DIR/webhook" "$TMP/notify-settings" 2>&1)" || notify_status=$?
check "$NOTIFY_DIR/webhook runs as vantrel: a closed port is one line, exit 1 ($notify_said)" \
    test "$notify_status: $notify_said" = "1: webhook: 127.0.0.1:9 cannot be reached: Connection refused"
check "$NOTIFY_DIR/discord --help runs as root" grep -q '^usage: discord SETTINGS_FILE$' \
    <("$NOTIFY_DIR/discord" --help)
check "the alert commands leave no __pycache__" test -z "$(find "$NOTIFY_DIR" -name __pycache__)"

STANDIN_BINARY="$OUT/posix/standin/halo-standin"
if [ ! -x "$STANDIN_BINARY" ]; then
    cmake -S "$ROOT" -B "$OUT/posix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$OUT/posix" --target halo-standin -j"$(nproc)" >/dev/null
fi
standin_start "$TMP/standin" "$STANDIN_BINARY" \
    --scenario "$ROOT/standin/scenarios/team-game.txt" --lifetime 120 \
    || { check_fail "halo-standin did not start"; check_summary; exit 1; }
GAME_PORT="$STANDIN_PORT"

# Debian's default Apache: its enabled modules (plus the CGI module, which
# the admin enables with a2enmod cgi), the configurations that Debian enables
# on install, serve-cgi-bin.conf (/cgi-bin/ for /usr/lib/cgi-bin/) among
# them, and vantrel.conf where a2enconf put it into conf-enabled; in place
# of ports.conf and the sites, one loopback port. What else this machine's
# admin enabled (a recipe of deploy/, say) is left out.
debian_confs=""
for conf in charset localized-error-pages other-vhosts-access-log security serve-cgi-bin; do
    [ -e "/etc/apache2/conf-available/$conf.conf" ] &&
        debian_confs+="Include conf-available/$conf.conf"$'\n'
done
write_apache_config() { # write_apache_config PORT
    mkdir -p "$TMP/apache/run/socks" "$TMP/apache/lock" "$TMP/apache/log"
    # The CGI daemon's socket lies in run/socks/, which the server's user
    # must reach, as apache2ctl sets it up.
    chmod 755 "$TMP" "$TMP/apache" "$TMP/apache/run"
    chown www-data "$TMP/apache/run/socks"
    cat >"$TMP/apache/apache2.conf" <<EOF
ServerRoot /etc/apache2
Define APACHE_RUN_DIR $TMP/apache/run
Define APACHE_LOCK_DIR $TMP/apache/lock
Define APACHE_LOG_DIR $TMP/apache/log
DefaultRuntimeDir \${APACHE_RUN_DIR}
PidFile \${APACHE_RUN_DIR}/apache2.pid
Mutex file:\${APACHE_LOCK_DIR} default
User www-data
Group www-data
ErrorLog \${APACHE_LOG_DIR}/error.log
LogLevel warn
Timeout 30
IncludeOptional mods-enabled/*.load
IncludeOptional mods-enabled/*.conf
<IfModule !mod_cgi.c>
    <IfModule !mod_cgid.c>
        <IfModule mpm_prefork_module>
            LoadModule cgi_module /usr/lib/apache2/modules/mod_cgi.so
        </IfModule>
        <IfModule !mpm_prefork_module>
            LoadModule cgid_module /usr/lib/apache2/modules/mod_cgid.so
            Include mods-available/cgid.conf
        </IfModule>
    </IfModule>
</IfModule>
Listen 127.0.0.1:$1
ServerName 127.0.0.1
<Directory />
    Options FollowSymLinks
    AllowOverride None
    Require all denied
</Directory>
AccessFileName .htaccess
<FilesMatch "^\.ht">
    Require all denied
</FilesMatch>
LogFormat "%v:%p %h %l %u %t \"%r\" %>s %O" vhost_combined
${debian_confs}Include conf-enabled/vantrel.conf
EOF
}

# apache_up PORT: whether this run's Apache is up and answers on the port.
apache_up() {
    grep -q 'resuming normal operations' "$TMP/apache/log/error.log" &&
        curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" 2>/dev/null
}

# try_apache PORT: one attempt, for start_on_free_port; sets APACHE (its
# pid) and WEB_PORT. Apache runs in the foreground, in its own session and
# process group.
try_apache() {
    write_apache_config "$1"
    apache2 -f "$TMP/apache/apache2.conf" -t >"$TMP/apache/configtest" 2>&1 ||
        { cat "$TMP/apache/configtest" >&2; return 1; }
    : >"$TMP/apache/log/error.log"
    setsid apache2 -f "$TMP/apache/apache2.conf" -DFOREGROUND </dev/null >"$TMP/apache/out" 2>&1 &
    local pid=$!
    await_server "$pid" "$TMP/apache/out $TMP/apache/log/error.log" apache_up "$1" || return
    APACHE="$pid" WEB_PORT="$1"
}
start_apache() { start_on_free_port 30 try_apache; }

if start_apache; then
    check_pass "Apache (pid $APACHE) on 127.0.0.1:$WEB_PORT"
    check "Apache leads its own process group" test "$(awk '{print $5}' "/proc/$APACHE/stat")" = "$APACHE"
else
    check_fail "Apache did not start"
    check_summary; exit 1
fi
BASE="http://127.0.0.1:$WEB_PORT/vantrel"

# fetch URL FILE: writes the body to FILE, prints "STATUS CONTENT-TYPE".
fetch() {
    curl -s --noproxy '*' --max-time 10 -o "$2" -w '%{http_code} %{content_type}' "$1" || true
}

# direct_body QUERY FILE [NAME=VALUE...]: the page that the installed
# program writes when run by hand in its folder (it reads the site's list
# from $SERVERS_FILE unless VANTREL_SERVERS is given), without its CGI
# header.
direct_body() { cgi_body "$PROGRAM_DIR" "$1" "$2" "${@:3}"; }

# One run of the recorder as its user, as the timer runs it: the stand-in's
# picture lands in the state folder and Apache serves
# it through the program folder's link.
record_once() {
    runuser -u vantrel -- env -i PATH=/usr/bin:/bin VANTREL_SERVERS="127.0.0.1:$GAME_PORT" \
        "$RECORDER" >"$TMP/record.out" 2>&1
}
check "the recorder, run as vantrel, records the stand-in" record_once
check "the database is in $STATE_DIR, owned by vantrel" \
    test "$(stat -c %U "$STATE_DIR/history.sqlite3")" = vantrel
got="$(fetch "$BASE/history/127.0.0.1-$GAME_PORT.svg" "$TMP/history.svg")"
check "the stand-in's history picture through Apache: $got" test "$got" = "200 image/svg+xml"
check "it is the recorder's file" cmp "$TMP/history.svg" "$STATE_DIR/history/127.0.0.1-$GAME_PORT.svg"
got="$(fetch "$BASE/history/127.0.0.1-$GAME_PORT.html" "$TMP/history.html")"
check "the stand-in's history page through Apache, as XHTML: $got" \
    test "$got" = "200 application/xhtml+xml"

# The cron line, run as cron runs it (its user, sh, cron's PATH) where
# systemd does not run: the recorder runs and writes history.json anew.
if [ -d /run/systemd/system ]; then
    skip "the cron line runs the recorder" "systemd runs here: the line does nothing by design"
else
    cron_command="$(sed -n 's/^\* \* \* \* \* vantrel //p' "$CRON_FILE")"
    rm -f "$STATE_DIR/history/history.json"
    runuser -u vantrel -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c "$cron_command" \
        >"$TMP/cron.out" 2>&1 || true
    check "the cron line runs the recorder: history.json written anew" \
        test -s "$STATE_DIR/history/history.json"
    check "the cron line prints nothing (what the recorder says goes to the system log)" \
        test ! -s "$TMP/cron.out"
fi

# The packaged list holds localhost:2302 alone, and the Apache configuration
# sets no list of its own, so a fresh install refuses the stand-in's port
# and sends it nothing.
check "the Apache configuration sets no VANTREL_SERVERS" \
    fails grep -q '^[^#]*VANTREL_SERVERS' "$CONF_AVAILABLE"
refused_query="address=127.0.0.1&port=$GAME_PORT"
got="$(fetch "$BASE/vantrel?$refused_query" "$TMP/refused.html")"
check "refused request ($refused_query): $got" grep -q '^200 text/html' <<<"$got"
check "the refused page says the server is not on the list" \
    grep -q "ERROR:</span> This game server is not on this site's list\.\$" "$TMP/refused.html"
check "the refused direct run begins with the CGI header" \
    direct_body "$refused_query" "$TMP/refused-direct.html"
check "the refused page is the direct run's page" cmp "$TMP/refused.html" "$TMP/refused-direct.html"
# Prometheus sends a scrape's parameters in the order of their names (the
# list's one server, localhost:2302, is silent).
got="$(fetch "$BASE/vantrel?format=metrics&view=all" "$TMP/metrics")"
check "the overview's metrics in Prometheus's order: $got" \
    test "$got" = "200 text/plain; version=0.0.4; charset=utf-8"

# Widened as the file's comment tells admins: the stand-in's server added to
# $SERVERS_FILE, which holds from the next request on, with no reload.
printf '%s\n' "127.0.0.1:$GAME_PORT   # the stand-in" >>"$SERVERS_FILE"
cp "$SERVERS_FILE" "$TMP/servers.edited"

page=0
for query in "address=127.0.0.1&port=$GAME_PORT&refresh=30" "address=127.0.0.1&port=$GAME_PORT"; do
    page=$((page + 1))
    got="$(fetch "$BASE/vantrel?$query" "$TMP/page$page.html")"
    check "page $page ($query): $got" grep -q '^200 text/html' <<<"$got"
    check "page $page: the direct run begins with the CGI header" \
        direct_body "$query" "$TMP/direct$page.html"
    check "page $page is the direct run's page" cmp "$TMP/page$page.html" "$TMP/direct$page.html"
done
# Page 2 came from the answer that page 1's run kept (the direct runs, as
# root, ask for themselves).
check "the stand-in's answer is kept in $ANSWERS_DIR, by www-data" \
    test "$(stat -c %U "$ANSWERS_DIR/s1" 2>&1)" = www-data
# Apache answers another form of query text itself, so the program never
# runs for it (the game server's count below has none of it).
got="$(fetch "$BASE/vantrel?address=127.0.0.1&port=$GAME_PORT&refresh=%2030" "$TMP/escaped.html")"
check "a query text with an escape is Apache's 400: ${got%% *}" test "${got%% *}" = 400
got="$(curl -s --noproxy '*' --max-time 10 -X POST --data '' -o /dev/null -w '%{http_code}' "$BASE/vantrel?address=127.0.0.1&port=$GAME_PORT")" || true
check "a POST is Apache's 405: $got" test "$got" = 405
check "page 1 reports the game server's players" grep -q '<td class="red">Kestrel</td>' "$TMP/page1.html"
check "page 1 asks for a reload in 30 s, page 2 for none" \
    test "$(grep -c 'http-equiv="refresh"' "$TMP/page1.html" "$TMP/page2.html" | tr '\n' ' ')" = \
        "$TMP/page1.html:1 $TMP/page2.html:0 "

pictures="$(grep -o 'src="\./[^"]*\.gif"' "$TMP/page1.html" 2>/dev/null | sed 's/^src="\.\///; s/"$//' || true)"
check "page 1 shows two pictures: $(echo $pictures)" test "$(wc -w <<<"$pictures")" -eq 2
for picture in $pictures; do
    got="$(fetch "$BASE/$picture" "$TMP/picture")"
    check "$picture: $got" test "$got" = "200 image/gif"
    check "$picture is the installed file" cmp "$TMP/picture" "$PROGRAM_DIR/$picture"
done
got="$(fetch "$BASE/" "$TMP/listing")"
check "the folder itself is not served: ${got%% *}" test "${got%% *}" != 200
# Only the program's path spelt exactly so runs it; nothing else of its
# folder is served under another spelling.
for path in "%76antrel?address=127.0.0.1&port=$GAME_PORT" "vantrel/x?address=127.0.0.1&port=$GAME_PORT" \
    ".//vantrel?address=127.0.0.1&port=$GAME_PORT" "mapname/../vantrel" "mapname/"; do
    got="$(curl -s --noproxy '*' --path-as-is --max-time 10 -o "$TMP/spelling" -w '%{http_code}' "$BASE/$path")" || true
    check "Apache: /vantrel/$path is not the program nor its file: ${got%% *}" \
        test "${got%% *}" != 200 -a "${got%% *}" != 000
done

# Debian's generic CGI folder is served, and holds nothing of the package.
got="$(fetch "http://127.0.0.1:$WEB_PORT/cgi-bin/" "$TMP/cgi-bin")"
check "Apache serves /cgi-bin/ (serve-cgi-bin.conf): ${got%% *}" test "${got%% *}" = 403
for path in "vantrel/vantrel?address=127.0.0.1&port=$GAME_PORT" vantrel/gametype/Unknown.gif; do
    got="$(fetch "http://127.0.0.1:$WEB_PORT/cgi-bin/$path" "$TMP/cgi-bin")"
    check "Apache: /cgi-bin/${path%%\?*} is 404: ${got%% *}" test "${got%% *}" = 404
done
# A list that cannot be read refuses every request, and asks nobody.
printf 'localhost:2302 127.0.0.1:0\n' >"$SERVERS_FILE"
curl -s --noproxy '*' --max-time 10 -D "$TMP/unreadable.headers" -o "$TMP/unreadable.html" \
    "$BASE/vantrel?address=127.0.0.1&port=$GAME_PORT" || true
check "a list that cannot be read: the page says so" \
    grep -q "ERROR:</span> This site's list of game servers cannot be read\.\$" "$TMP/unreadable.html"
check "a list that cannot be read: Cache-Control: no-store" \
    equal no-store "$(header_value "$TMP/unreadable.headers" cache-control)"
cp "$TMP/servers.edited" "$SERVERS_FILE"

stop_pid "$APACHE"
APACHE=""

# lighttpd with Debian's 10-cgi.conf, as lighty-enable-mod cgi enables it.
mkdir -p "$TMP/lighttpd/empty"
if WEB_EXTRA_CONFIG='server.modules += ("mod_alias")
include "/etc/lighttpd/conf-available/10-cgi.conf"' web_start "$TMP/lighttpd" "$TMP/lighttpd/empty"; then
    LIGHTTPD="$WEB_PID"
    got="$(fetch "$WEB_URL/cgi-bin/vantrel/vantrel?address=127.0.0.1&port=$GAME_PORT" "$TMP/cgi-bin")"
    check "lighttpd with 10-cgi.conf: /cgi-bin/vantrel/vantrel is 404: ${got%% *}" test "${got%% *}" = 404
    web_stop
    LIGHTTPD=""
else
    check_fail "lighttpd with 10-cgi.conf did not start"
fi

# The web server's VANTREL_SERVERS takes the place of the file.
check "with VANTREL_SERVERS=localhost:2302 the direct run begins with the CGI header" \
    direct_body "address=127.0.0.1&port=$GAME_PORT" "$TMP/own-list.html" VANTREL_SERVERS=localhost:2302
check "with VANTREL_SERVERS=localhost:2302 the program refuses the stand-in of the file" \
    grep -q "This game server is not on this site's list\.\$" "$TMP/own-list.html"

# The admin's command reads the same file: a monitoring plugin's summary,
# then one line per listed server; CRITICAL (2), as localhost:2302 has no
# game server.
check_status=0
env -i PATH=/usr/bin:/bin vantrel --check >"$TMP/check.out" 2>&1 || check_status=$?
check "vantrel --check from the PATH: CRITICAL, 1 of the 2 listed down: $(head -1 "$TMP/check.out" | cut -c1-60)" \
    test "$check_status" -eq 2 -a "$(head -1 "$TMP/check.out" | cut -d: -f1-2)" = "VANTREL CRITICAL: 1 of 2 down"
check "vantrel --check reads $SERVERS_FILE: a line each for localhost:2302 and the stand-in" \
    equal "localhost:2302 127.0.0.1:$GAME_PORT" "$(tail -n +2 "$TMP/check.out" | awk '{print $1}' | tr '\n' ' ' | sed 's/ $//')"
check "vantrel --check: the stand-in's line names its server" \
    grep -q "^127\.0\.0\.1:$GAME_PORT  Vantrel Test Server " "$TMP/check.out"

standin_stop >"$TMP/standin.report"
standin_report="$(cat "$TMP/standin.report")"
check "the game server saw 5 exact status queries (2 pages through Apache from one query, kept for 5 s; 2 direct runs; 1 check; 1 recorder run), none of the refused: $standin_report" \
    test "$standin_report" = "queries 5 exact 5 other 0"

# --- Upgraded ------------------------------------------------------------------

# A newer package of the same tree, over the installed one whose list the
# admin widened.
cp "$DEB" "$TMP/"
DEB="$TMP/$(basename "$DEB")"
NEXT_VERSION="$VERSION+1"
NEXT_DEB="$("$ROOT/scripts/build-package.sh" "$OUT/package" -DVANTREL_PACKAGE_VERSION="$NEXT_VERSION" | tail -n 1)"
cp "$NEXT_DEB" "$TMP/"
NEXT_DEB="$TMP/$(basename "$NEXT_DEB")"
check "dpkg -i of version $NEXT_VERSION over $VERSION" run_dpkg -i "$NEXT_DEB"
check "version $NEXT_VERSION is installed" \
    test "$(dpkg-query -W -f='${Version}' vantrel)" = "$NEXT_VERSION"
check "the upgrade kept the admin's $SERVERS_FILE" cmp "$TMP/servers.edited" "$SERVERS_FILE"
check "the upgrade kept the configuration enabled" test "$(readlink -f "$CONF_ENABLED")" = "$CONF_AVAILABLE"
check "dpkg -L lists every file of the package after the upgrade" \
    diff <(sed 's|^\.||' "$TMP/expected-files") <(dpkg -L vantrel | while read -r path; do
        { [ -f "$path" ] || [ "$path" = "$PROGRAM_DIR/history" ]; } && echo "$path"; done | sort)
check "no file of the package is left over as .dpkg-*" \
    test -z "$(find /etc/apache2 /etc/vantrel "$PROGRAM_DIR" -name '*.dpkg-*' 2>/dev/null)"

# --- Removed and purged --------------------------------------------------------

check "dpkg -r" run_dpkg -r vantrel
check "the program folder, its link, manual pages and documents are gone" \
    test ! -e "$PROGRAM_DIR" -a ! -L "$COMMAND" -a ! -e /usr/share/man/man8/vantrel.8.gz \
        -a ! -e /usr/share/man/man8/vantrel-record.8.gz -a ! -e "$DOC"
check "removing disabled the configuration" test ! -e "$CONF_ENABLED" -a ! -L "$CONF_ENABLED"
check "the conffiles stay until purge" \
    test -f "$CONF_AVAILABLE" -a -f "$SERVERS_FILE" -a -f "$DEFAULTS" -a -f "$CRON_FILE"
check "the recorder and its units are gone" test ! -e "$RECORDER" -a ! -e "$UNITS/vantrel-record.timer"
check "the recorder's state stays until purge" test -f "$STATE_DIR/history.sqlite3"
check "dpkg --purge" run_dpkg --purge vantrel
dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -qE 'installed|config-files' || package_installed=0
check "dpkg knows the package no more" test "$package_installed" -eq 0
check "purging removed the recorder's state" test ! -e "$STATE_DIR"
check "purging removed the kept answers" test ! -e "$ANSWERS_DIR"
# (A purge may take away more than it brought: Debian's note that the admin
# once enabled a vantrel configuration, say, left by an earlier install.)
find /etc /usr /var -name '*vantrel*' 2>/dev/null | sort >"$TMP/after"
left="$(comm -13 "$TMP/before" "$TMP/after")"
if [ -z "$left" ]; then
    check_pass "nothing named vantrel is left in /etc, /usr, /var"
else
    check_fail "left behind after purge" "$left"
fi

check_summary
