#!/usr/bin/env bash
# The benchmarks: extraction (native), installation against an NSIS installer
# of the same payload, removal against that installer's NSIS uninstaller, and
# tree removal (under Wine). Every comparison is measured side by side in the
# same run: several rounds, the commands alternating within each, medians over
# all runs.
#   bench/run.sh [extraction] [installation] [removal] [tree]     (none named: all)
#   (KELVANE_BENCH_ROUNDS, default 3; KELVANE_BENCH_RUNS, runs per round, default 8)
set -euo pipefail
for part in "$@"; do
    case $part in
    extraction | installation | removal | tree) ;;
    *) echo "bench: unknown part $part (extraction, installation, removal, tree)" >&2; exit 2 ;;
    esac
done
parts=" ${*:-extraction installation removal tree} "
wanted() { [[ $parts == *" $1 "* ]]; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}
rounds=${KELVANE_BENCH_ROUNDS:-3}
runs=${KELVANE_BENCH_RUNS:-8}

"$root/scripts/setup.sh"
KELVANE_TARGETS="kelvane-payload kelvane-assemble kelvane-extract kelvane-nsis-peer" \
    "$root/scripts/build.sh" host >/dev/null
KELVANE_TARGETS="installer_image bench-trivial bench-remove" "$root/scripts/build.sh" win32 >/dev/null
source "$root/tests/harness/wine-lib.sh"

