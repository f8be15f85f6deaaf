#!/usr/bin/env bash
# Installs what the build needs (only what is missing), then configures and
# builds. Safe to run any number of times.
#   scripts/bootstrap.sh           what the build and ./run.sh need
#   scripts/bootstrap.sh --tests   that and what only the tests need (./test.sh)
# ORVO_TARGETS limits the build to some targets (./run.sh builds only what it
# installs); without it everything that can be built is.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVO_BUILD_DIR:-$here/build}"
build_type="${ORVO_BUILD_TYPE:-Release}"

with_tests=false
case "${1:-}" in
    --tests) with_tests=true ;;
    "") ;;
    *) echo "usage: scripts/bootstrap.sh [--tests]" >&2; exit 2 ;;
esac

# The build, the plug-ins and orvo-render, and what ./run.sh does with them.
main_packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libflac-dev libsndfile1-dev libebur128-dev libsoxr-dev libpng-dev libjpeg-dev zlib1g-dev
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libtag1-dev libxxhash-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core fonts-liberation2
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libasound2-dev libjack-jackd2-dev libexpat1-dev
    liblilv-dev lv2-dev
)
# Only the tests (and the benchmark) use these; a test whose programs are
# missing reports itself skipped.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    ffmpeg lilv-utils sordi xvfb xauth
    chromium
    jalv xdotool jackd2
    # A one-node cluster for the catalogue test.
    slurm-wlm munge
    # The real hosts the tests drive (ardour7-lua comes with ardour; the three
    # take about 300 MB with their libraries, Ardour most of it).
    audacity qtractor ardour
    # The Windows build (scripts/build-windows.sh) and its tests under Wine.
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev zip wine wine64
)
packages=("${main_packages[@]}")
$with_tests && packages+=("${test_packages[@]}")

# One query for every package (one each took seconds); the versions of all
# that are installed go into the build's fingerprint below.
installed="$(dpkg-query -W -f='${Package} ${Version} ${Status}\n' "${main_packages[@]}" "${test_packages[@]}" \
    2>/dev/null || true)"
missing=()
for p in "${packages[@]}"; do
    grep -q "^$p [^ ]* install ok installed\$" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
    installed="$(dpkg-query -W -f='${Package} ${Version} ${Status}\n' "${main_packages[@]}" "${test_packages[@]}" \
        2>/dev/null || true)"
fi

jobs="${ORVO_JOBS:-$(nproc)}"
# Lets checkouts side by side share compiled objects (JUCE above all).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Nothing to do when the last whole build, or the last build of these very
# targets, saw these sources (every file's path, size and time), settings and
# packages: a no-op build of this project still takes seconds.
sources="$({
    echo "$build_type ${ORVO_CMAKE_ARGS:-}"
    grep ' install ok installed$' <<<"$installed" | cut -d' ' -f1,2 || true
    cd "$here" && find . \( -path ./.git -o -path './build*' -o -path "./${build_dir#"$here"/}" -o -path ./out \
        -o -path ./.cache -o -path ./dist \) -prune \
        -o -type f -printf '%P %s %T@\n' | LC_ALL=C sort
} | md5sum | cut -d' ' -f1)"
targets="${ORVO_TARGETS:-}"
whole_stamp="$build_dir/.orvo-built-from"
stamp="$whole_stamp"
[ -n "$targets" ] && stamp="$build_dir/.orvo-built-from-$(md5sum <<<"$targets" | cut -c1-12)"
if [ -f "$whole_stamp" ] && [ "$(cat "$whole_stamp")" = "$sources" ]; then
    exit 0
fi
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sources" ]; then
    exit 0
fi
rm -f "$stamp"

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" ${ORVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --parallel "$jobs" ${targets:+--target $targets}
echo "$sources" >"$stamp"
