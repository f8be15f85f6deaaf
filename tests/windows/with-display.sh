#!/usr/bin/env bash
# Runs a command on a virtual display of its own. Each try takes a display
# number above those that xvfb-run -a and JUCE's fallback (:0) use, and Xvfb
# itself refuses a number that is taken, so runs side by side never share one.
set -u
first=$((150 + RANDOM % 400))
for display in $(seq "$first" $((first + 50))); do
    [ -e "/tmp/.X$display-lock" ] && continue
    Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null &
    server=$!
    for _ in $(seq 50); do
        [ -S "/tmp/.X11-unix/X$display" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    # A server that lost the race to another for this number has exited by now.
    sleep 0.2
    if kill -0 "$server" 2>/dev/null && [ -S "/tmp/.X11-unix/X$display" ]; then
        DISPLAY=":$display" "$@"
        status=$?
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
        exit $status
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
done
echo "with-display: no free display for Xvfb" >&2
exit 1
