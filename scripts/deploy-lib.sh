# shellcheck shell=bash
# nginx with fcgiwrap, and Apache, on 127.0.0.1 serving a CGI folder through
# the recipes of deploy/ (the README's text), for the cache tests and the
# benchmarks. Source it (it sources web-lib.sh and lib.sh), then:
#
#   nginx_start DIR CGI_FOLDER plain|cached   fcgiwrap on a socket in DIR,
#                                             nginx on a free loopback port
#   ... "$NGINX_URL/vantrel/vantrel?address=127.0.0.1&port=..."
#   nginx_stop                                both stopped by their pids
#
#   apache_start DIR CGI_FOLDER plain|cached  Debian's apache2 binary from a
#                                             config of its own in DIR
#   ... "$APACHE_URL/vantrel/vantrel?..."
#   apache_stop
#
# APACHE_EXTRA_CONFIG, when set, is appended to Apache's config.
#
# Nothing of the system's own web server set-up is used or touched: the
# configs, logs, sockets, locks and caches all lie in DIR, and only the
# module and parameter files that Debian ships are read (mime.types,
# fastcgi_params, /usr/lib/apache2/modules). DIR must be reachable by
# www-data, under which Apache runs its CGI programs.

# shellcheck source=web-lib.sh
declare -F web_free_port >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/web-lib.sh"

DEPLOY_PACKAGES=(nginx fcgiwrap apache2 curl)
DEPLOY="$ROOT/deploy"
NGINX_PID=""
FCGIWRAP_PID=""
NGINX_URL=""
APACHE_PID=""
APACHE_URL=""

# deploy_recipe FILE CGI_FOLDER DIR: prints a recipe of deploy/ with the
# paths of a Debian install (the program's folder, fcgiwrap's socket,
# nginx's cache folder) replaced by those of this run; nothing else changes.
deploy_recipe() {
    sed -e "s|/usr/lib/cgi-bin/vantrel|$2|g" \
        -e "s|/run/fcgiwrap.socket|$3/fcgiwrap.socket|g" \
        -e "s|/var/cache/nginx/vantrel|$3/cache|g" "$1"
}

# deploy_cache_seconds: how long the recipes keep a page, as nginx's says it
# (Apache's says one second more, counted from a Date rounded down, and keeps
# a page as long).
deploy_cache_seconds() {
    sed -n 's/^ *fastcgi_cache_valid 200 \([0-9]*\)s;$/\1/p' "$DEPLOY/nginx/vantrel-cached.conf"
}

# deploy_wait_answer PID URL: waits up to ten seconds for the process to
# answer URL with 2xx; fails when it ends first.
deploy_wait_answer() {
    local pid="$1" url="$2"
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || return 1
        curl -s -f -o /dev/null --max-time 2 "$url" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# --- nginx with fcgiwrap -----------------------------------------------------

# nginx_write_config DIR CGI_FOLDER RECIPE PORT TAG
nginx_write_config() {
    local dir="$1" cgi="$2" recipe="$3" port="$4" tag="$5" locations zone=""
    locations="$DEPLOY/nginx/vantrel.conf"
    if [ "$recipe" = cached ]; then
        locations="$DEPLOY/nginx/vantrel-cached.conf"
        deploy_recipe "$DEPLOY/nginx/vantrel-cache-zone.conf" "$cgi" "$dir" >"$dir/vantrel-cache-zone.conf"
        zone="include $dir/vantrel-cache-zone.conf;"
    fi
    deploy_recipe "$locations" "$cgi" "$dir" >"$dir/vantrel.conf"
    # The recipes include Debian's files by the names they have in /etc/nginx.
    ln -sf /etc/nginx/fastcgi_params "$dir/fastcgi_params"
    ln -sf /etc/nginx/mime.types "$dir/mime.types"
    local user=""
    [ "$(id -u)" -ne 0 ] || user="user root;"
    cat >"$dir/nginx.conf" <<EOF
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
    $zone
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        location = /instance { add_header X-Instance "$tag"; return 204; }
        include vantrel.conf;
    }
}
EOF
}

