#!/usr/bin/env bash
# Compares builds of the benchmark on one pinned core, in alternating runs, so
# that a core's drift in speed falls on every build alike:
#   scripts/bench-compare.sh [--core N] [--rounds R] [--filter REGEX] BENCH...
# Prints the median realtime factor of every case for every binary, and, for
# settings measured at both 48 and 96 kHz, the median of each round's
# 96/48 ratio (the two rates run back to back within a round).
# Copy the binaries somewhere first if you keep rebuilding while it runs.
set -euo pipefail

core=0
rounds=5
filter='processBlock/.*/rate:(48|96)000/block:512$'
while [ $# -gt 0 ]; do
    case "$1" in
        --core) core="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --filter) filter="$2"; shift 2 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--core N] [--rounds R] [--filter REGEX] BENCH..." >&2
    exit 2
fi
for bench in "$@"; do
    [ -x "$bench" ] || { echo "not an executable: $bench" >&2; exit 2; }
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT

for round in $(seq "$rounds"); do
    index=0
    for bench in "$@"; do
        taskset -c "$core" "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.25 2>/dev/null \
            | awk -v round="$round" -v bin="$index" '/realtime=/ { v = $NF; sub("realtime=", "", v); sub("/s$", "", v); print round, bin, $1, v }' \
            >> "$results"
        index=$((index + 1))
    done
done

python3 - "$results" "$@" <<'PY'
import re, statistics, sys

def value(text):
    scale = {"k": 1e3, "M": 1e6}.get(text[-1], 1.0)
    return float(text[:-1] if text[-1] in "kM" else text) * scale

runs = {}
for line in open(sys.argv[1]):
    round_, binary, case, factor = line.split()
    runs.setdefault((case, int(binary)), {})[int(round_)] = value(factor)
binaries = sys.argv[2:]

print("median realtime factor per case:")
for b, path in enumerate(binaries):
    print(f"  [{b}] {path}")
for case in sorted({c for c, _ in runs}):
    cells = [f"{statistics.median(runs[(case, b)].values()):8.1f}" if (case, b) in runs else "       -" for b in range(len(binaries))]
    print(f"{case:55s}" + "".join(cells))

pattern = re.compile(r"^(.*)/rate:48000/(.*)$")
ratios = []
for case, b in sorted(runs):
    m = pattern.match(case)
    other = (f"{m.group(1)}/rate:96000/{m.group(2)}", b) if m else None
    if other in runs:
        both = [runs[other][r] / runs[(case, b)][r] for r in runs[(case, b)] if r in runs[other]]
        ratios.append((f"{m.group(1)}/{m.group(2)}", b, statistics.median(both), min(both), max(both)))
if ratios:
    print("\n96/48 kHz, median of the rounds (lowest, highest):")
    for name, b, med, low, high in ratios:
        print(f"{name:45s} [{b}] {med:.3f} ({low:.3f} .. {high:.3f})")
PY
