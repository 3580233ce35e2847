#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (clang) in
# build-sanitize/ (the sanitizer build of scripts/sanitize.sh, which carries the coverage libFuzzer
# needs) and runs each for SECONDS (default 60), on a working corpus in build-sanitize/corpus/TARGET
# seeded from fuzz/corpus/TARGET. A crash, a sanitizer report, a leak or a file written outside the
# device's file system stops the target and leaves its input in build-sanitize/findings/TARGET/; replay
# one with `build-sanitize/bin/fuzz_TARGET FILE`, or with the plain build's `build/bin/fuzz_TARGET FILE`
# (no sanitizers).
#
#   scripts/fuzz.sh [SECONDS] [package|archive|registry|extract|bitstream|media_type|sample_prep|frame_descriptor ...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(package archive registry extract bitstream media_type sample_prep frame_descriptor)
BUILD_DIR=${FUZZ_BUILD_DIR:-build-sanitize}

start=$SECONDS
SANITIZE_BUILD_DIR=$BUILD_DIR scripts/sanitize.sh configure
cmake --build "$BUILD_DIR" -j"${JOBS:-2}" --target "${TARGETS[@]/#/fuzz_}"
# UndefinedBehaviorSanitizer goes on after a report unless told to stop; libFuzzer then keeps the
# input. The reports go to the terminal here, where libFuzzer's own output is.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$PWD/scripts/sanitizers/ubsan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0}
fuzz_start=$SECONDS

# The targets' throwaway devices go here; libFuzzer ends without running exit handlers, so the
# folder is cleared when the run ends.
shm=/dev/shm
[[ -d $shm ]] || shm=${TMPDIR:-/tmp}
export TAVRO_FUZZ_TMP=$(mktemp -d "$shm/tavro-fuzz-run.XXXXXX")
trap 'rm -rf "$TAVRO_FUZZ_TMP"' EXIT

status=0
for target in "${TARGETS[@]}"; do
    case "$target" in
    package) max_len=32768 ;;
    archive) max_len=16384 ;;
    registry) max_len=8192 ;;
    extract) max_len=4096 ;;
    bitstream) max_len=4096 ;;
    media_type) max_len=1024 ;;
    sample_prep) max_len=8192 ;;
    frame_descriptor) max_len=256 ;;
    *) echo "unknown target $target (package, archive, registry, extract, bitstream, media_type, sample_prep, frame_descriptor)" >&2; exit 2 ;;
    esac
    work="$BUILD_DIR/corpus/$target"
    findings="$BUILD_DIR/findings/$target"
    mkdir -p "$work" "$findings"
    echo "== fuzz_$target for ${SECONDS_EACH}s"
    # New inputs go to the first folder; the checked-in seeds stay as they are.
    "$BUILD_DIR/bin/fuzz_$target" -max_total_time="$SECONDS_EACH" -max_len="$max_len" -timeout=30 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 "$work" "fuzz/corpus/$target" \
        || status=$?
done
echo "== fuzzing: $((SECONDS - fuzz_start)) s for ${#TARGETS[@]} targets (build before it: $((fuzz_start - start)) s)"
exit $status
