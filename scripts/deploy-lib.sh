# shellcheck shell=bash
# nginx with fcgiwrap, Apache and lighttpd on 127.0.0.1, serving a CGI folder
# through the recipes of deploy/, each installed where its first comment
# says, for the cache and hostile tests and the benchmarks. Source it (it
# sources web-lib.sh and lib.sh), call deploy_private_etc "$@" first, then:
#
#   nginx_start DIR CGI_FOLDER plain|cached   fcgiwrap (through spawn-fcgi)
#                                             on a socket in DIR, nginx on a
#                                             free loopback port
#   ... "$NGINX_URL/vantrel/vantrel?address=127.0.0.1&port=..."
#   nginx_stop                                both stopped by their pids
#
#   apache_start DIR CGI_FOLDER plain|cached  Debian's apache2 and apache2.conf
#   ... "$APACHE_URL/vantrel/vantrel?..."
#   apache_stop
#
#   lighttpd_start DIR CGI_FOLDER             Debian's lighttpd and lighttpd.conf
#   ... "$LIGHTTPD_URL/vantrel/vantrel?..."
#   lighttpd_stop
#
# DEPLOY_SERVERS, when set, is the site's list, given to each recipe with
# the optional list line of its web server (docs/deploying.md); the recipes
# carry none. DEPLOY_CLIENT_LIMIT, when set, lifts nginx's limit per visitor
# to that many requests at once. DEPLOY is the folder of the recipes
# (deploy/; the benchmarks point it at earlier ones for a start);
# APACHE_EXTRA_CONFIG, when set, is added to Apache's config. nginx serves
# two sites on its port, both through the recipe: localhost (the default)
# and second.site. Both caches say in a header what they did
# (X-Cache-Status, X-Cache).
#
# nginx runs from a main config of this run that includes the recipe as its
# first comment tells an admin (include snippets/...); Apache and lighttpd
# run from Debian's own main configs, the recipe enabled with a2enconf and
# lighty-enable-mod. Those work on the machine's /etc: deploy_private_etc
# runs the script in a mount namespace of its own, where the
# DEPLOY_PRIVATE_FOLDERS are copies, so the machine's own files never
# change. Logs, sockets, locks and caches lie in DIR, which must be
# reachable by www-data (fcgiwrap, Apache's and lighttpd's CGI runs are
# www-data's).

# shellcheck source=web-lib.sh
declare -F web_start >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/web-lib.sh"

DEPLOY_PACKAGES=(nginx fcgiwrap spawn-fcgi apache2 lighttpd lighttpd-modules-lua curl)
DEPLOY="$ROOT/deploy"
# What the servers and their own tools change: their configs, a2enconf's
# record of what the admin enabled, and what a config test makes (nginx's
# temporary folders, the logs).
DEPLOY_PRIVATE_FOLDERS=(/etc/nginx /etc/apache2 /etc/lighttpd /var/lib/apache2 /var/lib/nginx
    /var/log/nginx /var/log/apache2 /var/log/lighttpd /var/cache/lighttpd)
DEPLOY_ETC_COPY=""
NGINX_PID=""
FCGIWRAP_PIDS=""
NGINX_URL=""
APACHE_PID=""
APACHE_URL=""
APACHE_ERROR_LOG=""
LIGHTTPD_PID=""
LIGHTTPD_URL=""

