#!/usr/bin/env bash
# What a script can check of the documents (README.md, docs/*.md and the
# manual page packaging/vantrel.8.in):
#   files     every file and folder of the project that they name exists;
#             every link leads to a file, and a heading, that exists; the
#             layout names every entry at the top of the tree, and every
#             file in its folder's item
#   commands  the scripts they name are executable; the options they give
#             for the demo, halo-standin and vantrel are the ones each
#             takes, and each option it takes is documented; vantrel's and
#             vantrel-record's --help and manual pages give the same options
#             and exit statuses; shell examples quote --check's ranges; every
#             suite of scripts/test-*.sh is described
#   recipes   every web server's recipe of deploy/ is quoted unchanged in a
#             fenced block, every monitoring system's definition named (the
#             alert commands of deploy/notify/ are run by their own suite);
#             the program's folder they name is the package's
#   building  the building commands work without GoogleTest and say so
#   packages  need_packages as a user: through sudo for the install alone,
#             and without sudo the line to run as root
#
# Uses the POSIX build in $VANTREL_TEST_OUT/posix, brought up to date.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

check_begin docs
need_packages "${BUILD_PACKAGES[@]}" groff-base

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
BUILD="$OUT/posix"
# Built anew (a quick step when it is up to date): the options are read from
# the programs themselves.
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
WORK="$OUT/docs"
rm -rf "$WORK"
mkdir -p "$WORK"
chmod 755 "$WORK"

cd "$ROOT"
MANUAL=packaging/vantrel.8.in
DOCUMENTS=(README.md docs/*.md)

# The entries at the top of the tree (tracked ones, or what lies there).
top_entries() {
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files | cut -d/ -f1 | sort -u
    else
        ls -A "$ROOT" | grep -vx -e 'build.*' -e .git
    fi
}
TOP_FOLDERS="$(top_entries | while read -r entry; do [ -d "$entry" ] && echo "$entry"; done |
    sed "s/\\./\\\\./g" | paste -sd"|")"

# --- files ------------------------------------------------------------------

# named_paths FILE: the project paths that FILE names, one a line: words
# that begin with a top-level folder, such as scripts/test.sh or deploy/.
named_paths() {
    grep -oP "(?<![\\w/.@-])(\\./)?(?:$TOP_FOLDERS)/[\\w./*-]*" "$1" |
        sed -e 's|^\./||' -e 's|\.\.\.$||' -e 's|[.,]*$||' | sort -u
}

# paths_exist FILE: each path FILE names exists (a * in it as a pattern).
paths_exist() {
    local path missing=0
    while read -r path; do
        # shellcheck disable=SC2086
        compgen -G "$path" >/dev/null || { echo "$1 names $path, which is not there"; missing=1; }
    done < <(named_paths "$1")
    return "$missing"
}

# heading_anchors FILE: the anchors of its headings, as GitHub makes them.
heading_anchors() {
    sed -n 's/^#\{1,6\} \(.*\)/\1/p' "$1" | tr 'A-Z' 'a-z' |
        sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# links_resolve FILE: every relative link [text](target#anchor) leads to a
# file, and to a heading of it when it names one.
links_resolve() {
    local doc="$1" link target anchor broken=0
    while read -r link; do
        target="${link%%#*}"
        anchor=""
        [[ "$link" == *"#"* ]] && anchor="${link#*#}"
        [ -n "$target" ] && target="$(dirname "$doc")/$target" || target="$doc"
        if [ ! -e "$target" ]; then
            echo "$doc links to $link: no such file"; broken=1
        # (grep reads on to the end: a grep -q that stops at the first match
        # would end the pipeline early, and pipefail take that for a failure.)
        elif [ -n "$anchor" ] && ! heading_anchors "$target" | grep -x -- "$anchor" >/dev/null; then
            echo "$doc links to $link: no such heading"; broken=1
        fi
    done < <(grep -oP '\]\(\K[^)]+(?=\))' "$doc" | grep -v '^[a-z]*://' || true)
    return "$broken"
}

for doc in "${DOCUMENTS[@]}" "$MANUAL"; do
    check "files: what $doc names exists" paths_exist "$doc"
done
for doc in "${DOCUMENTS[@]}"; do
    check "files: the links of $doc lead somewhere" links_resolve "$doc"
done

# The map of the tree, file by file.
LAYOUT=docs/layout.md

# The layout names every entry at the top of the tree.
layout_is_whole() {
    local layout entry missing=0
    layout="$(cat "$LAYOUT")"
    while read -r entry; do
        grep -qF "\`$entry" <<<"$layout" || { echo "the layout leaves out $entry"; missing=1; }
    done < <(top_entries)
    return "$missing"
}
check "files: $LAYOUT names the whole tree" layout_is_whole

# tree_files: every file of the tree, as a path from its top.
tree_files() {
    if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$ROOT" ls-files
    else
        (cd "$ROOT" && find . -path ./build -prune -o -path ./.git -prune -o -type f -print |
            sed 's|^\./||')
    fi
}

# layout_item FOLDER: the layout's item (one "- " line with its
# continuation lines) whose head, before its first ": ", names FOLDER/.
layout_item() {
    local folder="\`$1/"
    awk '
        /^- / { if (item != "") print item; item = $0; next }
        /^  / && item != "" { item = item " " substr($0, 3); next }
        { if (item != "") print item; item = "" }
        END { if (item != "") print item }' "$LAYOUT" |
        while IFS= read -r item; do
            case "${item%%: *}" in *"$folder"*) printf '%s\n' "$item" ;; esac
        done
}

# The layout names every file: in its top folder's item, by its name (after
# a backquote or a slash, before a backquote); a file at the top anywhere
# in the layout. The pictures, expected pages, scenarios and seeds are
# named by their folder.
layout_names_every_file() {
    local path top name item missing=0
    while IFS= read -r path; do
        case "$path" in
            mapname/* | gametype/* | tests/pages/* | tests/scenarios/* | standin/scenarios/* | \
                fuzz/seeds/*) continue ;;
            */*) top="${path%%/*}"; item="$(layout_item "$top")" ;;
            *) item="$(cat "$LAYOUT")" ;;
        esac
        name="${path##*/}"
        grep -qE "[\`/]$(sed 's/[.[\*^$]/\\&/g' <<<"$name")\`" <<<"$item" ||
            { echo "the layout does not name $path"; missing=1; }
    done < <(tree_files)
    return "$missing"
}
check "files: $LAYOUT names every file" layout_names_every_file

