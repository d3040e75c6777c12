#!/usr/bin/env bash
# Every expected page of tests/pages/ (whole pages and those kept as a diff
# against another) is valid XHTML 1.1 but for the missing alt of its map and
# game type pictures, checked with xmllint against the W3C DTDs. Needs no build and no
# web server; its files go to $VANTREL_TEST_OUT/xhtml. Exits non-zero on any
# failure.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages libxml2-utils patch

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}"
WORK="$OUT/xhtml"
RUN="$WORK/run"
rm -rf "$RUN"
mkdir -p "$RUN"

check_begin xhtml

# The DTDs of Debian's w3c-sgml-lib, unpacked rather than installed (that
# takes half a minute); xmllint finds them through the package's catalog.
SGML="$WORK/w3c-sgml-lib"
CATALOG="$SGML/usr/share/xml/w3c-sgml-lib/schema/dtd/catalog.xml"
if [ ! -f "$CATALOG" ]; then
    mkdir -p "$SGML"
    (cd "$SGML" && { apt-get download w3c-sgml-lib >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get download w3c-sgml-lib >/dev/null 2>&1; }; } &&
        dpkg-deb -x w3c-sgml-lib_*.deb .) || true
fi

# validate FILE: valid XHTML 1.1 but for the missing alt of each img, the
# one fault of the fixed page text; anything else xmllint says is a fault.
validate() {
    local file="$1" report result=0
    [ -f "$XML_CATALOG_FILES" ] || { echo "catalog $XML_CATALOG_FILES not found"; return 1; }
    report="$(xmllint --noout --nonet --valid "$file" 2>&1)" || result=$?
    local pictures faults alt_faults
    # The pictures without alt (the history pictures of the overview have one).
    pictures="$(grep -o '<img [^>]*>' "$file" | grep -vc ' alt="' || true)"
    faults="$(grep -c "^$file:[0-9]*: \|^I/O error" <<<"$report" || true)"
    alt_faults="$(grep -c "^$file:[0-9]*: element img: validity error : Element img does not carry attribute alt$" \
        <<<"$report" || true)"
    if [ "$faults" -ne "$pictures" ] || [ "$alt_faults" -ne "$pictures" ] ||
       { [ "$pictures" -eq 0 ] && [ "$result" -ne 0 ]; }; then
        echo "$report"
        return 1
    fi
}

# xhtml_of NAME FILE: the expected page NAME without its CGI header, sample
# values for its tokens.
xhtml_of() {
    page_fixture "$1" "$2.page" && strip_cgi_header "$2.page" "$2.body" &&
        sed 's/@PORT@/2302/g; s/@HOSTNAME@/gamehost/g' "$2.body" >"$2"
}

export XML_CATALOG_FILES="$CATALOG"
check "xhtml: w3c-sgml-lib catalog unpacked" test -f "$CATALOG"
for fixture in "$ROOT"/tests/pages/*.html "$ROOT"/tests/pages/*.diff; do
    name="$(basename "${fixture%.*}")"
    check "xhtml: $name: the expected page is made" xhtml_of "$name" "$RUN/$name.xhtml"
    case "$name" in
        network-start-fails)
            # The Windows build's page when its network library does not
            # start ends after the ERROR line, with no footer: unclosed by
            # the fixed page text itself, and valid once closed.
            printf '    </div>\n</body>\n</html>\n' >>"$RUN/$name.xhtml"
            check "xhtml: $name (with the closing tags it leaves out)" validate "$RUN/$name.xhtml" ;;
        *)
            check "xhtml: $name" validate "$RUN/$name.xhtml" ;;
    esac
done
# The checker itself: a real fault in the markup, or no catalog, must fail.
# The recorder's history pages, as files (no CGI header).
for page in "$ROOT"/tests/history-pages/*.html; do
    check "xhtml: history page $(basename "$page")" validate "$page"
done
xhtml_of team-game "$RUN/faulty.xhtml"
sed -i 's|<hr/>|<hr/><tr/>|' "$RUN/faulty.xhtml"
validate_with_catalog() { XML_CATALOG_FILES="$1" validate "$2"; }
echo '<catalog xmlns="urn:oasis:names:tc:entity:xmlns:xml:catalog"/>' >"$RUN/empty-catalog.xml"
check "xhtml: a misplaced <tr/> is caught" fails validate "$RUN/faulty.xhtml"
check "xhtml: a missing catalog fails" fails \
    validate_with_catalog "$RUN/no-catalog.xml" "$RUN/closed-port.xhtml"
check "xhtml: a catalog without the XHTML DTD fails" fails \
    validate_with_catalog "$RUN/empty-catalog.xml" "$RUN/closed-port.xhtml"
# A diff that no longer applies to its base is a failure, not a page.
mkdir -p "$RUN/broken-pages"
cp "$ROOT/tests/pages/closed-port.html" "$RUN/broken-pages/"
printf -- '--- closed-port.html\n+++ broken.html\n@@ -1,1 +1,1 @@\n-not in the page\n+x\n' \
    >"$RUN/broken-pages/broken.diff"
check "xhtml: a diff that does not apply fails" fails \
    page_fixture broken "$RUN/broken.page" "$RUN/broken-pages"

check_summary
