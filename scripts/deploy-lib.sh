# shellcheck shell=bash
# nginx with fcgiwrap, Apache and lighttpd on 127.0.0.1, serving a CGI folder
# through the recipes of deploy/, each installed where its first comment
# says, for the cache and hostile tests and the benchmarks. Source it (it
# sources web-lib.sh and lib.sh), call deploy_private_etc "$@" first, then:
#
#   nginx_start DIR CGI_FOLDER plain|cached   fcgiwrap on a socket in DIR,
#                                             nginx on a free loopback port
#   ... "$NGINX_URL/vantrel/vantrel?address=127.0.0.1&port=..."
#   nginx_stop                                both stopped by their pids
#
#   apache_start DIR CGI_FOLDER plain|cached  Debian's apache2 binary
#   ... "$APACHE_URL/vantrel/vantrel?..."
#   apache_stop
#
#   lighttpd_start DIR CGI_FOLDER             Debian's lighttpd binary
#   ... "$LIGHTTPD_URL/vantrel/vantrel?..."
#   lighttpd_stop
#
# DEPLOY_SERVERS, when set, is the list of game servers put in place of the
# recipes' placeholder; DEPLOY is the folder of the recipes (deploy/; the
# benchmarks point it at earlier ones for a start); APACHE_EXTRA_CONFIG, when set, is appended to
# Apache's config. nginx serves two sites on its port, both through the
# recipe: localhost (the default) and second.site. Both caches say in a
# header what they did (X-Cache-Status, X-Cache).
#
# Each server runs from a main config of this run that takes the recipe in
# as its first comment tells an admin (nginx: include snippets/...; Apache:
# a2enconf; lighttpd: lighty-enable-mod). Those work on the machine's /etc:
# deploy_private_etc runs the script in a mount namespace of its own, where
# /etc/nginx, /etc/apache2, /etc/lighttpd and /var/lib/apache2 are copies, so
# the machine's own files never change. Logs, sockets, locks and caches lie in DIR, which must
# be reachable by www-data (Apache runs its CGI programs as www-data).

# shellcheck source=web-lib.sh
declare -F web_start >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/web-lib.sh"

DEPLOY_PACKAGES=(nginx fcgiwrap apache2 lighttpd curl)
DEPLOY="$ROOT/deploy"
# What the servers and their own tools change: their configs, a2enconf's
# record of what the admin enabled, and what a config test makes (nginx's
# temporary folders, the logs).
DEPLOY_PRIVATE_FOLDERS=(/etc/nginx /etc/apache2 /etc/lighttpd /var/lib/apache2 /var/lib/nginx
    /var/log/nginx /var/log/apache2 /var/log/lighttpd)
DEPLOY_ETC_COPY=""
NGINX_PID=""
FCGIWRAP_PID=""
NGINX_URL=""
APACHE_PID=""
APACHE_URL=""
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
# both also where earlier recipes had them; fcgiwrap's socket)
# replaced by those of this run, and the placeholder list of game servers by
# DEPLOY_SERVERS when that is set; nothing else changes.
deploy_recipe() {
    local servers="${DEPLOY_SERVERS:-localhost:2302}"
    sed -e "s|/usr/lib/vantrel|$2|g" -e "s|/usr/lib/cgi-bin/vantrel|$2|g" \
        -e "s|/run/fcgiwrap.socket|$3/fcgiwrap.socket|g" \
        -e "s|/var/cache/nginx-vantrel|$3/cache|g" -e "s|/var/cache/nginx/vantrel|$3/cache|g" \
        -e "s|\"localhost:2302\"|\"$servers\"|g" "$1"
}

# deploy_target FILE: the path under /etc that a recipe's first comment
# names.
deploy_target() {
    local target
    target="$(sed '/^[^#]/,$d' "$1" | grep -o '/etc/[a-z0-9/._-]*\.conf' | head -1)"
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

# 7 KB of query text, the long one of the hostile patterns.
HOSTILE_LONG_TEXT="$(head -c 7000 /dev/zero | tr '\0' a)"

# hostile_patterns HOST PORT: what a visitor who busts a cache sends, aimed
# at the listed game server HOST:PORT. A line for each pattern: its name |
# the fixed forms among its requests that query the game server | the body
# of a wrk request() function, in which n is new for every request (threads
# count from far apart) and PATH is the program's path. The first six are
# the patterns that walked around the recipes before the fixed form.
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
EOF
}

