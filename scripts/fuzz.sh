#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer and AddressSanitizer (clang) in build-fuzz/ and runs each for
# SECONDS (default 60), on a working corpus in build-fuzz/corpus/TARGET seeded from fuzz/corpus/TARGET.
# A crash, a leak or a file written outside the device's file system stops the target and leaves its
# input in build-fuzz/findings/TARGET/; replay one with `build-fuzz/bin/fuzz_TARGET FILE`, or with the
# plain build's `build/bin/fuzz_TARGET FILE` (no sanitizers).
#
#   scripts/fuzz.sh [SECONDS] [package|archive|registry|extract|bitstream|media_type ...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=(package archive registry extract bitstream media_type)
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$BUILD_DIR" -DTAVRO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j2 --target "${TARGETS[@]/#/fuzz_}"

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
    *) echo "unknown target $target (package, archive, registry, extract, bitstream, media_type)" >&2; exit 2 ;;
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
exit $status
