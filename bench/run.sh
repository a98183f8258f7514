#!/usr/bin/env bash
# The benchmarks: extraction (native), installation and tree removal (under
# Wine). Every comparison is measured side by side in the same run: several
# rounds, the commands alternating within each, medians over all runs.
#   bench/run.sh             (KELVANE_BENCH_ROUNDS, default 3)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
rounds=${KELVANE_BENCH_ROUNDS:-3}

"$root/scripts/setup.sh"
KELVANE_TARGETS="kelvane-payload kelvane-assemble kelvane-extract" "$root/scripts/build.sh" host >/dev/null
KELVANE_TARGETS="installer_image bench-trivial bench-remove" "$root/scripts/build.sh" win32 >/dev/null
source "$root/tests/harness/wine-lib.sh"

# The shipped 32-bit programs, as on 64-bit Windows.
host=$build_root/host win=$build_root/win32 kind=wow64
WINE=$(wine_loader $kind)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-bench.XXXXXX")
prefix=$work/prefix
cleanup() {
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
    wine_stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT
wine_ensure_display

extract=$host/bench/kelvane-extract
trivial=$win/bench/bench-trivial.exe
payload() {  # payload SCALE OUT
    "$host/tools/kelvane-payload" --out "$2" --scale "$1" --config "$root/payload/IDAPI32.CFG" \
        --batch "$root/payload/DelMorrant.bat" --uninstaller "$win/uninstaller/Morrant.exe" \
        --engine "$win/engine/engine_idapi32/IDAPI32.DLL"
}
megabytes() {  # uncompressed size of an archive, in MB
    unzip -l "$1" | tail -n 1 | awk '{printf "%.1f", $1 / 1048576}'
}

# 1. Extraction: the zip core against Info-ZIP's unzip and the in-memory floor.
for scale in 1 16; do
    payload "$scale" "$work/files-$scale.zip"
    for round in $(seq 1 "$rounds"); do
        hyperfine -N --style none --warmup 1 --runs 5 --export-json "$work/extract-$scale-$round.json" \
            --prepare "sh -c 'rm -rf $work/out && mkdir $work/out'" \
            -n "zip core into files" "$extract $work/files-$scale.zip $work/out" \
            -n "unzip -o -qq" "unzip -o -qq $work/files-$scale.zip -d $work/out" \
            -n "inflate into memory (floor)" "$extract --memory $work/files-$scale.zip" >/dev/null
    done
    python3 "$root/bench/summarise.py" "Extraction, payload ${scale}x ($(megabytes "$work/files-$scale.zip") MB), native" \
        "$work"/extract-$scale-*.json --ratio "zip core into files" "unzip -o -qq" \
        --ratio "zip core into files" "inflate into memory (floor)"
done

# 2. Installation under Wine, payload 1x, 4x, 16x, fresh warm prefix each run.
wine_prepare_template "$win/wine-template-$kind" $kind
for scale in 1 4 16; do
    [ -f "$work/files-$scale.zip" ] || payload "$scale" "$work/files-$scale.zip"
    "$host/tools/kelvane-assemble" --program "$win/installer/Kelvane.exe" --library "$win/unzdll/unzdll/unzdll.dll" \
        --archive "$work/files-$scale.zip" --out "$work/Kelvane-$scale.exe"
done
fresh="$root/bench/fresh-prefix.sh $win/wine-template-$kind $prefix $WINE $trivial"
for round in $(seq 1 "$rounds"); do
    hyperfine -N --style none --runs 2 --export-json "$work/install-$round.json" --prepare "$fresh" \
        -n "Kelvane /autoinstall 1x" "env WINEPREFIX=$prefix $WINE $work/Kelvane-1.exe /autoinstall" \
        -n "Kelvane /autoinstall 4x" "env WINEPREFIX=$prefix $WINE $work/Kelvane-4.exe /autoinstall" \
        -n "Kelvane /autoinstall 16x" "env WINEPREFIX=$prefix $WINE $work/Kelvane-16.exe /autoinstall" \
        -n "floor 1x: start + copy + unzip" \
        "sh -c 'WINEPREFIX=$prefix $WINE $trivial && cp $work/Kelvane-1.exe $prefix/drive_c/copy.exe && unzip -o -qq $work/files-1.zip -d $prefix/drive_c/floor'" \
        -n "trivial program start" "env WINEPREFIX=$prefix $WINE $trivial" >/dev/null
done
python3 "$root/bench/summarise.py" "Installation under Wine (win32 Kelvane.exe /autoinstall, 64-bit Windows prefix)" "$work"/install-*.json \
    --ratio "Kelvane /autoinstall 1x" "floor 1x: start + copy + unzip" \
    --per-mb "Kelvane /autoinstall 1x=$(megabytes "$work/files-1.zip")" \
    --per-mb "Kelvane /autoinstall 4x=$(megabytes "$work/files-4.zip")" \
    --per-mb "Kelvane /autoinstall 16x=$(megabytes "$work/files-16.zip")"

echo "  peak memory of the installer process (maximum resident set, /usr/bin/time -v):"
for scale in 1 4 16; do
    $fresh
    kb=$(WINEPREFIX=$prefix /usr/bin/time -f %M "$WINE" "$work/Kelvane-$scale.exe" /autoinstall 2>&1 >/dev/null | tail -n 1)
    awk -v s="$scale" -v kb="$kb" 'BEGIN { printf "    %3sx: %6.1f MB\n", s, kb / 1024 }'
done

# 3. Tree removal: DeleteDirectoryTree against cmd's rd /s /q, 10,000 files in 100 folders.
$fresh
tree=$prefix/drive_c/tree
for round in $(seq 1 "$rounds"); do
    hyperfine -N --style none --runs 3 --export-json "$work/remove-$round.json" \
        --prepare "python3 $root/bench/make-tree.py $tree 100 100" \
        -n "DeleteDirectoryTree" "env WINEPREFIX=$prefix $WINE $win/bench/bench-remove.exe C:\\tree" \
        -n "cmd /c rd /s /q" "env WINEPREFIX=$prefix $WINE cmd /c rd /s /q C:\\tree" >/dev/null
done
[ ! -e "$tree" ] || { echo "bench: the tree was not removed" >&2; exit 1; }
python3 "$root/bench/summarise.py" "Tree removal under Wine (10,000 files in 100 folders)" "$work"/remove-*.json \
    --ratio "DeleteDirectoryTree" "cmd /c rd /s /q"
