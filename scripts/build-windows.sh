#!/usr/bin/env bash
# Cross-builds the VST3 for Windows x64 with Debian's mingw-w64 and writes
#   dist/windows/RO Dizedad.vst3
#   dist/windows/RO Dizedad-VERSION-windows-x64.zip   (the bundle and INSTALL.txt)
# Installs what it needs with apt-get. The static Windows builds of expat,
# libpng and libjpeg-turbo are made from Debian's own source packages, once,
# and kept in the build folder with the cross build itself.
#
#   scripts/build-windows.sh [--build-dir DIR] [--dist DIR] [--no-dist]
#
# ORVO_JOBS sets the parallelism; the build folder defaults to build/windows.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${ORVO_WINDOWS_BUILD_DIR:-$here/build/windows}"
dist_dir="$here/dist/windows"
make_dist=1
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir="$2"; shift 2 ;;
        --dist) dist_dir="$2"; shift 2 ;;
        --no-dist) make_dist=0; shift ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "build-windows: unknown option $1" >&2; exit 2 ;;
    esac
done
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
jobs="${ORVO_JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
toolchain="$here/cmake/MinGW64Toolchain.cmake"

say() { echo "build-windows: $*"; }

#------------------------------------------------------------------------------
packages=(
    cmake pkg-config ccache dpkg-dev zip juce-modules-source
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

#------------------------------------------------------------------------------
# The libraries: Debian's source packages (with Debian's patches applied),
# fetched through an apt configuration of the build's own, so that the
# system's sources stay as they are.
deps="$build_dir/deps"
prefix="$deps/prefix"
# Bump when a recipe below changes, so that the next run builds them again.
recipe=1

apt_opts=(
    -o "Dir::Etc::SourceList=$deps/apt/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$deps/apt/lists"
    -o "Dir::Cache=$deps/apt/cache"
    -o "APT::Sandbox::User=root"
)
apt_ready=0
prepare_apt() {
    [ $apt_ready -eq 1 ] && return
    mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    cat > "$deps/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
    apt-get "${apt_opts[@]}" update -qq
    apt_ready=1
}

# Unpacks source package $1 into $deps/src/$1 (the newest version the
# archive serves; a version listed but not downloadable is passed over) and
# prints the version.
fetch_source() {
    local name="$1" dir="$deps/src/$1"
    prepare_apt
    rm -rf "$dir" && mkdir -p "$dir"
    local version
    for version in $(apt-cache "${apt_opts[@]}" showsrc "$name" | sed -n 's/^Version: //p' | sort -rV | uniq); do
        if (cd "$dir" && apt-get "${apt_opts[@]}" source -qq --download-only "$name=$version" >/dev/null 2>&1); then
            (cd "$dir" && dpkg-source -x --no-check ./*.dsc unpacked >/dev/null) || return 1
            echo "$version"
            return 0
        fi
        rm -f "$dir"/*
    done
    echo "build-windows: no source of $name could be fetched" >&2
    return 1
}

# Configures, builds and installs a CMake project into $prefix as static
# libraries for Windows.
cmake_install() {
    local src="$1" bld="$2"
    shift 2
    rm -rf "$bld"
    cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVO_WINDOWS_DEPS="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DZLIB_LIBRARY="/usr/$triple/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triple/include" \
        "$@" >"$bld.log" 2>&1 \
        && cmake --build "$bld" --parallel "$jobs" >>"$bld.log" 2>&1 \
        && cmake --install "$bld" >>"$bld.log" 2>&1 \
        || { echo "build-windows: building $(basename "$bld") failed; see $bld.log" >&2; tail -n 20 "$bld.log" >&2; return 1; }
}

build_expat() {
    local src="$1/expat"
    # Debian's security patches test XML_DTD with "#if XML_DTD == 1", which
    # CMake's template defines without a value.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat_config.h.cmake"
    cmake_install "$src" "$deps/build/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
        -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
}

build_libpng1.6() {
    cmake_install "$1" "$deps/build/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
        -DPNG_TESTS=OFF -Dld-version-script=OFF
}

build_libjpeg-turbo() {
    # The SIMD code needs nasm; images are not on any audio path.
    cmake_install "$1" "$deps/build/libjpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # JUCE reads jpeglib.h inside a namespace of its own, after windows.h has
    # brought rpcndr.h's boolean into the global one: the library's own
    # boolean must be declared there all the same.
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* boolean in the including namespace, whatever rpcndr.h did */|' \
        "$prefix/include/jconfig.h"
    # JUCE defines JPEG_INTERNALS, which makes jpeglib.h include jpegint.h.
    cp "$1/jpegint.h" "$prefix/include/"
}

mkdir -p "$prefix" "$deps/build"
for name in expat libpng1.6 libjpeg-turbo; do
    stamp="$prefix/.built-$name"
    if [ -f "$stamp" ] && [ "$(sed -n 1p "$stamp")" = "recipe $recipe" ]; then
        continue
    fi
    say "building $name for Windows from Debian's source"
    version="$(fetch_source "$name")"
    "build_$name" "$deps/src/$name/unpacked"
    printf 'recipe %s\n%s %s\n' "$recipe" "$name" "$version" > "$stamp"
    say "$name $version built"
done

#------------------------------------------------------------------------------
juce_dir="$(dirname "$(dpkg -L juce-modules-source | grep '/JUCEConfig.cmake$' | head -n 1)")"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig"
unset PKG_CONFIG_PATH
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cross="$build_dir/cmake"
cmake -S "$here" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVO_WINDOWS_DEPS="$prefix" \
    -DJUCE_DIR="$juce_dir" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=OFF \
    "${launcher[@]}" >/dev/null
cmake --build "$cross" --parallel "$jobs" --target RODizedad_VST3 orvo-bundle-host

bundle="$cross/RODizedad_artefacts/Release/VST3/RO Dizedad.vst3"
say "built $bundle"
[ $make_dist -eq 1 ] || exit 0

#------------------------------------------------------------------------------
# The bundle and a zip of it with a note on where it goes, each written beside
# its place and moved there once complete.
version="$(sed -n 's/^project(RODizedad VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
zip_name="RO Dizedad-$version-windows-x64.zip"
mkdir -p "$dist_dir"
stage="$(mktemp -d "$dist_dir/.stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cp -R "$bundle" "$stage/"
cat > "$stage/INSTALL.txt" <<EOF
RO Dizedad $version for Windows x64 (VST3)

Copy the folder "RO Dizedad.vst3" into
    C:\\Program Files\\Common Files\\VST3
(the folder every VST3 host on Windows scans; administrator rights are needed
to write there), then rescan plug-ins in your host. The plug-in needs no
installer and no runtime libraries; it runs on Windows 10 and 11, x64.
EOF
(cd "$stage" && zip -q -r -X "$zip_name" "RO Dizedad.vst3" INSTALL.txt)
rm -rf "$dist_dir/RO Dizedad.vst3.old"
[ -e "$dist_dir/RO Dizedad.vst3" ] && mv "$dist_dir/RO Dizedad.vst3" "$dist_dir/RO Dizedad.vst3.old"
mv "$stage/RO Dizedad.vst3" "$dist_dir/"
rm -rf "$dist_dir/RO Dizedad.vst3.old"
mv "$stage/$zip_name" "$dist_dir/"
mv "$stage/INSTALL.txt" "$dist_dir/"
say "wrote $dist_dir/RO Dizedad.vst3"
say "wrote $dist_dir/$zip_name"
