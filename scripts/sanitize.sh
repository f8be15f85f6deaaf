#!/usr/bin/env bash
# Builds everything with a sanitizer into its own folder and runs the suite
# under it.
#   scripts/sanitize.sh asan [CTEST ARGS...]   AddressSanitizer + UBSan, in build-asan/
#   scripts/sanitize.sh tsan [CTEST ARGS...]   ThreadSanitizer, in build-tsan/
# The conformance checkers, the Windows build and the real hosts (jalv, Ardour)
# host a bundle in programs of their own, which carry no sanitizer runtime:
# those labels are left out.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
shift || true
case "$kind" in
asan)
    flag=-DORVO_ASAN=ON
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
    ;;
tsan)
    flag=-DORVO_TSAN=ON
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
    ;;
*)
    echo "usage: scripts/sanitize.sh asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

export ORVO_BUILD_DIR="${ORVO_BUILD_DIR:-$here/build-$kind}"
export ORVO_CMAKE_ARGS="$flag -DORVO_BUILD_BENCH=OFF ${ORVO_CMAKE_ARGS:-}"
"$here/scripts/bootstrap.sh" --tests
ctest --test-dir "$ORVO_BUILD_DIR" --output-on-failure -j "${ORVO_JOBS:-$(nproc)}" \
    --timeout 1800 -LE 'conformance|windows|realhost' "$@"
