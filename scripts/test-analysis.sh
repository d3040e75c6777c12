#!/usr/bin/env bash
# Static analysis of the program (request/, list/, command/, query/, page/,
# platform/posix.cpp):
# clang-tidy with the checks of .clang-tidy and cppcheck with the
# suppressions of .cppcheck-suppressions, both over the compile database of
# a clang configuration; and GCC's check of the one definition rule over
# every program. Any finding fails the suite.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" clang clang-tidy cppcheck

OUT="${VANTREL_TEST_OUT:-$ROOT/build/test}/analysis"
# Configuring is enough: it writes the compile database and the generated
# header that the sources include.
cmake -S "$ROOT" -B "$OUT" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVANTREL_TESTS=OFF >/dev/null

cd "$ROOT"
sources=(request/*.cpp list/*.cpp command/*.cpp query/*.cpp page/*.cpp platform/posix.cpp)
check_begin analysis

if clang-tidy -p "$OUT" --quiet "${sources[@]}" >"$OUT/clang-tidy.log" 2>&1; then
    check_pass "clang-tidy: no finding in ${#sources[@]} files"
else
    check_fail "clang-tidy: findings in ${#sources[@]} files (all of them: $OUT/clang-tidy.log)" \
        "$(grep -E -A3 '(warning|error):' "$OUT/clang-tidy.log" | grep -v 'warnings generated')"
fi

if cppcheck --project="$OUT/compile_commands.json" --quiet --error-exitcode=1 \
        --enable=warning,style,performance,portability --library=posix --inline-suppr \
        --suppress=missingIncludeSystem --suppressions-list="$ROOT/.cppcheck-suppressions" \
        >"$OUT/cppcheck.log" 2>&1; then
    check_pass "cppcheck: no finding in the compile database"
else
    check_fail "cppcheck: findings in the compile database (all of them: $OUT/cppcheck.log)" \
        "$(cat "$OUT/cppcheck.log")"
fi
# One definition of each thing in each program: the whole build (both
# programs, the tests, the stand-in) linked with GCC's link-time
# optimisation, which sees every type of a program at once; -Wodr reports a
# type or function defined twice, and fails the link.
LTO="$OUT-lto"
if cmake -S "$ROOT" -B "$LTO" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
        "-DCMAKE_CXX_FLAGS=-flto=auto -Wodr" "-DCMAKE_EXE_LINKER_FLAGS=-flto=auto -Wodr -Werror" \
        >"$LTO.log" 2>&1 && cmake --build "$LTO" -j"$(nproc)" >>"$LTO.log" 2>&1; then
    check_pass "one definition rule: no violation in any program (g++ -flto -Wodr)"
else
    check_fail "one definition rule: the build with -flto -Wodr fails (all of it: $LTO.log)" \
        "$(grep -E -A2 'One Definition Rule|odr|error:' "$LTO.log" | head -30)"
fi
check_summary