check "files: the manual page has no formatting problems" \
    equal "" "$(sed 's/@[A-Z_]*@/x/g' "$MANUAL" | groff -man -ww -z 2>&1)"

# --- commands ---------------------------------------------------------------

# scripts_run FILE: each script FILE names with a #! line is executable.
scripts_run() {
    local path broken=0
    while read -r path; do
        [ -f "$path" ] && head -c 2 "$path" | grep -q '#!' || continue
        [ -x "$path" ] || { echo "$1 names $path, which is not executable"; broken=1; }
    done < <(named_paths "$1" | grep '\.sh$')
    return "$broken"
}
for doc in "${DOCUMENTS[@]}"; do
    check "commands: the scripts $doc names are executable" scripts_run "$doc"
done

# same_options NAME DOCUMENTED TAKEN: two lists of options, one a line, are
# the same set.
same_options() {
    local name="$1" documented taken
    documented="$(sort -u <<<"$2")" taken="$(sort -u <<<"$3")"
    [ "$documented" = "$taken" ] && [ -n "$taken" ] && return 0
    echo "$name: documented but not taken: $(comm -23 <(echo "$documented") <(echo "$taken") | paste -sd' ')"
    echo "$name: taken but not documented: $(comm -13 <(echo "$documented") <(echo "$taken") | paste -sd' ')"
    return 1
}
long_options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }

demo_help="$(./scripts/demo.sh --help)"
check "commands: the README's demo options are demo.sh's" same_options demo.sh \
    "$(sed -n '/^## Two commands/,/^## /p' README.md | grep -oE '`--[a-z-]+' | tr -d '`')" \
    "$(long_options <<<"$demo_help" | grep -vx -- --help)"

STANDIN="$BUILD/standin/halo-standin"
check "commands: docs/standin.md's options are halo-standin's" same_options halo-standin \
    "$(grep -oE '^\| `--[a-z-]+' docs/standin.md | tr -d '|` ')" \
    "$("$STANDIN" --help | long_options; echo --help)"

