#!/usr/bin/env bash
# Makes the pictures of the windows a user meets, shown in the README, from the
# real 32-bit programs: builds (host, win32), makes a fresh 32-bit Wine prefix,
# and runs the picture driver (docs/pictures/) inside Wine's virtual desktop,
# where Wine draws the title bars itself. The driver starts dist/win32/Kelvane.exe,
# takes its welcome screen (no engine installed yet), installs, takes the
# finished screen, then starts the Morrant it installed and takes its question
# and closing screen. The pictures land in docs/ as PNG files:
#
#   docs/kelvane-welcome.png   docs/kelvane-finished.png
#   docs/morrant-question.png  docs/morrant-closing.png
#
# Run it again after a change to a window or a text. Needs an X display; without
# DISPLAY it starts a private Xvfb. KELVANE_PICTURES_DIR writes elsewhere.
#
# On a machine that cannot run 32-bit programs it takes the same windows from
# the 64-bit build of the same sources (dist/win64) in a 64-bit prefix, and
# says so.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}
out=${KELVANE_PICTURES_DIR:-$root/docs}

"$root/scripts/setup.sh"
source "$root/tests/harness/wine-lib.sh"
flavour=win32 wine=$WINE32 arch=win32
if ! wine_runs_32bit; then
    flavour=win64 wine=$WINE64 arch=win64
    echo "pictures: this machine cannot run 32-bit programs ($WINE32 does not start):" \
        "the pictures come from the 64-bit build of the same sources" >&2
fi
"$root/scripts/build.sh" host
KELVANE_TARGETS="installer_image kelvane-pictures" "$root/scripts/build.sh" $flavour
installer=$dist_root/$flavour/Kelvane.exe
driver=$build_root/$flavour/docs/kelvane-pictures.exe
for file in "$installer" "$driver"; do
    [ -f "$file" ] || { echo "pictures: $file was not built" >&2; exit 1; }
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-pictures.XXXXXX")
cleanup() {
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix "$WINESERVER" -w >/dev/null 2>&1 || true
    wine_stop_private_display
    wine_remove_prefix "$prefix"
}
trap cleanup EXIT
wine_ensure_display
export WINEPREFIX=$prefix WINEARCH=$arch

echo "== a fresh $arch prefix"
"$wine" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w
# Wine here loads only the fonts in the prefix's own font folder: beside the
# windows' own font, the title bar's font and the glyphs of its buttons
# (Marlett) come from fonts-wine.
wine_install_fonts "$prefix" marlett.ttf tahoma.ttf tahomabd.ttf

echo "== the windows, in Wine's virtual desktop"
shots=$prefix/drive_c/pictures
mkdir -p "$shots"
winpath() { printf 'Z:%s' "${1//\//\\}"; }
set +e
"$wine" explorer /desktop=Kelvane,800x600 "$(winpath "$driver")" 'C:\pictures' "$(winpath "$installer")" \
    </dev/null >"$prefix/wine.log" 2>&1
timeout 180 "$WINESERVER" -w
set -e
if [ ! -f "$shots/done" ]; then
    cat "$prefix/wine.log" >&2
    echo "pictures: the driver did not take all four pictures" >&2
    exit 1
fi

mkdir -p "$out"
for name in kelvane-welcome kelvane-finished morrant-question morrant-closing; do
    # No time stamps in the files, so unchanged windows give unchanged pictures.
    convert "$shots/$name.bmp" -strip -define png:exclude-chunks=date,time "$out/$name.png"
    echo "$out/$name.png"
done