# nginx_start DIR CGI_FOLDER plain|cached: sets NGINX_PID, FCGIWRAP_PID and
# NGINX_URL. fcgiwrap runs FCGIWRAP_CHILDREN programs at a time (default:
# one per core).
nginx_start() {
    local dir="$1" cgi="$2" recipe="$3" port tag
    mkdir -p "$dir/temp"
    rm -f "$dir/fcgiwrap.socket"
    # In a process group of its own: its preforked processes outlive their
    # parent's end, so they are stopped as the group.
    setsid fcgiwrap -c "${FCGIWRAP_CHILDREN:-$(nproc)}" -s "unix:$dir/fcgiwrap.socket" \
        </dev/null >"$dir/fcgiwrap.out" 2>&1 &
    FCGIWRAP_PID=$!
    for _ in $(seq 50); do
        [ -S "$dir/fcgiwrap.socket" ] && break
        kill -0 "$FCGIWRAP_PID" 2>/dev/null || break
        sleep 0.1
    done
    [ -S "$dir/fcgiwrap.socket" ] ||
        { echo "fcgiwrap did not start:" >&2; cat "$dir/fcgiwrap.out" >&2; nginx_stop; return 1; }
    for _ in $(seq 10); do
        port="$(web_free_port)" || break
        tag="vantrel-nginx-$$-$RANDOM$RANDOM"
        nginx_write_config "$dir" "$cgi" "$recipe" "$port" "$tag"
        : >"$dir/error.log"
        nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" -g 'daemon off;' \
            </dev/null >"$dir/nginx.out" 2>&1 &
        NGINX_PID=$!
        if deploy_wait_answer "$NGINX_PID" "http://127.0.0.1:$port/instance" &&
            curl -s -D - -o /dev/null --max-time 2 "http://127.0.0.1:$port/instance" |
                tr -d '\r' | grep -qx "X-Instance: $tag"; then
            NGINX_URL="http://127.0.0.1:$port"
            return 0
        fi
        stop_pid "$NGINX_PID" 5
        NGINX_PID=""
        grep -qi "address already in use" "$dir/nginx.out" "$dir/error.log" && continue
        echo "nginx did not start:" >&2
        cat "$dir/nginx.out" "$dir/error.log" >&2
        break
    done
    nginx_stop
    return 1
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
    for _ in $(seq 50); do
        kill -0 -- "-$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 -- "-$pid" 2>/dev/null; then
        echo "process group $pid did not stop within 5 s: killing it" >&2
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# deploy_group_gone PID: whether no process of the group PID led is left.
deploy_group_gone() {
    ! kill -0 -- "-$1" 2>/dev/null || { echo "processes of group $1 are left:"; ps -o pid,args -g "$1"; return 1; }
}

# --- Apache ------------------------------------------------------------------

# apache_write_config DIR CGI_FOLDER RECIPE PORT
apache_write_config() {
    local dir="$1" cgi="$2" recipe="$3" port="$4" cache=""
    deploy_recipe "$DEPLOY/apache/vantrel.conf" "$cgi" "$dir" >"$dir/vantrel.conf"
    if [ "$recipe" = cached ]; then
        deploy_recipe "$DEPLOY/apache/vantrel-cache.conf" "$cgi" "$dir" >"$dir/vantrel-cache.conf"
        cache="LoadModule cache_module $APACHE_MODULES/mod_cache.so
LoadModule cache_socache_module $APACHE_MODULES/mod_cache_socache.so
LoadModule socache_shmcb_module $APACHE_MODULES/mod_socache_shmcb.so
LoadModule buffer_module $APACHE_MODULES/mod_buffer.so
LoadModule expires_module $APACHE_MODULES/mod_expires.so
CacheLockPath $dir/cache-lock
Include $dir/vantrel-cache.conf"
    fi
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
TypesConfig /etc/mime.types
ScriptSock $dir/run/socks/cgisock
<Directory />
    AllowOverride None
    Require all denied
</Directory>
Include $dir/vantrel.conf
$cache
${APACHE_EXTRA_CONFIG:-}
EOF
}

APACHE_MODULES=/usr/lib/apache2/modules

# apache_start DIR CGI_FOLDER plain|cached: sets APACHE_PID and APACHE_URL.
# Apache runs in the foreground in a session of its own; its children are
# stopped with it.
apache_start() {
    local dir="$1" cgi="$2" recipe="$3" port
    mkdir -p "$dir/run/socks" "$dir/lock" "$dir/cache" "$dir/cache-lock"
    chown www-data "$dir/run/socks" "$dir/cache" "$dir/cache-lock"
    for _ in $(seq 10); do
        port="$(web_free_port)" || break
        apache_write_config "$dir" "$cgi" "$recipe" "$port"
        apache2 -f "$dir/apache2.conf" -t >"$dir/configtest" 2>&1 ||
            { cat "$dir/configtest" >&2; return 1; }
        : >"$dir/error.log"
        setsid apache2 -f "$dir/apache2.conf" -DFOREGROUND </dev/null >"$dir/apache.out" 2>&1 &
        APACHE_PID=$!
        for _ in $(seq 100); do
            kill -0 "$APACHE_PID" 2>/dev/null || break
            grep -q 'resuming normal operations' "$dir/error.log" && break
            sleep 0.1
        done
        if grep -q 'resuming normal operations' "$dir/error.log" &&
            deploy_wait_answer "$APACHE_PID" "http://127.0.0.1:$port/vantrel/gametype/Unknown.gif"; then
            APACHE_URL="http://127.0.0.1:$port"
            return 0
        fi
        stop_pid "$APACHE_PID" 5
        APACHE_PID=""
        grep -qi "address already in use" "$dir/apache.out" "$dir/error.log" && continue
        echo "Apache did not start:" >&2
        cat "$dir/apache.out" "$dir/error.log" >&2
        break
    done
    return 1
}

apache_stop() {
    stop_pid "$APACHE_PID"
    APACHE_PID="" APACHE_URL=""
}
