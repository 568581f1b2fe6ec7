#!/usr/bin/env bash
# The memory-safety checks, after the normal build and tests:
#   1. the whole suite built and run again with AddressSanitizer and
#      UndefinedBehaviorSanitizer (build directory <build>-sanitize);
#   2. the threads suites with ThreadSanitizer (<build>-tsan);
#   3. the normal build's suite once under valgrind memcheck;
#   4. the FetchRow fuzzer (clang, libFuzzer) for ORVI_FUZZ_SECONDS seconds
#      (default 60) from the committed seed corpus (<build>-fuzz).
# Usage: scripts/memory-checks.sh [normal-build-directory]   (Debian 12)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=$(nproc)
fuzz_seconds=${ORVI_FUZZ_SECONDS:-60}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_SANITIZE=ON
cmake --build "$build-sanitize" -j"$jobs"
"$root/scripts/ctest-run.sh" "$build-sanitize" --output-on-failure -j"$jobs"

echo "== ThreadSanitizer: a host's threads whose calls overlap"
# The drivers are not instrumented; their own locks are pthread's, which
# ThreadSanitizer sees, and no report has come from inside them. The
# PostgreSQL and MariaDB entries start their servers through their fixtures.
cmake -S "$root" -B "$build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build-tsan" -j"$jobs" --target orvi-odbc orvi-thread-tests orvi-test-host
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} "$root/scripts/ctest-run.sh" "$build-tsan" \
  -R '^(resources\.threads|c-host\.threads)' --output-on-failure -j"$jobs"

echo "== valgrind memcheck"
# Any memcheck error, or a definite or indirect leak that the suppressions
# (the driver's own) do not cover, fails the test that showed it. Tests that
# are not our programs (server set-up scripts, say) can be left out with a
# ctest regular expression in ORVI_MEMCHECK_EXCLUDE. A test that is a shell
# script runs its shell under valgrind, not the programs it starts.
exclude=()
if [[ -n ${ORVI_MEMCHECK_EXCLUDE:-} ]]; then
  exclude=(-E "$ORVI_MEMCHECK_EXCLUDE")
fi
"$root/scripts/ctest-run.sh" "$build" -T memcheck --output-on-failure -j"$jobs" "${exclude[@]}" \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite "MemoryCheckCommandOptions=--error-exitcode=86 --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --track-origins=yes --num-callers=40" \
  --overwrite MemoryCheckSuppressionFile="$root/tests/suppressions/valgrind.supp"

echo "== FetchRow fuzzer, ${fuzz_seconds} s"
cmake -S "$root/tests/fuzz/libfuzzer" -B "$build-fuzz" -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build-fuzz" -j"$jobs"
# New inputs go to a scratch corpus in the build tree; the committed seeds
# are only read. A failing input is saved under <build>-fuzz/artifacts/.
rm -rf "$build-fuzz/corpus" && mkdir -p "$build-fuzz/corpus" "$build-fuzz/artifacts"
"$build-fuzz/orvi-fetchrow-fuzzer" -max_total_time="$fuzz_seconds" -timeout=20 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build-fuzz/artifacts/" \
  "$build-fuzz/corpus" "$root/tests/fuzz/corpus"
