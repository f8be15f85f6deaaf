#!/bin/sh
# with-programs.sh "PROGRAM ..." COMMAND [ARG ...]
# Runs the command where every program is installed; otherwise reports the
# test skipped (exit 77) and says which are missing.
needs=$1
shift
missing=""
for program in $needs; do
    command -v "$program" >/dev/null 2>&1 || missing="$missing $program"
done
if [ -n "$missing" ]; then
    echo "skipped: not installed:$missing (scripts/bootstrap.sh --tests, run by ./test.sh, installs them)"
    exit 77
fi
exec "$@"
