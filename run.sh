#!/usr/bin/env bash
# The main job: build, install the VST3 into ~/.vst3, the LV2 into ~/.lv2 and
# orvo-render into ~/.local/bin (each only when it changed), show what a host
# sees in each installed bundle, then master a demo (or the file given)
# through the VST3.
#   ./run.sh                     demo at -14 LUFS, ceiling -1 dB, as a 24-bit WAV, a CD
#                                master and a streaming master, into out/
#   ./run.sh IN [OUT] [options]  render a file (options: orvo-render --help)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Only what this script installs and runs is built; ./test.sh builds the rest.
ORVO_TARGETS="${ORVO_TARGETS:-RODizedad_VST3 RODizedad_LV2 orvo-render orvo-lv2-info}" "$here/scripts/bootstrap.sh"
build_dir="${ORVO_BUILD_DIR:-$here/build}"

# Copies a bundle or a program into place, only when it differs from what is there.
install_copy() {
    if [ -e "$2" ] && diff -rq "$1" "$2" >/dev/null 2>&1; then
        echo "Up to date: $2"
    else
        mkdir -p "$(dirname "$2")"
        rm -rf "$2"
        cp -R "$1" "$2"
        echo "Installed $2"
    fi
}

installed="$HOME/.vst3/RO Dizedad.vst3"
install_copy "$build_dir/RODizedad_artefacts/Release/VST3/RO Dizedad.vst3" "$installed"
install_copy "$build_dir/RODizedad_artefacts/Release/LV2/RO Dizedad.lv2" "$HOME/.lv2/RO Dizedad.lv2"

# The tool goes where pip and cargo put theirs.
render="$HOME/.local/bin/orvo-render"
install_copy "$build_dir/tools/render/orvo-render" "$render"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) echo "  orvo-render is on your PATH" ;;
    *) echo "  $HOME/.local/bin is not on your PATH: add it with export PATH=\"\$HOME/.local/bin:\$PATH\"" \
        "(Debian's ~/.profile does so at login once the folder exists)" ;;
esac
out_dir="$here/out"

if [ $# -eq 0 ]; then
    echo
    "$render" info --plugin "$installed"
    echo
    "$build_dir/tools/lv2-info/orvo-lv2-info" # found on the LV2 path, as hosts find it
    echo
    mkdir -p "$out_dir"
    # out/ is this script's own: its files are replaced on every run.
    "$render" --make-demo "$out_dir/demo.wav" --overwrite
    echo
    "$render" "$out_dir/demo.wav" "$out_dir/demo-mastered.wav" --plugin "$installed" \
        --target-lufs -14 --set ceiling=-1 --overwrite \
        --json "$out_dir/report.json" --png-editor "$out_dir/editor.png" --png-plot "$out_dir/plot.png" \
        --html "$out_dir/report.html"
    echo
    # A CD master: the 48 kHz demo converted to 44.1 kHz, dithered to 16 bits,
    # as a FLAC.
    "$render" "$out_dir/demo.wav" "$out_dir/demo-cd.flac" --plugin "$installed" \
        --profile cd --target-lufs -14 --set ceiling=-1 --overwrite --json "$out_dir/report-cd.json"
    echo
    # A streaming master: -14 LUFS, -1 dBTP held in its AAC, Opus and Vorbis
    # decodes too, with the encodes to listen to.
    "$render" "$out_dir/demo.wav" "$out_dir/demo-streaming.wav" --plugin "$installed" \
        --profile streaming --overwrite --preview "$out_dir/previews" --json "$out_dir/report-streaming.json"
    echo
    echo "Wrote:"
    for f in demo-mastered.wav demo-cd.flac demo-streaming.wav previews/ editor.png plot.png \
        report.json report-cd.json report-streaming.json demo.wav; do
        echo "  $out_dir/$f"
    done
    echo "The report for a client, to open in a browser: $out_dir/report.html"
    exit 0
fi

input="$1"
shift
own=()
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    output="$1"
    shift
else
    # The default OUT is in out/, this script's own folder: replaced on every run.
    mkdir -p "$out_dir"
    name="$(basename "$input")"
    output="$out_dir/${name%.*}-mastered.wav"
    own=(--overwrite)
fi
"$render" "$input" "$output" --plugin "$installed" "${own[@]}" "$@"
echo "Wrote $output"
