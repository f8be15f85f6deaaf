#!/usr/bin/env bash
# Our limiter against the ones users would otherwise pick, on one pinned core
# in the same minutes: x42 dpl (true peak on) and LSP Limiter Stereo (x8
# oversampling) through a small lilv host (bench/peers), ours through its
# own benchmark (processFile in bench/ProcessBlockBench.cpp), all on the same
# music-like file at the defaults, at the heavy setting and at 96 kHz:
#
#   scripts/bench-peers.sh [--core N] [--rounds R] [--seconds S] [--build DIR]
#
# Every round runs every case once, in turn, so that a core's drift or
# another process's load falls on all of them alike; the ratios are the
# medians of each round's ratio. Speed does not carry between machines: the
# table names the processor and the commit it was measured on.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
core=7
rounds=5
seconds=600
build="$here/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --core) core="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
done
[[ "$core" =~ ^[0-9]+$ && "$rounds" =~ ^[1-9][0-9]*$ && "$seconds" =~ ^[1-9][0-9]*$ ]] \
    || { echo "--core, --rounds and --seconds take whole numbers" >&2; exit 2; }

# The peers, from Debian, if missing. dpkg is shared: take the lock.
peers=(x42-plugins lsp-plugins-lv2)
missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    echo "bench-peers: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive flock /tmp/apt.lock $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

ours="$build/bench/orvo_bench"
host="$build/bench/peers/orvo-peer-bench"
for program in "$ours" "$host"; do
    [ -x "$program" ] || { echo "missing $program: ORVO_TARGETS='orvo_bench orvo-peer-bench' scripts/bootstrap.sh" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Copies, so that a rebuild while this runs changes nothing.
cp "$ours" "$host" "$work/"
ours="$work/orvo_bench"
host="$work/orvo-peer-bench"

# The material is written once per rate and length and kept beside the build.
materials="$build/bench-material"
mkdir -p "$materials"
for rate in 48000 96000; do
    file="$materials/peers-$rate-${seconds}s.wav"
    [ -f "$file" ] || "$host" material "$file" "$rate" "$seconds"
done

dpl='http://gareus.org/oss/lv2/dpl#stereo'
lsp='http://lsp-plug.in/plugins/lv2/limiter_stereo'
# LSP's oversampling: 10 is "Half x8(3L)", the side chain at 8x as in our
# detector. Its automatic level regulation (alr), on by default, costs it
# about two thirds of its speed; the main column has it off, and the
# defaults are also timed with it on. Its threshold is a gain.
lsp_ovs="${ORVO_LSP_OVERSAMPLING:-10}"
ceiling_gain=0.891251 # -1 dB, our default ceiling and dpl's default threshold
heavy_gain=3.981072   # +12 dB: our heavy setting's threshold of -12 dB

# name|setting|rate|command...
cases=()
for rate in 48000 96000; do
    file="$materials/peers-$rate-${seconds}s.wav"
    for setting in default heavy; do
        cases+=("ours|$setting|$rate|env ORVO_BENCH_FILE=$file $ours --benchmark_filter=^processFile/$setting/block:512/")
    done
    cases+=("dpl|default|$rate|$host run $dpl $file truepeak=1 threshold=-1 gain=0")
    cases+=("dpl|heavy|$rate|$host run $dpl $file truepeak=1 threshold=-1 gain=12")
    cases+=("lsp|default|$rate|$host run $lsp $file ovs=$lsp_ovs alr=0 th=$ceiling_gain g_in=1")
    cases+=("lsp|heavy|$rate|$host run $lsp $file ovs=$lsp_ovs alr=0 th=$ceiling_gain g_in=$heavy_gain")
    cases+=("lspalr|default|$rate|$host run $lsp $file ovs=$lsp_ovs alr=1 th=$ceiling_gain g_in=1")
done

results="$work/results"
load_before="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
for round in $(seq "$rounds"); do
    echo "bench-peers: round $round of $rounds" >&2
    for entry in "${cases[@]}"; do
        IFS='|' read -r name setting rate command <<<"$entry"
        # shellcheck disable=SC2086 # the command is split on purpose
        factor="$(taskset -c "$core" $command 2>/dev/null | grep -o 'realtime=[0-9.]*[kM]\{0,1\}' | head -1 | cut -d= -f2)"
        [ -n "$factor" ] || { echo "bench-peers: no figure from: $command" >&2; exit 1; }
        echo "$round $name $setting $rate $factor" >>"$results"
    done
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"

cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
commit="$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')"
git -C "$here" diff --quiet HEAD 2>/dev/null || commit="$commit (with local changes)"

python3 - "$results" "$cpu" "$commit" "$core" "$rounds" "$seconds" "$load_before" "$load_after" "$lsp_ovs" <<'PY'
import statistics, sys
path, cpu, commit, core, rounds, seconds, before, after, ovs = sys.argv[1:]

def value(text):
    scale = {"k": 1e3, "M": 1e6}.get(text[-1], 1.0)
    return float(text.rstrip("kM")) * scale

runs = {}
for line in open(path):
    r, name, setting, rate, factor = line.split()
    runs.setdefault((name, setting, int(rate)), {})[int(r)] = value(factor)

def median(key):
    return statistics.median(runs[key].values())

def ratio(a, b):
    both = [runs[a][r] / runs[b][r] for r in runs[a] if r in runs[b]]
    return statistics.median(both), min(both), max(both)

print(f"CPU: {cpu}; commit {commit}; core {core}; {rounds} alternating rounds, medians;")
print(f"material: {int(seconds) // 60} min {int(seconds) % 60} s music-like, stereo, blocks of 512; "
      f"load average {before} before, {after} after")
print(f"x42 dpl: true peak on; LSP Limiter Stereo: oversampling {ovs} (x8), automatic level regulation off "
      f"(\"+ALR\": on, its default); realtime factor = audio seconds per CPU second\n")
print("| setting | rate | ours | x42 dpl | LSP x8 | LSP x8 +ALR | ours / dpl | ours / LSP | ours / LSP +ALR |")
print("|---|---|---|---|---|---|---|---|---|")
for setting in ("default", "heavy"):
    for rate in (48000, 96000):
        o, d, l = (("ours", setting, rate), ("dpl", setting, rate), ("lsp", setting, rate))
        a = ("lspalr", setting, rate)
        rd, rl = ratio(o, d), ratio(o, l)
        alr, alrRatio = "-", "-"
        if a in runs:
            ra = ratio(o, a)
            alr, alrRatio = f"{median(a):.0f}", f"{ra[0]:.2f} ({ra[1]:.2f}-{ra[2]:.2f})"
        print(f"| {setting} | {rate // 1000} kHz | {median(o):.0f} | {median(d):.0f} | {median(l):.0f} | {alr} "
              f"| {rd[0]:.2f} ({rd[1]:.2f}-{rd[2]:.2f}) | {rl[0]:.2f} ({rl[1]:.2f}-{rl[2]:.2f}) | {alrRatio} |")
print("\n96 kHz / 48 kHz, median of the rounds (lowest-highest):")
for name, label in (("ours", "ours"), ("dpl", "x42 dpl"), ("lsp", "LSP x8")):
    for setting in ("default", "heavy"):
        med, low, high = ratio((name, setting, 96000), (name, setting, 48000))
        print(f"  {label:8s} {setting:8s} {med:.2f} ({low:.2f}-{high:.2f})")
PY
