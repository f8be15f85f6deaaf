#!/usr/bin/env bash
# Runs a command on a virtual display of its own. Xvfb picks a free display
# number itself (-displayfd), so runs side by side never share one, as
# xvfb-run -a can when two start at once.
set -u
fifo_dir="$(mktemp -d)"
trap 'rm -rf "$fifo_dir"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$fifo_dir/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do
    [ -s "$fifo_dir/display" ] && break
    sleep 0.1
done
if ! [ -s "$fifo_dir/display" ]; then
    echo "with-display: Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$(tr -d '\n' < "$fifo_dir/display")" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