# deploy_private_etc "$@": runs the calling script again, with the same
# arguments, in a mount namespace of its own (needs root: without it the
# suite skips, or fails under CI=true), and there binds
# copies of the DEPLOY_PRIVATE_FOLDERS over them; the copies lie in a
# temporary folder that deploy_private_etc_remove removes. Install the
# DEPLOY_PACKAGES before: what is installed inside ends with the copies.
deploy_private_etc() {
    if [ "${VANTREL_PRIVATE_ETC:-}" != inside ]; then
        # A user's run of the test command skips the suite; CI must run it.
        if [ "$(id -u)" -ne 0 ]; then
            [ "${CI:-}" = true ] && { echo "installing the recipes where they go needs root" >&2; exit 1; }
            skip "$(basename "$0" .sh)" "installing the recipes where they go needs root"
            exit 0
        fi
        unshare --mount --propagation private true ||
            { echo "no mount namespace of its own (unshare --mount): the recipes cannot be installed" >&2; exit 1; }
        VANTREL_PRIVATE_ETC=inside exec unshare --mount --propagation private bash "$0" "$@"
    fi
    # Not handed on to the programs that the script starts.
    export -n VANTREL_PRIVATE_ETC
    DEPLOY_ETC_COPY="$(mktemp -d /tmp/vantrel-etc.XXXXXX)"
    local index folder
    for index in "${!DEPLOY_PRIVATE_FOLDERS[@]}"; do
        folder="${DEPLOY_PRIVATE_FOLDERS[$index]}"
        [ -d "$folder" ] || continue
        cp -a "$folder" "$DEPLOY_ETC_COPY/$index"
        mount --bind "$DEPLOY_ETC_COPY/$index" "$folder"
    done
}

deploy_private_etc_remove() {
    [ -n "$DEPLOY_ETC_COPY" ] || return 0
    local folder
    for folder in "${DEPLOY_PRIVATE_FOLDERS[@]}"; do umount "$folder" 2>/dev/null || true; done
    rm -rf "$DEPLOY_ETC_COPY"
    DEPLOY_ETC_COPY=""
}

# deploy_recipe FILE CGI_FOLDER DIR: prints a recipe of deploy/ with the
# paths of a Debian install (the program's folder and nginx's cache folder,
# both also where earlier recipes had them; fcgiwrap's socket; the
# recorder's history folder, DEPLOY_HISTORY, by default the program's
# history/) replaced by those of this run; with DEPLOY_SERVERS set, the recipe also gets the site's
# list as docs/deploying.md shows the line for its web server, and with
# DEPLOY_CLIENT_LIMIT set, nginx's limit per visitor is that many requests
# at once (for a load client that stands for a crowd from one address).
# Nothing else changes.
deploy_recipe() {
    local limit=()
    [ -z "${DEPLOY_CLIENT_LIMIT:-}" ] ||
        limit=(-e "s|^\( *limit_conn vantrel_clients\) [0-9]*;|\1 $DEPLOY_CLIENT_LIMIT;|")
    sed "${limit[@]}" -e "s|/usr/lib/vantrel|$2|g" -e "s|/usr/lib/cgi-bin/vantrel|$2|g" \
        -e "s|/run/fcgiwrap.socket|$3/fcgiwrap.socket|g" \
        -e "s|/var/cache/nginx-vantrel|$3/cache|g" -e "s|/var/cache/nginx/vantrel|$3/cache|g" \
        -e "s|/var/lib/vantrel/history|${DEPLOY_HISTORY:-$2/history}|g" "$1" |
        deploy_list_line
}

# deploy_list_line: the recipe on stdin with the VANTREL_SERVERS line of its
# web server for DEPLOY_SERVERS (none without it): nginx's after include
# fastcgi_params, Apache's in the program's <Directory>, lighttpd's beside
# its cgi.assign (with mod_setenv loaded).
deploy_list_line() {
    local servers="${DEPLOY_SERVERS:-}"
    if [ -z "$servers" ]; then cat; return; fi
    sed -e "s|^\( *\)include fastcgi_params;\$|&\n\1fastcgi_param VANTREL_SERVERS \"$servers\";|" \
        -e "s|^\( *\)Require all granted\$|&\n\1SetEnv VANTREL_SERVERS \"$servers\"|" \
        -e "s|^\( *\)cgi.assign = (\"\" => \"\")\$|&\n\1setenv.add-environment = (\"VANTREL_SERVERS\" => \"$servers\")|" \
        -e "s|^server.modules += (\(.*\))\$|server.modules += (\1, \"mod_setenv\")|"
}

# deploy_target FILE: the path under /etc that a recipe's first comment
# names.
deploy_target() {
    local target
    target="$(sed '/^[^#-]/,$d' "$1" | grep -o '/etc/[a-z0-9/._-]*\.\(conf\|lua\)' | head -1)"
    [ -n "$target" ] || { echo "$1 names no file under /etc in its first comment" >&2; return 1; }
    echo "$target"
}

