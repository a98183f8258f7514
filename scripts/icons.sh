#!/usr/bin/env bash
# Draws the programs' icons: a database cylinder, with a green badge holding a
# down-arrow for Kelvane and a red one holding a cross for Morrant. Each is
# drawn once at 192 pixels and reduced to 48, 32 and 16 pixels, written as one
# .ico file of PNG images (read by Windows Vista and later) beside the
# program's resource script. The .ico files are committed;
# run this again only to change the drawing (needs ImageMagick's convert).
#   scripts/icons.sh [OUTDIR]      (default: installer/ and uninstaller/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out_kelvane=${1:-$root/installer}
out_morrant=${1:-$root/uninstaller}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cylinder: body, its lower and upper rims, two bands, the lit top.
cylinder=(
    -fill '#2a64a8' -stroke '#143a66' -strokewidth 6
    -draw 'ellipse 84,150 60,20 0,180' -draw 'rectangle 24,44 144,150'
    -stroke none -draw 'rectangle 27,44 141,150'
    -stroke '#143a66' -draw 'line 24,44 24,150' -draw 'line 144,44 144,150'
    -fill none -strokewidth 5 -draw 'ellipse 84,80 60,20 0,180' -draw 'ellipse 84,115 60,20 0,180'
    -fill '#8fbbe8' -strokewidth 6 -draw 'ellipse 84,44 60,20 0,360'
)
# The badge at the lower right, white-rimmed.
badge() { printf '%s\n' -fill "$1" -stroke white -strokewidth 10 -draw 'circle 138,138 138,186'; }

# draw NAME BADGE_COLOUR SYMBOL...: the 192-pixel drawing, then the icon.
draw() {
    local name=$1 colour=$2
    shift 2
    mapfile -t badge_args < <(badge "$colour")
    convert -size 192x192 xc:none "${cylinder[@]}" "${badge_args[@]}" "$@" \
        -define png:exclude-chunks=date,time "$work/$name.png"
    for size in 48 32 16; do
        convert "$work/$name.png" -filter Triangle -resize ${size}x${size} -define png:exclude-chunks=date,time \
            "$work/$name-$size.png"
    done
    convert "$work/$name-16.png" "$work/$name-32.png" "$work/$name-48.png" "$work/$name.ico"
    # Each image as PNG, a third of the bitmaps' size (Kelvane's image has a fixed slot).
    python3 "$root/scripts/ico-png.py" "$work/$name.ico"
}

# Kelvane: a down-arrow, shaft and head.
draw Kelvane '#2f9a41' -fill white -stroke none \
    -draw 'rectangle 127,104 149,140' -draw 'polygon 110,136 166,136 138,172'
# Morrant: a cross of two bars.
draw Morrant '#c8362b' -stroke white -strokewidth 16 -draw 'line 118,118 158,158' -draw 'line 158,118 118,158'

cp "$work/Kelvane.ico" "$out_kelvane/Kelvane.ico"
cp "$work/Morrant.ico" "$out_morrant/Morrant.ico"
[ -z "${KELVANE_ICON_PREVIEW:-}" ] || cp "$work"/*.png "$KELVANE_ICON_PREVIEW/"
