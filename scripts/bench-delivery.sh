#!/usr/bin/env bash
# Wall time of the whole delivery job: a 4-minute stereo 48 kHz file mastered
# to -14 LUFS at -1 dBTP, on one core and on all of them.
#   ./scripts/bench-delivery.sh [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVO_BUILD_DIR:-$here/build}"
render="$build_dir/tools/render/orvo-render"
seconds="${1:-240}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$render" --make-demo "$work/in.wav" --seconds "$seconds" --rate 48000 > /dev/null
for jobs in 1 "$(nproc)"; do
    start=$EPOCHREALTIME
    "$render" "$work/in.wav" "$work/out.wav" --target-lufs -14 --set ceiling=-1 --jobs "$jobs" --overwrite > "$work/report.txt"
    end=$EPOCHREALTIME
    printf '%3d job(s): %6.2f s wall  (%s)\n' "$jobs" "$(awk "BEGIN { print $end - $start }")" \
        "$(grep -E '^Target' "$work/report.txt" | cut -c1-90)"
done
