#!/usr/bin/env bash
# The benchmarks (./dev.sh bench): the update engine next to the host tools doing the same work, and
# the peak memory of `devsim apply` for a small and a large package. A few minutes on two cores; needs
# about 2 GiB of free space in $TMPDIR (default /tmp). Extra arguments go to engine_bench.
set -euo pipefail
BUILD_DIR=${1:-build}
shift || true
cmake --build "$BUILD_DIR" -j2 --target engine_bench devsim fwpkg >/dev/null
"$BUILD_DIR/bin/engine_bench" "$@"
