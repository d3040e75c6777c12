#!/bin/bash
# make-pictures.sh: draws the map and game-type pictures that the report page
# shows, into mapname/ and gametype/ at the top of the repository.
#
# Each picture is a small tile in the page's own colours with the value's name
# on it, and is named after the value exactly as a game server reports it, so
# the page finds it as ./mapname/<map>.gif or ./gametype/<type>.gif.  Maps and
# types the set does not know fall back to Unknown.gif in each folder.
#
# Usage: tools/make-pictures.sh          redraw every picture (safe to rerun)
#        tools/make-pictures.sh --check  only check that every picture exists
#                                        and is a GIF of the right size
#
# Needs Debian's ImageMagick (/usr/bin/convert) and the DejaVu fonts; when
# they are missing and we run as root, they are installed with apt-get.

set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
MAP_DIR="$ROOT/mapname"
TYPE_DIR="$ROOT/gametype"

# Only the distribution's copy will do; anything else on PATH is not trusted.
CONVERT=/usr/bin/convert
IDENTIFY=/usr/bin/identify
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# The 19 stock maps and the five base game types, as servers send them.
MAPS="beavercreek bloodgulch boardingaction carousel chillout damnation
dangercanyon deathisland gephyrophobia hangemhigh icefields infinity longest
prisoner putput ratrace sidewinder timberland wizard"
TYPES="CTF Slayer Oddball King Race"

MAP_SIZE=200x120
TYPE_SIZE=200x60

# The page's palette.
INFO_BG='#000033'
RULE='#006699'
TITLE_BLUE='#3399FF'
LIGHT_BLUE='#66CCFF'
RED='#CC6666'
BLUE='#6666CC'

die() {
	echo "make-pictures: $*" >&2
	exit 1
}

have_tools() {
	[ -x "$CONVERT" ] && [ -x "$IDENTIFY" ] && [ -r "$FONT" ] &&
	    "$CONVERT" -version 2>/dev/null | grep -q '^Version: ImageMagick'
}

ensure_tools() {
	have_tools && return 0
	[ "$(id -u)" -eq 0 ] ||
	    die "needs ImageMagick and fonts-dejavu-core from Debian; run as root to install them"
	echo "make-pictures: installing imagemagick and fonts-dejavu-core" >&2
	export DEBIAN_FRONTEND=noninteractive
	apt-get install -y --no-install-recommends imagemagick fonts-dejavu-core ||
	    { apt-get update && apt-get install -y --no-install-recommends \
	        imagemagick fonts-dejavu-core; } ||
	    die "apt-get could not install imagemagick"
	have_tools || die "$CONVERT is still not ImageMagick after installing it"
}

# Anti-aliasing is off so that each tile keeps to its handful of palette
# colours: smaller files, and the same bytes on every run.
draw() {
	local out=$1
	shift
	"$CONVERT" +antialias "$@" +set date:create +set date:modify -strip \
	    -colors 8 "gif:$out.tmp"
	mv -f "$out.tmp" "$out"
}

# A ridge of hills along the bottom of a map tile.  Its shape comes from the
# map's name, so each map gets its own skyline and every run the same one.
map_skyline() {
	local sum x y points
	sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
	points="3,116"
	for x in 3 35 68 100 132 165 196; do
		y=$((86 + sum % 22))
		sum=$((sum / 7 + 13))
		points="$points $x,$y"
	done
	echo "$points 196,116"
}

draw_map() {
	local name=$1 out=$2
	draw "$out" -size "$MAP_SIZE" "xc:$INFO_BG" \
	    -fill "$RULE" -stroke none -draw "polygon $(map_skyline "$name")" \
	    -fill none -stroke "$RULE" -strokewidth 1 -draw 'rectangle 2,2 197,117' \
	    -stroke none -font "$FONT" -pointsize 17 -fill "$LIGHT_BLUE" \
	    -gravity center -annotate +0-14 "$name"
}

