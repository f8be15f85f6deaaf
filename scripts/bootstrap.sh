#!/usr/bin/env bash
# Installs what the build needs (only what is missing), then configures and
# builds. Safe to run any number of times.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVO_BUILD_DIR:-$here/build}"
build_type="${ORVO_BUILD_TYPE:-Release}"

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libflac-dev libsndfile1-dev libebur128-dev libsoxr-dev libpng-dev libjpeg-dev zlib1g-dev
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev ffmpeg libtag1-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core fonts-liberation2
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libasound2-dev libjack-jackd2-dev libexpat1-dev
    liblilv-dev lilv-utils lv2-dev sordi xvfb xauth
    chromium
    jalv xdotool jackd2
    # The real hosts the tests drive (ardour7-lua comes with ardour; the three
    # take about 300 MB with their libraries, Ardour most of it).
    audacity qtractor ardour
    # The Windows build (scripts/build-windows.sh) and its tests under Wine.
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev dpkg-dev zip wine wine64
)

# One query for every package (one each took seconds); their versions go into
# the build's fingerprint below.
installed="$(dpkg-query -W -f='${Package} ${Version} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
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
fi

jobs="${ORVO_JOBS:-$(nproc)}"
# Lets checkouts side by side share compiled objects (JUCE above all).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Nothing to do when the last whole build saw these very sources (every file's
# path, size and time), settings and packages: a no-op build of this project
# still takes seconds.
stamp="$build_dir/.orvo-built-from"
fingerprint="$({
    echo "$build_type ${ORVO_CMAKE_ARGS:-}"
    dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" 2>/dev/null || true
    cd "$here" && find . \( -path ./.git -o -path './build*' -o -path "./${build_dir#"$here"/}" -o -path ./out \
        -o -path ./.cache -o -path ./dist \) -prune \
        -o -type f -printf '%P %s %T@\n' | LC_ALL=C sort
} | md5sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$fingerprint" ]; then
    exit 0
fi
rm -f "$stamp"

cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" ${ORVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" --parallel "$jobs" ${ORVO_TARGETS:+--target $ORVO_TARGETS}
# Only a build of every target answers for every target.
if [ -z "${ORVO_TARGETS:-}" ]; then
    echo "$fingerprint" >"$stamp"
fi
