#!/usr/bin/env bash
# Builds everything and runs the whole test suite through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/bootstrap.sh"
build_dir="${ORVO_BUILD_DIR:-$here/build}"
ctest --test-dir "$build_dir" --output-on-failure -j "${ORVO_JOBS:-$(nproc)}" "$@"
