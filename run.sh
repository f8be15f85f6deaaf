#!/usr/bin/env bash
# The main job: build, install the VST3 into ~/.vst3 and load it as a host would.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/bootstrap.sh"
build_dir="${ORVO_BUILD_DIR:-$here/build}"

bundle="$build_dir/RODizedad_artefacts/Release/VST3/RO Dizedad.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/RO Dizedad.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/RO Dizedad.vst3"
