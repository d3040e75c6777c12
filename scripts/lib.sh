# Shared by the scripts: installing what is missing, building.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs the Debian packages that are not installed yet (as root).
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null \
        || { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
}

BUILD_PACKAGES=(g++ cmake make libgtest-dev)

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
    "$binary" "$@" >"$STANDIN_OUT" 2>"$dir/standin.err" </dev/null &
    STANDIN_PID=$!
    for _ in $(seq 100); do
        STANDIN_PORT="$(awk '/^listening/ {print $3}' "$STANDIN_OUT")"
        [ -n "$STANDIN_PORT" ] && return 0
        kill -0 "$STANDIN_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "halo-standin did not start:" >&2
    cat "$dir/standin.err" >&2
    standin_stop >/dev/null
    return 1
}

standin_stop() {
    local pid="${1:-$STANDIN_PID}" out="${2:-$STANDIN_OUT}"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ "$pid" = "$STANDIN_PID" ]; then STANDIN_PID="" STANDIN_PORT=""; fi
    grep '^queries' "$out" || true
}
