#!/usr/bin/env bash
# The benchmarks (./dev.sh bench): the update engine next to the host tools doing the same work, and
# the peak memory of `devsim apply` for a small and a large package (engine_bench); then the playback
# pipeline next to ffmpeg on the same clip, and the peak memory of a playback (play_bench). A few
# minutes on two cores; needs about 2 GiB of free space in $TMPDIR (default /tmp).
#
#   scripts/bench.sh [BUILD_DIR] [ARGS...]                  both; ARGS go to engine_bench, as before
#   scripts/bench.sh BUILD_DIR engine|play [ARGS...]        the one benchmark named, with ARGS
set -euo pipefail
BUILD_DIR=${1:-build}
shift || true
ONLY=${1:-}
[[ "$ONLY" == engine || "$ONLY" == play ]] && shift || ONLY=""
cmake --build "$BUILD_DIR" -j"${JOBS:-2}" --target engine_bench play_bench devsim fwpkg >/dev/null
case "$ONLY" in
engine) "$BUILD_DIR/bin/engine_bench" "$@" ;;
play) "$BUILD_DIR/bin/play_bench" "$@" ;;
*)
    "$BUILD_DIR/bin/engine_bench" "$@"
    "$BUILD_DIR/bin/play_bench"
    ;;
esac
