#!/usr/bin/env bash
# Renders a fixed corpus of settings through a built bundle into float WAVs,
# so that two builds of the engine can be compared file for file:
#   scripts/render-corpus.sh OLD_BUILD_DIR old/ && scripts/render-corpus.sh build new/
#   scripts/render-corpus.sh --compare old/ new/ [TOLERANCE]
# The comparison is of the audio data only: the float files' PEAK chunk
# carries the time of writing.
set -euo pipefail

# Everything from a file's data chunk on.
audio_data() {
    local offset
    offset=$(grep -obUa 'data' "$1" | head -n 1 | cut -d: -f1)
    tail -c +"$((offset + 1))" "$1"
}

# Largest sample difference between two float WAVs of the same layout.
largest_difference() {
    python3 - "$1" "$2" <<'PY'
import array, sys
def samples(path):
    data = open(path, "rb").read()
    at = data.index(b"data") + 8
    values = array.array("f")
    values.frombytes(data[at:at + (len(data) - at) // 4 * 4])
    return values
a, b = samples(sys.argv[1]), samples(sys.argv[2])
print(max((abs(x - y) for x, y in zip(a, b)), default=0.0) if len(a) == len(b) else float("inf"))
PY
}

if [ "${1:-}" = "--compare" ]; then
    # --compare OLD NEW [TOLERANCE]: byte for byte, or every sample within TOLERANCE.
    differ=0
    for f in "$2"/*.wav; do
        name=$(basename "$f")
        if ! cmp -s <(audio_data "$f") <(audio_data "$3/$name"); then
            if [ -n "${4:-}" ]; then
                largest=$(largest_difference "$f" "$3/$name")
                if python3 -c "import sys; sys.exit(0 if $largest <= $4 else 1)"; then
                    echo "within $4: $name (largest difference $largest)"
                    continue
                fi
                echo "differs: $name (largest difference $largest)"
            else
                echo "differs: $name"
            fi
            differ=1
        fi
    done
    exit "$differ"
fi

build_dir="$1"
out_dir="$2"
render="$build_dir/tools/render/orvo-render"
bundle="$build_dir/RODizedad_artefacts/Release/VST3/RO Dizedad.vst3"
mkdir -p "$out_dir"

for rate in 48000 96000; do
    [ -f "$out_dir/demo$rate.wav" ] || "$render" --make-demo "$out_dir/demo$rate.wav" --seconds 12 --rate "$rate" >/dev/null
done

# name | block | settings
corpus=(
    "default|512|"
    "thr9|512|threshold=-9"
    "heavy|512|threshold=-12 clipdrive=6 bite=50 split=on bass=60 mode=Loud"
    "hard|512|threshold=-6 clipdrive=6 clipmode=Hard"
    "softmatchoff|512|threshold=-3 clipdrive=9 match=off"
    "punch|512|threshold=-6 mode=Punch"
    "loud|512|threshold=-9 mode=Loud"
    "split100|512|threshold=-9 split=on bass=100"
    "split0|512|threshold=-6 split=on bass=0"
    "bite100|512|threshold=-6 bite=100"
    "la05|512|threshold=-6 lookahead=0.5"
    "la4|512|threshold=-6 lookahead=4"
    "fixedrel|512|threshold=-6 autorelease=off release=40"
    "slowattack|512|threshold=-9 attack=2000"
    "fastattack|512|threshold=-9 attack=0.05 ceiling=-3"
    "heavy64|64|threshold=-12 clipdrive=6 bite=50 split=on bass=60 mode=Loud"
    "heavy333|333|threshold=-12 clipdrive=6 bite=50 split=on bass=60 mode=Loud"
    "default4096|4096|threshold=-4"
)

for rate in 48000 96000; do
    for entry in "${corpus[@]}"; do
        IFS='|' read -r name block settings <<<"$entry"
        args=()
        for s in $settings; do args+=(--set "$s"); done
        "$render" render "$out_dir/demo$rate.wav" "$out_dir/$name-$rate.wav" --plugin "$bundle" \
            --block "$block" --float --overwrite "${args[@]}" >/dev/null
    done
done
