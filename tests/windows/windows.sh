#!/usr/bin/env bash
# The Windows tests' fixture and checker runs (see tests/windows/CMakeLists.txt).
#   windows.sh build DIR               cross-build into DIR, dist into DIR/dist, fresh Wine prefixes in DIR/wineprefix*
#   windows.sh validate DIR VALIDATOR  Steinberg's validator for Windows on DIR/dist's bundle, extensive mode
#   windows.sh cleanup DIR             stop Wine and remove the prefixes
# Exits 77 (skipped) where mingw-w64, Wine or the validator is missing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command="${1:?usage: windows.sh build|validate|cleanup DIR}"
dir="${2:?usage: windows.sh build|validate|cleanup DIR}"

wine="$(command -v wine64 || true)"
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
export WINEPREFIX="$dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="

skip() {
    echo "SKIPPED: $*"
    exit 77
}

case "$command" in
    build)
        command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "no mingw-w64 (apt-get install g++-mingw-w64-x86-64-posix)"
        [ -x "$wine" ] || skip "no Wine (apt-get install wine wine64)"
        "$here/scripts/build-windows.sh" --build-dir "$dir" --dist "$dir/dist" || exit 1
        wineserver="$(dirname "$wine")/wineserver"
        [ -x "$wineserver" ] || wineserver=wineserver
        # Two prefixes, each with a wineserver of its own: the editor's run
        # on a display must not see the display changes that Wine announces
        # when the runs without one start beside it.
        for prefix in "$WINEPREFIX" "$WINEPREFIX-display"; do
            WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1
            rm -rf "$prefix"
            (WINEPREFIX="$prefix" "$wine" wineboot -i >/dev/null 2>&1; WINEPREFIX="$prefix" "$wineserver" -w) &
        done
        wait
        for prefix in "$WINEPREFIX" "$WINEPREFIX-display"; do
            [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix"; exit 1; }
        done
        echo "Wine prefixes ready in $WINEPREFIX and $WINEPREFIX-display"
        ;;
    validate)
        validator="${3:?usage: windows.sh validate DIR VALIDATOR}"
        [ -x "$validator" ] || skip "no validator at $validator"
        [ -x "$wine" ] || skip "no Wine"
        bundle="$dir/dist/RO Dizedad.vst3"
        [ -d "$bundle" ] || skip "no Windows bundle at $bundle (the build was skipped)"
        "$validator" "$bundle" -e
        ;;
    cleanup)
        wineserver="$(dirname "$wine")/wineserver"
        for prefix in "$WINEPREFIX" "$WINEPREFIX-display"; do
            [ -x "$wineserver" ] && WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1
            rm -rf "$prefix"
        done
        ;;
    *)
        echo "windows.sh: unknown command $command" >&2
        exit 2
        ;;
esac