# deploy_install FILE CGI_FOLDER DIR: installs a recipe, as deploy_recipe
# prints it, where its first comment says it goes.
deploy_install() {
    local target
    target="$(deploy_target "$1")" || return 1
    deploy_recipe "$1" "$2" "$3" >"$target"
}

# deploy_cache_seconds: how long the recipes keep a page, as nginx's says it
# (Apache's says one second more, counted from a Date rounded down, and keeps
# a page as long).
deploy_cache_seconds() {
    sed -n 's/^ *fastcgi_cache_valid 200 \([0-9]*\)s;$/\1/p' "$DEPLOY/nginx/vantrel-cached.conf"
}

# --- A hostile visitor ---------------------------------------------------------

# 7 KB of query text or path, the long ones of the hostile patterns.
HOSTILE_LONG_TEXT="$(head -c 7000 /dev/zero | tr '\0' a)"

# allowed_forms [ADDRESS...] [--first] [--overview]: every query text that
# the fixed form lets through for the addresses given (each an address
# alone or ADDRESS&port=N: the part after "address="), for the first entry
# (no address) with --first, and for the overview with --overview; one a
# line. Each is 6 refresh values (none and five) x 3 formats, and the
# overview has format=metrics&view=all besides.
allowed_forms() {
    local refresh format prefix prefixes=()
    for prefix in "$@"; do
        case "$prefix" in
            --first) prefixes+=("") ;;
            --overview) prefixes+=("view=all") ;;
            *) prefixes+=("address=$prefix") ;;
        esac
    done
    for prefix in "${prefixes[@]}"; do
        for refresh in "" 10 30 60 120 300; do
            for format in "" json metrics; do
                local query=""
                case "$prefix" in
                    view=all) query="${refresh:+refresh=$refresh&}view=all" ;;
                    "") query="${refresh:+refresh=$refresh}" ;;
                    *) query="$prefix${refresh:+&refresh=$refresh}" ;;
                esac
                [ -z "$format" ] || query="${query:+$query&}format=$format"
                echo "$query"
            done
        done
        # Prometheus sends a scrape's parameters in the order of their names.
        [ "$prefix" != view=all ] || echo "format=metrics&view=all"
    done
}