# hostile_wrk_script FILE BODY: a wrk script whose request() runs BODY, a
# pattern's last field (spelling(n) spells localhost with the letters of
# n's low bits in upper case, never all in lower case).
hostile_wrk_script() {
    cat >"$1" <<EOF
PATH = '/vantrel/vantrel'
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
function request()
    n = n + 1
    $2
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

# nginx_start DIR CGI_FOLDER plain|cached: installs the recipe (the cached
# one with its zone file); sets NGINX_PID, FCGIWRAP_PID and NGINX_URL.
# fcgiwrap runs FCGIWRAP_CHILDREN programs at a time (default: one per core).
nginx_start() {
    local dir="$1" cgi="$2" snippet=vantrel.conf
    mkdir -p "$dir/temp"
    rm -f "$dir/fcgiwrap.socket" /etc/nginx/conf.d/vantrel-cache-zone.conf
    if [ "$3" = cached ]; then
        snippet=vantrel-cached.conf
        deploy_install "$DEPLOY/nginx/vantrel-cache-zone.conf" "$cgi" "$dir" || return 1
    fi
    deploy_install "$DEPLOY/nginx/$snippet" "$cgi" "$dir" || return 1
    # In a process group of its own: its preforked processes outlive their
    # parent's end, so they are stopped as the group.
    setsid fcgiwrap -c "${FCGIWRAP_CHILDREN:-$(nproc)}" -s "unix:$dir/fcgiwrap.socket" \
        </dev/null >"$dir/fcgiwrap.out" 2>&1 &
    FCGIWRAP_PID=$!
    wait_for 5 test -S "$dir/fcgiwrap.socket" ||
        { echo "fcgiwrap did not start within 5 s:" >&2; cat "$dir/fcgiwrap.out" >&2; nginx_stop; return 1; }
    start_on_free_port 30 nginx_try_start "$dir" "$snippet" || { nginx_stop; return 1; }
}

nginx_stop() {
    stop_pid "$NGINX_PID"
    deploy_stop_group "$FCGIWRAP_PID"
    NGINX_PID="" FCGIWRAP_PID="" NGINX_URL=""
}

# deploy_stop_group PID: stops the process group that PID leads (started by
# this shell with setsid): TERM to the group, up to five seconds for all of
# it to end, then KILL to what is left; reaps PID.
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

deploy_group_ended() { ! kill -0 -- "-$1" 2>/dev/null; }

# deploy_group_gone PID: whether no process of the group PID led is left.
deploy_group_gone() {
    deploy_group_ended "$1" || { echo "processes of group $1 are left:"; ps -o pid,args -g "$1"; return 1; }
}

# --- Apache ------------------------------------------------------------------

APACHE_MODULES=/usr/lib/apache2/modules

# apache_write_config DIR PORT: the main config; the recipe comes in through
# conf-enabled, where a2enconf put it.
apache_write_config() {
    local dir="$1" port="$2"
    cat >"$dir/apache2.conf" <<EOF
# Written by scripts/deploy-lib.sh for one run.
ServerRoot /etc/apache2
DefaultRuntimeDir $dir/run
PidFile $dir/run/apache2.pid
Mutex file:$dir/lock default
User www-data
Group www-data
ErrorLog $dir/error.log
LogLevel notice
Listen 127.0.0.1:$port
ServerName 127.0.0.1
KeepAlive On
MaxKeepAliveRequests 0
# A fixed set of processes with a thread for every connection of the load:
# the event MPM closes the kept-alive connections of a process it ends (or
# when it runs short of threads), racing the client's next request on them.
ServerLimit 4
StartServers 4
ThreadsPerChild 32
MaxRequestWorkers 128
MinSpareThreads 32
MaxSpareThreads 128
LoadModule mpm_event_module $APACHE_MODULES/mod_mpm_event.so
LoadModule authz_core_module $APACHE_MODULES/mod_authz_core.so
LoadModule alias_module $APACHE_MODULES/mod_alias.so
LoadModule mime_module $APACHE_MODULES/mod_mime.so
LoadModule cgid_module $APACHE_MODULES/mod_cgid.so
LoadModule env_module $APACHE_MODULES/mod_env.so
LoadModule setenvif_module $APACHE_MODULES/mod_setenvif.so
LoadModule cache_module $APACHE_MODULES/mod_cache.so
LoadModule cache_socache_module $APACHE_MODULES/mod_cache_socache.so
LoadModule socache_shmcb_module $APACHE_MODULES/mod_socache_shmcb.so
LoadModule buffer_module $APACHE_MODULES/mod_buffer.so
LoadModule expires_module $APACHE_MODULES/mod_expires.so
CacheLockPath $dir/cache-lock
# What the cache did, for the tests (X-Cache: HIT, MISS, ...).
CacheHeader on
TypesConfig /etc/mime.types
ScriptSock $dir/run/socks/cgisock
<Directory />
    AllowOverride None
    Require all denied
</Directory>
IncludeOptional conf-enabled/vantrel*.conf
${APACHE_EXTRA_CONFIG:-}
EOF
}

# apache_answers DIR PORT: whether this run's Apache is up and serves a
# picture of the CGI folder.
apache_answers() {
    grep -q 'resuming normal operations' "$1/error.log" &&
        curl -s -f -o /dev/null --max-time 1 "http://127.0.0.1:$2/vantrel/gametype/Unknown.gif" 2>/dev/null
}

# apache_try_start PORT DIR: one attempt, for start_on_free_port. Apache
# runs in the foreground in a session of its own; its children are stopped
# with it.
apache_try_start() {
    local port="$1" dir="$2"
    apache_write_config "$dir" "$port"
    apache2 -f "$dir/apache2.conf" -t >"$dir/configtest" 2>&1 || { cat "$dir/configtest" >&2; return 1; }
    : >"$dir/error.log"
    setsid apache2 -f "$dir/apache2.conf" -DFOREGROUND </dev/null >"$dir/apache.out" 2>&1 &
    local pid=$!
    await_server "$pid" "$dir/apache.out $dir/error.log" apache_answers "$dir" "$port" || return
    APACHE_PID="$pid" APACHE_URL="http://127.0.0.1:$port"
}

# apache_start DIR CGI_FOLDER plain|cached: installs the recipe, enables it
# with a2enconf (and disables the other one); sets APACHE_PID and APACHE_URL.
apache_start() {
    local dir="$1" cgi="$2" conf=vantrel other=vantrel-cache
    [ "$3" = cached ] && conf=vantrel-cache other=vantrel
    mkdir -p "$dir/run/socks" "$dir/lock" "$dir/cache-lock"
    chown www-data "$dir/run/socks" "$dir/cache-lock"
    deploy_install "$DEPLOY/apache/$conf.conf" "$cgi" "$dir" || return 1
    a2disconf -q "$other" >/dev/null 2>&1 || true
    a2enconf -q "$conf" >"$dir/a2enconf.out" 2>&1 || { cat "$dir/a2enconf.out" >&2; return 1; }
    start_on_free_port 30 apache_try_start "$dir"
}

apache_stop() {
    stop_pid "$APACHE_PID"
    APACHE_PID="" APACHE_URL=""
}

# --- lighttpd ----------------------------------------------------------------

# lighttpd_write_config DIR PORT TAG: the main config; the recipe comes in
# through conf-enabled, where lighty-enable-mod put it.
lighttpd_write_config() {
    cat >"$1/lighttpd.conf" <<EOF
# Written by scripts/deploy-lib.sh for one run.
server.bind          = "127.0.0.1"
server.port          = $2
server.tag           = "$3"
server.document-root = "$1/empty"
server.errorlog      = "$1/error.log"
mimetype.assign      = (".gif" => "image/gif")
include "/etc/lighttpd/conf-enabled/50-vantrel.conf"
EOF
}

# lighttpd_try_start PORT DIR: one attempt, for start_on_free_port.
lighttpd_try_start() {
    local port="$1" dir="$2" tag="vantrel-lighttpd-$$-$RANDOM$RANDOM"
    lighttpd_write_config "$dir" "$port" "$tag"
    : >"$dir/error.log"
    lighttpd -D -f "$dir/lighttpd.conf" </dev/null >"$dir/lighttpd.out" 2>&1 &
    local pid=$!
    await_server "$pid" "$dir/lighttpd.out $dir/error.log" web_answers_with_tag "$port" "$tag" || return
    LIGHTTPD_PID="$pid" LIGHTTPD_URL="http://127.0.0.1:$port"
}

# lighttpd_start DIR CGI_FOLDER: installs the recipe, enables it with
# lighty-enable-mod; sets LIGHTTPD_PID and LIGHTTPD_URL.
lighttpd_start() {
    local dir="$1" cgi="$2"
    mkdir -p "$dir/empty"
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