# options_named: the options (-x and --name) that a text names, one a line;
# a bundle such as -vv is none.
options_named() {
    grep -oE -- '(^|[^[:alnum:]-])--?[[:alpha:]][[:alpha:]-]*' | grep -oE -- '--?[[:alpha:]][[:alpha:]-]*' |
        grep -vE '^-[[:alpha:]]{2,}$' | sort -u
}
# manual_section PAGE NAME: the section NAME of the manual page PAGE, as a
# reader sees it.
manual_section() {
    sed 's/@[A-Z_]*@/x/g' "$1" | groff -man -Tutf8 -P-cbou -rLL=200n 2>/dev/null |
        awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name); next } inside'
}
# help_statuses HELP: the exit statuses of a --help, the lines "  N  ..."
# under its "Exit status:".
help_statuses() { sed -n '/^Exit status:/,/^$/p' <<<"$1" | sed -n 's/^  \([0-9]\)  .*/\1/p'; }
# manual_statuses PAGE: those of the manual page's EXIT STATUS, one item each.
manual_statuses() { manual_section "$1" "EXIT STATUS" | sed -n 's/^       \([0-9]\)\( .*\)\{0,1\}$/\1/p'; }

# Each program's --help and its manual page give the same options and the
# same exit statuses; docs/command-line.md gives vantrel's options too.
vantrel_help="$(env -u GATEWAY_INTERFACE "$BUILD/vantrel" --help 2>&1 || true)"
record_help="$(env -u GATEWAY_INTERFACE "$BUILD/record/vantrel-record" --help 2>&1 || true)"
check "commands: docs/command-line.md's options are vantrel's" same_options vantrel \
    "$(sed -n '/^| Command |/,/^$/p; /^| Option |/,/^$/p' docs/command-line.md | grep '^| `' |
        cut -d'|' -f2 | options_named)" \
    "$(options_named <<<"$vantrel_help")"
check "commands: the manual page's options are vantrel's" same_options "vantrel(8)" \
    "$(manual_section "$MANUAL" OPTIONS | options_named)" "$(options_named <<<"$vantrel_help")"
check "commands: the manual page's exit statuses are vantrel's" same_options "vantrel(8) exit" \
    "$(manual_statuses "$MANUAL")" "$(help_statuses "$vantrel_help")"
RECORD_MANUAL=packaging/vantrel-record.8.in
check "commands: the manual page's options are vantrel-record's" same_options \
    "vantrel-record(8)" "$(manual_section "$RECORD_MANUAL" OPTIONS | options_named)" \
    "$(options_named <<<"$record_help")"
check "commands: the manual page's exit statuses are vantrel-record's" same_options \
    "vantrel-record(8) exit" "$(manual_statuses "$RECORD_MANUAL")" "$(help_statuses "$record_help")"
# Shell examples quote a range, which a shell would take apart (~:15).
unquoted_ranges() {
    grep -nE -- "(^|[ \`\$])(vantrel )?.*--check.* -[wc] [~@]" "${DOCUMENTS[@]}" "$MANUAL" |
        grep -vE -- "-[wc] '[^']*'" || true
}
check "commands: the shell examples quote their ranges" equal "" "$(unquoted_ranges)"

# Every script suite is described in the tests' document.
suites_described() {
    local script suite missing=0
    for script in scripts/test-*.sh; do
        suite="$(basename "$script" .sh)"
        suite="${suite#test-}"
        grep -q "^| \`$suite\` |" docs/testing.md || { echo "docs/testing.md leaves out $suite"; missing=1; }
    done
    return "$missing"
}
check "commands: docs/testing.md describes every suite" suites_described

# --- recipes ----------------------------------------------------------------