# hostile_patterns HOST PORT: what a visitor who busts a cache sends, aimed
# at the listed game server HOST:PORT, the first entry of the list. A line
# for each pattern: its name | the fixed forms among its requests that query
# the game server | the body of a wrk request() function, in which n is new
# for every request (threads count from far apart), PATH is the program's
# path, FORMS the table of allowed_forms for the server (HOST, HOST&port=PORT,
# the first entry and the overview) and escaped(n) and spelling(n) are
# below. The first six are the patterns that walked around the recipes
# before the fixed form; those after the unlisted name, the ones that walked
# around them before the path was compared as sent.
hostile_patterns() {
    local honest="address=$1&port=$2"
    cat <<EOF
honest crowd on one URL|1|return wrk.format('GET', PATH .. '?$honest')
adds &x=N|0|return wrk.format('GET', PATH .. '?$honest&x=' .. n)
a new refresh=N|5|return wrk.format('GET', PATH .. '?$honest&refresh=' .. n)
the honest URL as POST|0|return wrk.format('POST', PATH .. '?$honest')
runs of &|0|return wrk.format('GET', PATH .. '?address=$1' .. string.rep('&', n % 50 + 2) .. 'port=$2' .. string.rep('&', math.floor(n / 50) % 50 + 1) .. string.rep('&', math.floor(n / 2500) % 50))
a new Host header|1|return wrk.format('GET', PATH .. '?$honest', { Host = 'h' .. n .. '.example' })
a 7 KB query text|0|return wrk.format('GET', PATH .. '?$honest&x=' .. n .. '$HOSTILE_LONG_TEXT')
upper-case spellings of a listed host|0|return wrk.format('GET', PATH .. '?address=' .. spelling(n) .. '&port=$2')
a new port without an address|0|return wrk.format('GET', PATH .. '?port=' .. (n % 65535 + 1))
a new unlisted name|0|return wrk.format('GET', PATH .. '?address=n' .. n .. '.example')
a new spelling of the path|0|return wrk.format('GET', path_spelling(n, '$honest'))
a 7 KB path|0|return wrk.format('GET', PATH .. '/' .. n .. '$HOSTILE_LONG_TEXT' .. '?$honest')
a new Accept-Encoding|1|return wrk.format('GET', PATH .. '?$honest', { ['Accept-Encoding'] = 'gzip;q=0.' .. (n % 9 + 1) .. ', x' .. n })
a request line naming the host|0|return wrk.format('GET', 'http://h' .. n .. '.example' .. PATH .. '?$honest')
an Authorization header|1|return wrk.format('GET', PATH .. '?$honest', { Authorization = 'Basic ' .. n })
a new If-None-Match|1|return wrk.format('GET', PATH .. '?$honest', { ['If-None-Match'] = '"' .. n .. '"' })
a new If-Match|1|return wrk.format('GET', PATH .. '?$honest', { ['If-Match'] = '"' .. n .. '"' })
a new Range|1|return wrk.format('GET', PATH .. '?$honest', { Range = 'bytes=0-' .. n })
a new If-Modified-Since|1|return wrk.format('GET', PATH .. '?$honest', { ['If-Modified-Since'] = os.date('!%a, %d %b %Y %H:%M:%S GMT', n % 2000000000) })
every allowed form of the server|73|return wrk.format('GET', PATH .. '?' .. FORMS[n % #FORMS + 1])
EOF
}

# viewer_milliseconds URL: how long one request for a page took, in whole
# milliseconds (99999 when the answer was not a page). The viewer comes from
# an address of its own, 127.0.0.2: nginx's recipes limit each address.
viewer_milliseconds() {
    { curl -s --max-time 10 --interface 127.0.0.2 -o /dev/null -w '%{http_code} %{time_total}' "$1" || true; } |
        awk '{ if ($1 == 200) printf "%d", $2 * 1000; else printf "99999" }'
}

# hostile_load CONNECTIONS SECONDS SCRIPT URL OUT: wrk with CONNECTIONS for
# SECONDS, in the background, its output in OUT and its pid in WRK_PID. A
# visitor's flood comes from other machines, whose processors are not the
# web server's: wrk runs in a session of its own (the scheduler shares the
# processors out between sessions) at the lowest priority, so that what is
# measured is the web server under the flood, not the web server sharing
# its processors with the load client.
hostile_load() {
    setsid nice -n 19 timeout $(($2 + 30)) wrk -t4 -c"$1" -d"${2}s" -s "$3" "$4" >"$5" 2>&1 &
    WRK_PID=$!
    # The session's share, where the kernel groups by session; nice alone
    # holds where it does not.
    echo 19 >"/proc/$WRK_PID/autogroup" 2>/dev/null || true
}

# hostile_wrk_script FILE BODY [PREFIX...]: a wrk script whose request()
# runs BODY, a pattern's last field; PATH is HOSTILE_PATH (default
# /vantrel/vantrel); FORMS holds allowed_forms PREFIX...
# spelling(n) spells localhost with the letters of n's low bits in upper
# case, never all in lower case; path_spelling(n) is a new spelling of the
# program's path with QUERY for each n, in turn an escaped letter, a run of
# slashes, a run of /./, a folder and /../, path info and a fragment.
hostile_wrk_script() {
    local file="$1" body="$2" forms
    shift 2
    forms="$(allowed_forms "$@" | sed "s/.*/'&',/" | paste -sd' ')"
    cat >"$file" <<EOF
PATH = '${HOSTILE_PATH:-/vantrel/vantrel}'
DIR, NAME = string.match(PATH, '^(.*/)([^/]*)\$')
FORMS = { $forms }
local threads = 0
function setup(thread) threads = threads + 1; thread:set('id', threads) end
function init(args) n = id * 100000000 end
function spelling(n)
    local bits, out = n % 511 + 1, ''
    for i = 1, 9 do
        local c = string.sub('localhost', i, i)
        if bits % 2 == 1 then c = string.upper(c) end
        bits = math.floor(bits / 2)
        out = out .. c
    end
    return out
end
function path_spelling(n, query)
    local kind, k = n % 6, math.floor(n / 6)
    if kind == 0 then
        local i = k % #NAME + 1
        return DIR .. string.sub(NAME, 1, i - 1) .. string.format('%%%02X', string.byte(NAME, i)) .. string.sub(NAME, i + 1) .. '?' .. query
    elseif kind == 1 then return string.sub(DIR, 1, -2) .. string.rep('/', k % 50 + 2) .. NAME .. '?' .. query
    elseif kind == 2 then return string.sub(DIR, 1, -2) .. string.rep('/.', k % 50 + 1) .. '/' .. NAME .. '?' .. query
    elseif kind == 3 then return '/x' .. k .. '/..' .. PATH .. '?' .. query
    elseif kind == 4 then return PATH .. '/' .. k .. '?' .. query
    else return PATH .. '?' .. query .. '#' .. k end
end
function request()
    n = n + 1
    $body
end
EOF
}

# --- nginx with fcgiwrap -----------------------------------------------------

# The main config lies in /etc/nginx, so that the recipe's include line and
# its include fastcgi_params find their files as on Debian.
NGINX_CONFIG=/etc/nginx/vantrel-test.conf

# nginx_write_config DIR SNIPPET PORT TAG
nginx_write_config() {
    local dir="$1" snippet="$2" port="$3" tag="$4" user=""
    [ "$(id -u)" -ne 0 ] || user="user root;"
    cat >"$NGINX_CONFIG" <<EOF
# Written by scripts/deploy-lib.sh for one run.
$user
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
    include mime.types;
    default_type application/octet-stream;
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $dir/temp/body;
    fastcgi_temp_path $dir/temp/fastcgi;
    proxy_temp_path $dir/temp/proxy;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    include conf.d/*.conf;
    # What the cache did, for the tests.
    add_header X-Cache-Status \$upstream_cache_status always;
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        location = /instance { add_header X-Instance "$tag"; return 204; }
        include snippets/$snippet;
    }
    server {
        listen 127.0.0.1:$port;
        server_name second.site;
        include snippets/$snippet;
    }
}
EOF
}

# nginx_answers PORT TAG: whether this run's nginx answers on the port.
nginx_answers() {
    curl -s -D - -o /dev/null --max-time 1 "http://127.0.0.1:$1/instance" 2>/dev/null |
        tr -d '\r' | grep -qx "X-Instance: $2"
}

# nginx_try_start PORT DIR SNIPPET: one attempt, for start_on_free_port.
nginx_try_start() {
    local port="$1" dir="$2" snippet="$3" tag="vantrel-nginx-$$-$RANDOM$RANDOM"
    nginx_write_config "$dir" "$snippet" "$port" "$tag"
    : >"$dir/error.log"
    nginx -c "$NGINX_CONFIG" -e "$dir/error.log" -g 'daemon off;' </dev/null >"$dir/nginx.out" 2>&1 &
    local pid=$!
    await_server "$pid" "$dir/nginx.out $dir/error.log" nginx_answers "$port" "$tag" || return
    NGINX_PID="$pid" NGINX_URL="http://127.0.0.1:$port"
}

# nginx_start DIR CGI_FOLDER plain|cached: installs the recipe with its
# limit per visitor (the cached one with its zone file); sets NGINX_PID,
# FCGIWRAP_PIDS and NGINX_URL. fcgiwrap runs as Debian's init script runs it
# (through spawn-fcgi, as www-data), FCGIWRAP_CHILDREN processes (default:
# the eight of docs/deploying.md), each one program at a time.
FCGIWRAP_WORKERS=8
nginx_start() {
    local dir="$1" cgi="$2" snippet=vantrel.conf
    mkdir -p "$dir/temp"
    rm -f "$dir/fcgiwrap.socket" /etc/nginx/conf.d/vantrel-cache-zone.conf
    deploy_install "$DEPLOY/nginx/vantrel-clients.conf" "$cgi" "$dir" || return 1
    if [ "$3" = cached ]; then
        snippet=vantrel-cached.conf
        deploy_install "$DEPLOY/nginx/vantrel-cache-zone.conf" "$cgi" "$dir" || return 1
    fi
    deploy_install "$DEPLOY/nginx/$snippet" "$cgi" "$dir" || return 1
    fcgiwrap_start "$dir" || return 1
    start_on_free_port 30 nginx_try_start "$dir" "$snippet" || { nginx_stop; return 1; }
}

# fcgiwrap_start DIR: spawn-fcgi with the options of Debian's init script,
# its socket and pid file in DIR; sets FCGIWRAP_PIDS (each process is the
# leader of a session of its own).
fcgiwrap_start() {
    local dir="$1"
    spawn-fcgi -P "$dir/fcgiwrap.pid" -F "${FCGIWRAP_CHILDREN:-$FCGIWRAP_WORKERS}" \
        -s "$dir/fcgiwrap.socket" -u www-data -g www-data -U www-data -G www-data \
        -- /usr/sbin/fcgiwrap -f </dev/null >"$dir/fcgiwrap.out" 2>&1 ||
        { echo "spawn-fcgi did not start fcgiwrap:" >&2; cat "$dir/fcgiwrap.out" >&2; return 1; }
    FCGIWRAP_PIDS="$(paste -sd" " "$dir/fcgiwrap.pid")"
    wait_for 5 test -S "$dir/fcgiwrap.socket" ||
        { echo "fcgiwrap made no socket within 5 s:" >&2; cat "$dir/fcgiwrap.out" >&2; nginx_stop; return 1; }
}

nginx_stop() {
    stop_pid "$NGINX_PID"
    local pid
    for pid in $FCGIWRAP_PIDS; do deploy_stop_group "$pid"; done
    NGINX_PID="" FCGIWRAP_PIDS="" NGINX_URL=""
}

# deploy_stop_group PID: stops the process group that PID leads (started
# with setsid): TERM to the group, up to five seconds for all of it to end,
# then KILL to what is left; reaps PID when it is this shell's child.
deploy_stop_group() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM -- "-$pid" 2>/dev/null || true
    if ! wait_for 5 deploy_group_ended "$pid"; then
        echo "process group $pid did not stop within 5 s: killing it" >&2
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# deploy_group_ended PID: no live process is left in the group (an ended one
# that nobody has reaped yet, as fcgiwrap's are under an init that reaps
# nothing, counts as ended).
deploy_group_ended() { ! ps -o stat= -g "$1" 2>/dev/null | grep -qv '^Z'; }

# deploy_group_gone PID: whether no process of the group PID led is left.
deploy_group_gone() {
    deploy_group_ended "$1" || { echo "processes of group $1 are left:"; ps -o pid,stat,args -g "$1"; return 1; }
}

# --- Apache ------------------------------------------------------------------

# Apache runs from Debian's own apache2.conf (this run's copy of
# /etc/apache2) with the variables of its envvars, as apache2ctl and
# Debian's init script run it, but with this run's folders in place of
# /run/apache2, /var/lock/apache2 and /var/log/apache2, and ports.conf
# listening on a free loopback port. The recipe is enabled with a2enconf and
# its modules with a2enmod, as its first comment says. Nothing else of the
# machine's copy changes but what a test must: the default site and the
# access log of the other hosts are disabled (a flood would write gigabytes
# of it), and a conf of the run's own names the server, says what the cache
# did (X-Cache: HIT, MISS, ...) and adds APACHE_EXTRA_CONFIG.
APACHE_TEST_CONF=/etc/apache2/conf-available/vantrel-test-run.conf

# apache_environment DIR: Debian's envvars, with this run's folders, which
# it makes as apache2ctl makes /run/apache2 (with socks/, where mod_cgid
# listens, and the lock folder owned by Apache's user).
apache_environment() {
    local dir="$1"
    set +u
    # shellcheck disable=SC1091 # Debian's file
    . /etc/apache2/envvars
    set -u
    export APACHE_RUN_DIR="$dir/run" APACHE_PID_FILE="$dir/run/apache2.pid"
    export APACHE_LOCK_DIR="$dir/lock" APACHE_LOG_DIR="$dir/log"
    mkdir -p "$APACHE_RUN_DIR/socks" "$APACHE_LOCK_DIR" "$APACHE_LOG_DIR" "$dir/cache-lock"
    chown "$APACHE_RUN_USER" "$APACHE_RUN_DIR/socks" "$APACHE_LOCK_DIR" "$dir/cache-lock"
}

# apache_modules FILE: the modules that a recipe's first comment enables.
apache_modules() {
    sed '/^[^#]/,$d' "$1" | grep -o 'a2enmod [a-z_ ]*' | sed 's/^a2enmod //'
}

# apache_enable FILE CGI_FOLDER DIR: installs the recipe where its first
# comment says and enables it and its modules as that comment says, the
# other recipe disabled.
apache_enable() {
    local recipe="$1" conf other
    conf="$(basename "$recipe" .conf)"
    for other in vantrel vantrel-cache; do
        [ "$other" = "$conf" ] || a2disconf -q "$other" >/dev/null 2>&1 || true
    done
    deploy_install "$recipe" "$2" "$3" || return 1
    # shellcheck disable=SC2046 # the module names are words
    a2enmod -q $(apache_modules "$recipe") >/dev/null && a2enconf -q "$conf" >/dev/null
}

# apache_write_config DIR PORT
apache_write_config() {
    local dir="$1" port="$2"
    echo "Listen 127.0.0.1:$port" >/etc/apache2/ports.conf
    cat >"$APACHE_TEST_CONF" <<EOF
# Written by scripts/deploy-lib.sh for one run.
ServerName 127.0.0.1
<IfModule mod_cache.c>
    CacheHeader on
    CacheLockPath $dir/cache-lock
</IfModule>
${APACHE_EXTRA_CONFIG:-}
EOF
    a2enconf -q "$(basename "$APACHE_TEST_CONF" .conf)" >/dev/null
    a2dissite -q 000-default >/dev/null 2>&1 || true
    a2disconf -q other-vhosts-access-log >/dev/null 2>&1 || true
}

# apache_answers DIR PORT: whether this run's Apache is up and serves a
# picture of the CGI folder (under Debian's generic cgi-bin, where no
# picture is served, whether it answers at all).
APACHE_GENERIC=""
apache_answers() {
    grep -q 'resuming normal operations' "$1/log/error.log" || return
    if [ -n "$APACHE_GENERIC" ]; then
        curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$2/" 2>/dev/null
    else
        curl -s -f -o /dev/null --max-time 1 "http://127.0.0.1:$2/vantrel/gametype/Unknown.gif" 2>/dev/null
    fi
}

# apache_try_start PORT DIR: one attempt, for start_on_free_port. Apache
# runs in the foreground in a session of its own; its children are stopped
# with it.
apache_try_start() {
    local port="$1" dir="$2"
    apache_write_config "$dir" "$port"
    apache2 -t >"$dir/configtest" 2>&1 || { cat "$dir/configtest" >&2; return 1; }
    : >"$dir/log/error.log"
    setsid apache2 -DFOREGROUND </dev/null >"$dir/apache.out" 2>&1 &
    local pid=$!
    await_server "$pid" "$dir/apache.out $dir/log/error.log" apache_answers "$dir" "$port" || return
    APACHE_PID="$pid" APACHE_URL="http://127.0.0.1:$port" APACHE_ERROR_LOG="$dir/log/error.log"
}

# apache_start DIR CGI_FOLDER plain|cached|generic: installs and enables
# the recipe; sets APACHE_PID, APACHE_URL and APACHE_ERROR_LOG. generic is no
# recipe at all: Debian's own serve-cgi-bin.conf (/cgi-bin/ runs what lies
# in /usr/lib/cgi-bin) with mod_cgid, the program of CGI_FOLDER copied there
# alone (run deploy_private_etc with /usr/lib/cgi-bin among the
# DEPLOY_PRIVATE_FOLDERS, so that the copy is the run's own).
apache_start() {
    local dir="$1" cgi="$2" conf=vantrel other
    [ "$3" = cached ] && conf=vantrel-cache
    apache_environment "$dir"
    APACHE_GENERIC=""
    if [ "$3" = generic ]; then
        APACHE_GENERIC=1
        for other in vantrel vantrel-cache; do a2disconf -q "$other" >/dev/null 2>&1 || true; done
        a2enmod -q cgid >/dev/null && a2enconf -q serve-cgi-bin >/dev/null || return 1
        install -m 755 "$cgi/vantrel" /usr/lib/cgi-bin/vantrel
    else
        apache_enable "$DEPLOY/apache/$conf.conf" "$cgi" "$dir" || return 1
    fi
    start_on_free_port 30 apache_try_start "$dir"
}

apache_stop() {
    stop_pid "$APACHE_PID"
    APACHE_PID="" APACHE_URL=""
}

# --- lighttpd ----------------------------------------------------------------

# lighttpd_write_config DIR PORT TAG: Debian's own lighttpd.conf (this run's
# copy), with the port, the log and the pid file of this run, on loopback
# alone (without the IPv6 listener that Debian's adds); the recipe comes in
# through conf-enabled, where lighty-enable-mod put it.
lighttpd_write_config() {
    sed -e "s|^server.port .*|server.port = $2\nserver.bind = \"127.0.0.1\"\nserver.tag = \"$3\"|" \
        -e "s|^server.errorlog .*|server.errorlog = \"$1/error.log\"|" \
        -e "s|^server.pid-file .*|server.pid-file = \"$1/lighttpd.pid\"|" \
        -e '/use-ipv6.pl/d' /etc/lighttpd/lighttpd.conf >"$1/lighttpd.conf"
}

# lighttpd_try_start PORT DIR: one attempt, for start_on_free_port.
lighttpd_try_start() {
    local port="$1" dir="$2" tag="vantrel-lighttpd-$$-$RANDOM$RANDOM"
    lighttpd_write_config "$dir" "$port" "$tag"
    : >"$dir/error.log"
    chown www-data "$dir/error.log"
    lighttpd -D -f "$dir/lighttpd.conf" </dev/null >"$dir/lighttpd.out" 2>&1 &
    local pid=$!
    await_server "$pid" "$dir/lighttpd.out $dir/error.log" web_answers_with_tag "$port" "$tag" || return
    LIGHTTPD_PID="$pid" LIGHTTPD_URL="http://127.0.0.1:$port"
}

# lighttpd_start DIR CGI_FOLDER: installs the recipe, enables it with
# lighty-enable-mod; sets LIGHTTPD_PID and LIGHTTPD_URL.
lighttpd_start() {
    local dir="$1" cgi="$2"
    mkdir -p "$dir"
    deploy_install "$DEPLOY/lighttpd/vantrel-request.lua" "$cgi" "$dir" || return 1
    deploy_install "$DEPLOY/lighttpd/50-vantrel.conf" "$cgi" "$dir" || return 1
    lighty-enable-mod vantrel >"$dir/enable.out" 2>&1 || true
    [ -e /etc/lighttpd/conf-enabled/50-vantrel.conf ] ||
        { echo "lighty-enable-mod vantrel enabled nothing:" >&2; cat "$dir/enable.out" >&2; return 1; }
    start_on_free_port 30 lighttpd_try_start "$dir"
}

lighttpd_stop() {
    stop_pid "$LIGHTTPD_PID" 5
    LIGHTTPD_PID="" LIGHTTPD_URL=""
}

# nothing_left FOLDER: no process names FOLDER (every server, fcgiwrap process
# and CGI run of a recipe suite names its own folder).
nothing_left() {
    local left
    left="$(pgrep -a -f "$1/" || true)"
    [ -z "$left" ] || { echo "still running:"; echo "$left"; return 1; }
}
