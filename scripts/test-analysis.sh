#!/usr/bin/env bash
# Static analysis of the program (request/, query/, page/, platform/posix.cpp):
# clang-tidy with the checks of .clang-tidy and cppcheck with the
# suppressions of .cppcheck-suppressions, both over the compile database of
# a clang configuration. Any finding fails the suite.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" clang clang-tidy cppcheck

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}/analysis"
# Configuring is enough: it writes the compile database and the generated
# header that the sources include.
cmake -S "$ROOT" -B "$OUT" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVANTREL_TESTS=OFF >/dev/null

cd "$ROOT"
sources=(request/*.cpp query/*.cpp page/*.cpp platform/posix.cpp)
failed=()

echo "clang-tidy: ${#sources[@]} files"
if ! clang-tidy -p "$OUT" --quiet "${sources[@]}" >"$OUT/clang-tidy.log" 2>&1; then
    grep -E -A3 '(warning|error):' "$OUT/clang-tidy.log" | grep -v 'warnings generated' || true
    failed+=(clang-tidy)
fi

echo "cppcheck: the same files"
if ! cppcheck --project="$OUT/compile_commands.json" --quiet --error-exitcode=1 \
        --enable=warning,style,performance,portability --library=posix --inline-suppr \
        --suppress=missingIncludeSystem --suppressions-list="$ROOT/.cppcheck-suppressions" \
        >"$OUT/cppcheck.log" 2>&1; then
    cat "$OUT/cppcheck.log"
    failed+=(cppcheck)
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "analysis findings: ${failed[*]}"
    exit 1
fi
echo "analysis clean"
