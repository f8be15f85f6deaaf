#!/usr/bin/env bash
# Installs what the tests need besides the build (Wine, mingw-w64, Chromium,
# JACK, jalv, ...), builds everything and runs the whole test suite through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/bootstrap.sh" --tests
build_dir="${ORVO_BUILD_DIR:-$here/build}"
ctest --test-dir "$build_dir" --output-on-failure -j "${ORVO_JOBS:-$(nproc)}" "$@"
