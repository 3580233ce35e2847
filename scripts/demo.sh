#!/usr/bin/env bash
# A walk through the simulated device: what a new user does first.
set -euo pipefail
BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin"
echo "FIXME: the demo grows with the device tools"
