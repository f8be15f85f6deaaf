#!/usr/bin/env bash
# Runs the reference VST3 checkers (Steinberg's validator, then pluginval at
# strictness 10 with randomised seeds) on the built bundle.
#   validate.sh CHECKER BUNDLE LOGS [--gui] [--seeds N]
# The checkers live beside the checkout, not in it: where they are missing,
# or --gui is asked for and no virtual display can be made, the test says why
# and exits with 77, which CTest reports as skipped.
set -uo pipefail
checker="$1" bundle="$2" logs="$3"
shift 3

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ -x "$checker" ] || skip "no VST3 checkers at $checker (they sit beside the checkout, in ../shared/tools)"
[ -d "$bundle" ] || { echo "no bundle at $bundle: build the RODizedad_VST3 target first"; exit 1; }

run=("$checker" "$bundle" "$@")
for arg in "$@"; do
    if [ "$arg" = --gui ]; then
        command -v xvfb-run >/dev/null || skip "the editor checks need xvfb-run for a virtual display (Debian package xvfb)"
        run=(xvfb-run -a "${run[@]}")
    fi
done

rm -rf "$logs"
mkdir -p "$logs"
echo "${run[*]}"
started=$(date +%s)
VALIDATE_LOGS="$logs" "${run[@]}"
status=$?
echo "took $(($(date +%s) - started)) s; logs in $logs"
exit $status