# quoted FILE: one fenced block of README.md or docs/*.md is exactly FILE.
quoted() {
    local doc n=0
    for doc in "${DOCUMENTS[@]}"; do
        rm -f "$WORK"/block.*
        awk -v out="$WORK/block" '
            /^```/ { if (inside) { inside = 0; close(name) } else { inside = 1; name = out "." ++n }; next }
            inside { print > name }' "$doc"
        for block in "$WORK"/block.*; do
            [ -f "$block" ] && cmp -s "$block" "$1" && return 0
        done
    done
    echo "no fenced block of README.md or docs/*.md is $1"
    return 1
}
# named FILE: README.md or a document of docs/ names FILE by its path.
named() {
    grep -qF "$1" "${DOCUMENTS[@]}" || { echo "no document names $1"; return 1; }
}
# The web servers' recipes are short and read whole in the documents; the
# monitoring systems' definitions (alerting rules, a dashboard, object
# definitions), longer, are named where the documents say how to use them.
# The alert commands of deploy/notify/ are programs, not recipes to copy:
# docs/history.md shows how each is set up, the notify suite runs them.
while read -r recipe; do
    case "$recipe" in
        deploy/grafana/* | deploy/icinga2/* | deploy/nagios/* | deploy/prometheus/*)
            check "recipes: $recipe is named in a document" named "$recipe" ;;
        *) check "recipes: $recipe is quoted unchanged" quoted "$recipe" ;;
    esac
done < <(find deploy -path deploy/notify -prune -o -type f -print | sort)

# The program's folder that the documents name is the one the package
# installs.
PACKAGE_DIR="/usr/$(sed -n 's/.*-DVANTREL_INSTALL_DIR=\([^ ]*\).*/\1/p' scripts/build-package.sh)"
package_folder_named() {
    local named wrong=0
    while read -r named; do
        case "$named" in
            "$PACKAGE_DIR" | "$PACKAGE_DIR"/*) ;;
            *) echo "$named is named, the package's folder is $PACKAGE_DIR"; wrong=1 ;;
        esac
    done < <(grep -ohP '/usr/lib/[\w/-]*vantrel' "${DOCUMENTS[@]}" "$MANUAL" | sort -u)
    return "$wrong"
}
check "recipes: the documents name the package's folder, $PACKAGE_DIR" package_folder_named

# The built-in list and the list file that they give the package are the
# ones it is built with.
package_list_named() {
    local built named wrong=0
    built="$(sed -n -e 's/.*-DVANTREL_BUILTIN_SERVERS=\([^ ]*\).*/\1/p' \
        -e 's/.*-DVANTREL_SERVERS_FILE=\([^ ]*\).*/\1/p' \
        -e 's/.*-DVANTREL_ANSWERS_DIR=\([^ ]*\).*/\1/p' scripts/build-package.sh)"
    [ "$(wc -l <<<"$built")" -eq 3 ] || { echo "build-package.sh: no list file, built-in list or folder of kept answers"; return 1; }
    while read -r named; do
        grep -qxF "$named" <<<"$built" || { echo "the documents say the package is built with $named"; wrong=1; }
    done < <(grep -ohE 'package is built with `[^`]*`' README.md docs/*.md |
        sed 's/.*`\(.*\)`/\1/' | sort -u)
    return "$wrong"
}
check "recipes: the package's list file, built-in list and folder of kept answers are the ones the documents give" package_list_named

# --- quick starts -----------------------------------------------------------

# quick_start_blocks NAME FOLDER: the fenced sh blocks of the quick start
# NAME of docs/deploying.md (its "### NAME" under "## Quick start"), written
# as FOLDER/set-up.sh, start.sh and take-out.sh as they stand; fails unless
# there are those three.
quick_start_blocks() {
    mkdir -p "$2"
    sed -n '/^## Quick start/,/^## /p' docs/deploying.md |
        awk -v name="### $1" -v out="$2" '
            /^### / { inside_start = ($0 == name); next }
            !inside_start { next }
            /^```sh$/ { n++; file = out "/" (n == 1 ? "set-up" : n == 2 ? "start" : n == 3 ? "take-out" : "more") ".sh"; inside = 1; next }
            /^```$/ && inside { inside = 0; close(file); next }
            inside { print > file }
            END { exit n == 3 ? 0 : 1 }' ||
        { echo "the quick start \"$1\" of docs/deploying.md has not three sh blocks"; return 1; }
}

# quick_start NAME: the quick start run as docs/deploying.md writes it, on a
# fresh Debian configuration of its web server, in namespaces of its own
# (scripts/quick-start.sh).
quick_start() {
    local blocks="$WORK/quick-start/${1%% *}"
    quick_start_blocks "$1" "$blocks" || return 1
    # The machine's own /etc, /usr and /var are the overlays' lower layers,
    # which no package run may change meanwhile: the package lock, for the
    # few seconds of the run alone (the web lock is held around them all).
    flock /tmp/vantrel-package.lock \
        unshare --mount --pid --fork --mount-proc --propagation private \
        "$ROOT/scripts/quick-start.sh" "$blocks" "$BUILD/standin/halo-standin" \
        "$ROOT/standin/scenarios/team-game.txt" "$WORK/quick-start-${1%% *}.log" {WEB_LOCK}>&-
}

QUICK_STARTS=("Apache" "nginx with fcgiwrap" "lighttpd")
check "quick starts: docs/deploying.md has one for each web server" equal "${QUICK_STARTS[*]}" \
    "$(sed -n '/^## Quick start/,/^## /p' docs/deploying.md | sed -n 's/^### //p' | paste -sd' ')"
if [ "$(id -u)" -ne 0 ]; then
    # A user's run of the test command skips them; CI must run them.
    [ "${CI:-}" = true ] && check_fail "quick starts: they need root"
    skip "quick starts" "they install packages and web servers: they need root"