# The shipped 32-bit programs, as on 64-bit Windows.
host=$build_root/host win32=$build_root/win32 kind=wow64
WINE=$(wine_loader $kind)
template=$win32/wine-template-$kind
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")
prefix=$work/prefix
cleanup() {
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
    wine_stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT
# The template first: preparing it ends a private display started before it.
wine_prepare_template "$template" $kind
wine_ensure_display
echo "machine load before the benchmarks:$(uptime | sed 's/.*load average//')"

extract=$host/bench/kelvane-extract
# Debian's 7zip package names its program 7zz; p7zip-full's is 7z.
sevenzip=$(command -v 7z || command -v 7zz)
payload() {  # payload SCALE OUT: the shipped 32-bit Morrant and engine
    "$host/tools/kelvane-payload" --out "$2" --scale "$1" --config "$root/payload/IDAPI32.CFG" \
        --batch "$root/payload/DelMorrant.bat" --uninstaller "$win32/uninstaller/Morrant.exe" \
        --engine "$win32/engine/engine_idapi32/IDAPI32.DLL"
}
megabytes() {  # uncompressed size of an archive, in MB
    unzip -l "$1" | tail -n 1 | awk '{printf "%.1f", $1 / 1048576}'
}

# 1. Extraction: the zip core against Info-ZIP's unzip, 7-Zip and the in-memory floor.
wanted extraction && for scale in 1 16; do
    payload "$scale" "$work/files-$scale.zip"
    for round in $(seq 1 "$rounds"); do
        hyperfine -N --style none --warmup 1 --runs 5 --export-json "$work/extract-$scale-$round.json" \
            --prepare "sh -c 'rm -rf $work/out && mkdir $work/out'" \
            -n "zip core into files" "$extract $work/files-$scale.zip $work/out" \
            -n "unzip -o -qq" "unzip -o -qq $work/files-$scale.zip -d $work/out" \
            -n "7z x" "$sevenzip x -y -bso0 -bsp0 -o$work/out $work/files-$scale.zip" \
            -n "inflate into memory (floor)" "$extract --memory $work/files-$scale.zip" >/dev/null
    done
    python3 "$root/bench/summarise.py" "Extraction, payload ${scale}x ($(megabytes "$work/files-$scale.zip") MB), native" \
        "$work"/extract-$scale-*.json --ratio-fastest "zip core into files" "unzip -o -qq" "7z x" \
        --ratio "zip core into files" "inflate into memory (floor)"
done

# 2. Installation under Wine: the shipped win32 Kelvane.exe (/autoinstall) and an
# NSIS installer of the same payload (/S, zlib, not solid, 32-bit stub), both
# under Wine's 32-bit loader in fresh 64-bit-Windows prefixes, at 1x, 4x, 16x.
ln -s "$template" "$work/template"
cp "$win32/bench/bench-trivial.exe" "$work/trivial.exe"
cp "$dist_root/win32/Kelvane.exe" "$work/Kelvane-1.exe"
scales="1 4 16"
wanted installation || scales=1
for scale in $scales; do
    [ -f "$work/files-$scale.zip" ] || payload "$scale" "$work/files-$scale.zip"
    if [ "$scale" != 1 ]; then
        "$host/tools/kelvane-assemble" --program "$win32/installer/Kelvane.exe" \
            --library "$win32/unzdll/unzdll/unzdll.dll" --archive "$work/files-$scale.zip" --out "$work/Kelvane-$scale.exe"
    fi
    unzip -q "$work/files-$scale.zip" -d "$work/stage-$scale"
    "$host/bench/kelvane-nsis-peer" --files "$work/stage-$scale" --out "$work/peer-$scale.exe" \
        --script "$work/peer-$scale.nsi" --expect "$work/expect-$scale.json"
    makensis -V1 "$work/peer-$scale.nsi" >/dev/null
done
# The same installer with an NSIS uninstaller, for the removal.
"$host/bench/kelvane-nsis-peer" --files "$work/stage-1" --out "$work/peer-remove.exe" \
    --script "$work/peer-remove.nsi" --expect "$work/expect-remove.json" --uninstaller bde-nsis-uninstall.exe
makensis -V1 "$work/peer-remove.nsi" >/dev/null
# The 1x image is the shipped one; its payload is the one measured here.
cmp -s "$work/files-1.zip" <(tail -c +640513 "$work/Kelvane-1.exe") ||
    { echo "bench: dist/win32/Kelvane.exe does not carry this build's payload" >&2; exit 1; }

wanted installation && python3 "$root/bench/install.py" measure "$work" "$rounds" "$runs"
wanted installation && python3 "$root/bench/summarise.py" \
    "Installation under Wine (win32, 32-bit loader, fresh 64-bit prefix each run; checked after each run)" \
    "$work"/install-*.json \
    --ratio "Kelvane /autoinstall 1x" "NSIS /S 1x" --ratio "Kelvane /autoinstall 4x" "NSIS /S 4x" \
    --ratio "Kelvane /autoinstall 16x" "NSIS /S 16x" \
    --ratio "Kelvane /autoinstall 1x" "floor 1x: start + copy + unzip" \
    --per-mb "Kelvane /autoinstall 1x=$(megabytes "$work/files-1.zip")" \
    --per-mb "Kelvane /autoinstall 4x=$(megabytes "$work/files-4.zip")" \
    --per-mb "Kelvane /autoinstall 16x=$(megabytes "$work/files-16.zip")"
wanted installation && python3 "$root/bench/install.py" memory "$work"
wanted installation && python3 "$root/bench/install.py" phases "$work" "$rounds"

# 3. Removal under Wine: Morrant /autouninstall against the NSIS uninstaller
# (/S, run in place so that its process lasts as long as its work), each from a
# fresh copy of the same installation; checked after each run.
if wanted removal; then
    python3 "$root/bench/install.py" remove "$work" "$rounds" "$runs"
    python3 "$root/bench/summarise.py" \
        "Removal under Wine (win32, 32-bit loader, fresh copy of one installation each run; checked after each run)" \
        "$work"/uninstall-*.json --ratio "Morrant /autouninstall" "NSIS uninstaller /S"
fi

# 4. Tree removal: DeleteDirectoryTree against cmd's rd /s /q, 10,000 files in 100 folders.
wanted tree || { echo "machine load after the benchmarks:$(uptime | sed 's/.*load average//')"; exit 0; }
"$root/bench/fresh-prefix.sh" "$template" "$prefix" "$WINE" "$win32/bench/bench-trivial.exe"
tree=$prefix/drive_c/tree
for round in $(seq 1 "$rounds"); do
    hyperfine -N --style none --runs 3 --export-json "$work/remove-$round.json" \
        --prepare "python3 $root/bench/make-tree.py $tree 100 100" \
        -n "DeleteDirectoryTree" "env WINEPREFIX=$prefix $WINE $win32/bench/bench-remove.exe C:\\tree" \
        -n "cmd /c rd /s /q" "env WINEPREFIX=$prefix $WINE cmd /c rd /s /q C:\\tree" >/dev/null
done
[ ! -e "$tree" ] || { echo "bench: the tree was not removed" >&2; exit 1; }
python3 "$root/bench/summarise.py" "Tree removal under Wine (10,000 files in 100 folders)" "$work"/remove-*.json \
    --ratio "DeleteDirectoryTree" "cmd /c rd /s /q"
echo "machine load after the benchmarks:$(uptime | sed 's/.*load average//')"
