#!/usr/bin/env bash
# Builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ and
# runs the whole test suite there. The same build carries libFuzzer's coverage instrumentation
# (TAVRO_FUZZ), so scripts/fuzz.sh links its targets from it instead of a build of its own.
#
#   scripts/sanitize.sh            configure, build, run the suite under the sanitizers
#   scripts/sanitize.sh configure  configure build-sanitize/ only (scripts/fuzz.sh uses it)
#   scripts/sanitize.sh env        print the sanitizer settings, for `eval` before replaying a test by hand
#
# -O1 with line tables only: the build costs about half of -O2 -g, the suite runs at a speed close to
# -O2's, and reports still name file and line. Assertions stay on (no NDEBUG).
#
# Device programs run as separate processes (under a supervisor, with their output often going to a
# device's console log or /dev/null) and device libraries are loaded with dlopen: the runtime is
# linked into every program, the options reach every process through the environment, and every
# report goes to a file in build-sanitize/sanitizer-logs/ as well. After the suite any file there is
# printed and fails the run, so a report in a child process cannot pass unseen.
#
# LeakSanitizer is on: every program that ends through exit is checked, the test programs, tools and
# device programs alike. Programs ended by a kill (a power cut, TerminateProcess) are not, as nothing
# runs in them at the end. Memory handed out by LocalAlloc lives in mappings of its own, which
# LeakSanitizer neither tracks nor scans.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
SUPPRESSIONS=$PWD/scripts/sanitizers

configure() {
    cmake -S . -B "$BUILD_DIR" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
        -DTAVRO_SANITIZE=ON -DTAVRO_FUZZ=ON >/dev/null
}

# halt_on_error: the first report ends the process with a failing exit code, in every process.
# What is suppressed, and why, is written beside each entry in scripts/sanitizers/.
sanitizer_env() {
    local logs=$BUILD_DIR/sanitizer-logs
    [[ $logs == /* ]] || logs=$PWD/$logs
    local common="halt_on_error=1:abort_on_error=0:print_stacktrace=1:log_path=$logs/report"
    echo "export ASAN_OPTIONS='$common:detect_leaks=1:strict_string_checks=1:check_initialization_order=1'"
    echo "export UBSAN_OPTIONS='$common:suppressions=$SUPPRESSIONS/ubsan.supp'"
    echo "export LSAN_OPTIONS='suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0'"
    echo "export TAVRO_SANITIZER_LOGS='$logs'"
}

case "${1:-}" in
configure)
    configure
    exit 0
    ;;
env)
    sanitizer_env
    exit 0
    ;;
"") ;;
*)
    echo "usage: $0 [configure|env]" >&2
    exit 2
    ;;
esac

start=$SECONDS
configure
cmake --build "$BUILD_DIR" -j"${JOBS:-2}"
built=$SECONDS
echo "== sanitizer build: $((built - start)) s"

eval "$(sanitizer_env)"
rm -rf "$TAVRO_SANITIZER_LOGS"
mkdir -p "$TAVRO_SANITIZER_LOGS"
status=0
# The sanitized programs are slower: more time per test than the plain suite gives.
ctest --test-dir "$BUILD_DIR" -j"${JOBS:-2}" --output-on-failure --timeout 1200 || status=$?
echo "== suite under the sanitizers: $((SECONDS - built)) s"

shopt -s nullglob
reports=("$TAVRO_SANITIZER_LOGS"/report.*)
if ((${#reports[@]})); then
    for report in "${reports[@]}"; do
        echo "== $report"
        cat "$report"
    done
    echo "sanitizer reports: ${#reports[@]} (in $TAVRO_SANITIZER_LOGS)" >&2
    status=1
fi
exit $status