else
    need_packages dpkg-dev iproute2 curl util-linux
    ./scripts/build-package.sh >"$WORK/package.log" 2>&1 || echo "the package did not build ($WORK/package.log)"
    # The suites that run web servers go one at a time: the web lock, once
    # for the three.
    exec {WEB_LOCK}>/tmp/vantrel-web.lock
    flock "$WEB_LOCK"
    for name in "${QUICK_STARTS[@]}"; do
        check "quick starts: $name's runs as written, on a fresh machine" quick_start "$name"
    done
    exec {WEB_LOCK}>&-
fi

# --- building ---------------------------------------------------------------

# The commands of docs/building.md, in a folder of their own and with
# GoogleTest hidden from CMake.
NO_GTEST="$WORK/no-gtest"
building_commands() {
    sed -n '/^## The commands/,/^## /p' docs/building.md | sed -n '/^```sh/,/^```/p' |
        grep -E '^(cmake|ctest) ' | sed -e 's/ *#.*//' -E -e "s# build( |\$)# $NO_GTEST\\1#g" \
        -e 's#^cmake -S .*#& -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON#'
}
build_without_gtest() {
    local command
    while read -r command; do
        echo "\$ $command" >>"$WORK/no-gtest.log"
        bash -c "$command" >>"$WORK/no-gtest.log" 2>&1 || { tail -20 "$WORK/no-gtest.log"; return 1; }
    done < <(building_commands)
}
check "building: the commands of docs/building.md work without GoogleTest" build_without_gtest
check "building: they build vantrel" test -x "$NO_GTEST/vantrel"
# (CMake folds a warning's lines at its own width.)
check "building: the configure step says how to get the tests" \
    grep -q 'apt-get install libgtest-dev nlohmann-json3-dev' <(tr -s '\n ' ' ' <"$WORK/no-gtest.log")
check "building: CMake's minimum is the one docs/building.md gives" grep -q \
    "CMake $(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt) or later" \
    docs/building.md

# --- packages ---------------------------------------------------------------

# need_packages as a user, with a PATH of only the tools it uses and, in
# some cases, a stand-in sudo that records what it is asked to run. The
# user reads lib.sh and its tools from a folder of their own under /tmp: the
# tree may lie where only its owner can enter (a clone in a private folder).
USER_WORK="$(mktemp -d /tmp/vantrel-docs-user.XXXXXX)"
trap 'rm -rf "$USER_WORK"' EXIT
mkdir -p "$USER_WORK/scripts"
cp "$ROOT/scripts/lib.sh" "$USER_WORK/scripts/lib.sh"
chmod -R a+rX "$USER_WORK"
TOOLS="$USER_WORK/tools"
mkdir -p "$TOOLS"
for tool in bash dpkg-query grep id mkdir dirname env cat; do
    ln -sf "$(command -v "$tool")" "$TOOLS/$tool"
done
as_user() {
    local user=()
    [ "$(id -u)" -eq 0 ] && user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${user[@]}" env -i PATH="$TOOLS" VANTREL_APT_LOG="$USER_WORK/apt.log" \
        bash -c '. "$1"; need_packages bash vantrel-no-such-package' _ "$USER_WORK/scripts/lib.sh"
}
fake_sudo() {
    printf '#!%s\necho "$*" >>%s/sudo.calls\nexit %s\n' "$(command -v bash)" "$USER_WORK" "$1" >"$TOOLS/sudo"
    chmod 755 "$TOOLS/sudo"
}
: >"$USER_WORK/apt.log"
chmod 666 "$USER_WORK/apt.log"
chmod 777 "$USER_WORK"

rm -f "$TOOLS/sudo"
without_sudo="$(as_user 2>&1)" && status=0 || status=$?
check "packages: a user without sudo is refused" equal 1 "$status"
check "packages: and told to run apt-get install as root" \
    grep -q "as root, run: *apt-get install vantrel-no-such-package$" <<<"$without_sudo"

fake_sudo 0
rm -f "$USER_WORK/sudo.calls"
with_sudo="$(as_user 2>&1)" && status=0 || status=$?
check "packages: a user with sudo gets the install" equal 0 "$status"
check "packages: sudo runs apt-get install of the missing package alone" equal \
    "env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends vantrel-no-such-package" \
    "$(cat "$USER_WORK/sudo.calls")"
check "packages: it says that it installs with sudo" grep -q 'with sudo' <<<"$with_sudo"

fake_sudo 1
sudo_refused="$(as_user 2>&1)" && status=0 || status=$?
check "packages: a user whom sudo refuses is refused" equal 1 "$status"
check "packages: and told what to run as root" grep -q 'apt-get install vantrel-no-such-package' \
    <<<"$sudo_refused"

check_summary