draw_unknown_map() {
	draw "$1" -size "$MAP_SIZE" "xc:$INFO_BG" \
	    -fill none -stroke "$RULE" -strokewidth 1 -draw 'rectangle 2,2 197,117' \
	    -stroke none -font "$FONT" -gravity center \
	    -pointsize 44 -fill "$RULE" -annotate +0-16 '?' \
	    -pointsize 17 -fill "$LIGHT_BLUE" -annotate +0+32 'Unknown'
}

draw_type() {
	local name=$1 out=$2
	local -a marks=()
	if [ "$name" = CTF ]; then
		marks=(-fill "$RED" -draw 'rectangle 14,16 15,46'
		    -draw 'polygon 16,16 30,22 16,28'
		    -fill "$BLUE" -draw 'rectangle 184,16 185,46'
		    -draw 'polygon 183,16 169,22 183,28')
	fi
	draw "$out" -size "$TYPE_SIZE" "xc:$INFO_BG" \
	    -fill none -stroke "$RULE" -strokewidth 1 -draw 'rectangle 2,2 197,57' \
	    -stroke none ${marks[@]+"${marks[@]}"} \
	    -font "$FONT" -pointsize 20 -fill "$TITLE_BLUE" \
	    -gravity center -annotate +0+0 "$name"
}

draw_unknown_type() {
	draw "$1" -size "$TYPE_SIZE" "xc:$INFO_BG" \
	    -fill none -stroke "$RULE" -strokewidth 1 -draw 'rectangle 2,2 197,57' \
	    -stroke none -font "$FONT" -gravity center \
	    -pointsize 30 -fill "$RULE" -annotate -64+0 '?' \
	    -pointsize 20 -fill "$TITLE_BLUE" -annotate +14+0 'Unknown'
}

make_all() {
	local name
	ensure_tools
	mkdir -p "$MAP_DIR" "$TYPE_DIR"
	for name in $MAPS; do
		draw_map "$name" "$MAP_DIR/$name.gif"
	done
	draw_unknown_map "$MAP_DIR/Unknown.gif"
	for name in $TYPES; do
		draw_type "$name" "$TYPE_DIR/$name.gif"
	done
	draw_unknown_type "$TYPE_DIR/Unknown.gif"
	echo "make-pictures: drew $(echo "$MAPS" | wc -w) maps and" \
	    "$(echo "$TYPES" | wc -w) game types, plus both Unknown pictures"
}

# Checks one picture: present, starting with a GIF signature and, when
# ImageMagick is at hand, of the expected size.  Prints a line per fault.
check_one() {
	local file=$1 size=$2 magic found
	if [ ! -f "$file" ]; then
		echo "missing: $file"
		return 1
	fi
	magic=$(head -c 6 "$file")
	if [ "$magic" != GIF89a ] && [ "$magic" != GIF87a ]; then
		echo "not a GIF: $file"
		return 1
	fi
	if have_tools; then
		found=$("$IDENTIFY" -format '%wx%h\n' "$file" 2>/dev/null | head -n 1) ||
		    found=unreadable
		if [ "$found" != "$size" ]; then
			echo "wrong size ($found, want $size): $file"
			return 1
		fi
	fi
	return 0
}

check_all() {
	local name faults=0
	for name in $MAPS Unknown; do
		check_one "$MAP_DIR/$name.gif" "$MAP_SIZE" || faults=$((faults + 1))
	done
	for name in $TYPES Unknown; do
		check_one "$TYPE_DIR/$name.gif" "$TYPE_SIZE" || faults=$((faults + 1))
	done
	if [ "$faults" -ne 0 ]; then
		echo "make-pictures: $faults picture(s) missing or bad" >&2
		return 1
	fi
	have_tools || echo "make-pictures: sizes not checked (no ImageMagick)"
	echo "make-pictures: all pictures present"
}

case "${1:-}" in
"")		make_all ;;
--check)	check_all ;;
*)		die "usage: $0 [--check]" ;;
esac
