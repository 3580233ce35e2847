#!/usr/bin/env bash
# One entry point for people and CI:
#   ./dev.sh demo    install what is missing, build, and run the main job: a simulated player booted,
#                    upgraded through its launcher and booted again, with a report and screenshots
#                    (--package FILE, --device DIR: on a package or device of your own)
#   ./dev.sh test    install what is missing, build, and run the whole test suite on that build
#   ./dev.sh check   what CI runs: `test`, then the same suite built and run under ASan+UBSan, then
#                    each fuzz target for 30 seconds
#   ./dev.sh sanitize       build with ASan+UBSan in build-sanitize/ and run the suite there
#   ./dev.sh fuzz [SECONDS] run each fuzz target for SECONDS (default 60) on the sanitizer build
#   ./dev.sh tour    build and walk through the device's tools, with every screen in every language
#   ./dev.sh build   install what is missing and build
#   ./dev.sh bench   build and run the benchmarks
#   ./dev.sh powerloss  build and cut an update at every I/O call, sharded over ctest's jobs
#                       (tests/powerloss/README.md); its table is build/tests/powerloss-sweep/table.txt
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}
# As many jobs as the machine has cores, up to eight (a sanitized compile can take 2 GiB).
if [[ -z "${JOBS:-}" ]]; then
    JOBS=$(nproc)
    ((JOBS > 8)) && JOBS=8
fi
export JOBS

install_packages() {
    local missing=()
    while read -r package; do
        [[ -z "$package" || "$package" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done < scripts/packages.txt
    if ((${#missing[@]})); then
        echo "installing: ${missing[*]}"
        local sudo=""
        [[ $(id -u) -ne 0 ]] && sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

build() {
    install_packages
    cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" -j"$JOBS"
}

run_suite() {
    ctest --test-dir "$BUILD_DIR" -j"$JOBS" --output-on-failure --timeout 600
}

case "${1:-}" in
demo)
    build
    scripts/demo.sh --build "$BUILD_DIR" "${@:2}"
    ;;
tour)
    build
    scripts/tour.sh "$BUILD_DIR"
    ;;
test)
    build
    run_suite
    ;;
check)
    build
    run_suite
    scripts/sanitize.sh
    scripts/fuzz.sh 30
    ;;
sanitize)
    install_packages
    scripts/sanitize.sh
    ;;
fuzz)
    install_packages
    scripts/fuzz.sh "${2:-60}"
    ;;
build)
    build
    ;;
bench)
    build
    scripts/bench.sh "$BUILD_DIR"
    ;;
powerloss)
    build
    started=$SECONDS
    status=0
    POWERLOSS_STRIDE=1 ctest --test-dir "$BUILD_DIR" -R '^powerloss\.sweep\.' -j"${POWERLOSS_JOBS:-2}" --timeout 5400 || status=$?
    cat "$BUILD_DIR/tests/powerloss-sweep/table.txt"
    echo "the sweep took $((SECONDS - started)) s"
    exit $status
    ;;
*)
    echo "usage: $0 demo [--package FILE] [--device DIR]|test|check|sanitize|fuzz [SECONDS]|tour|build|bench|powerloss" >&2
    exit 2
    ;;
esac
