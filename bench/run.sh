#!/usr/bin/env bash
# The benchmarks: extraction (native), installation against NSIS installers
# (the fastest form and a typical one) and a Windows Installer package of the
# same payload, removal against their uninstallers, and tree removal (under
# Wine). Every comparison is measured
# side by side in the same run: several rounds, the commands alternating within
# each, medians over all runs.
#   bench/run.sh [extraction] [installation] [removal] [tree]     (none named: all)
#   (KELVANE_BENCH_ROUNDS, default 2; KELVANE_BENCH_RUNS, runs per round, default 5)
# Where 32-bit programs run, it times the shipped programs (dist/win32) and
# 32-bit peers; elsewhere the 64-bit twin (dist/win64) and 64-bit peers. Each
# table says which programs it timed.
set -euo pipefail
for part in "$@"; do
    case $part in
    extraction | installation | removal | tree | phases) ;;
    *) echo "bench: unknown part $part (extraction, installation, removal, tree, phases)" >&2; exit 2 ;;
    esac
done
parts=" ${*:-extraction installation removal tree} "
wanted() { [[ $parts == *" $1 "* ]]; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}
rounds=${KELVANE_BENCH_ROUNDS:-2}
runs=${KELVANE_BENCH_RUNS:-5}

"$root/scripts/setup.sh" run bench
source "$root/tests/harness/wine-lib.sh"
if wine_runs_32bit; then
    # The shipped 32-bit programs, as on 64-bit Windows, against 32-bit peers.
    bits=32 flavour=win32 kind=wow64 nsis_stub=x86-unicode msi_arch=x86 objdump=i686-w64-mingw32-objdump
    under="under Wine's 32-bit loader"
    kelvane="the shipped 32-bit program, dist/win32/Kelvane.exe /autoinstall"
    morrant="the shipped 32-bit Morrant.exe (from the payload)"
    msi_text="package by wixl -a x86 (32-bit components; the applet into SystemFolder, SysWOW64)"
else
    echo "bench: this machine cannot run 32-bit programs ($WINE32 does not start):" \
        "timing the 64-bit build of the same sources against 64-bit peers" >&2
    "$root/scripts/setup.sh" twin
    bits=64 flavour=win64 kind=win64 nsis_stub=amd64-unicode msi_arch=x64 objdump=x86_64-w64-mingw32-objdump
    under="under wine64"
    kelvane="the 64-bit twin, dist/win64/Kelvane.exe /autoinstall"
    morrant="the 64-bit twin's Morrant.exe (from its payload)"
    msi_text="package by wixl -a x64 (32-bit components, the applet from a 64-bit one into System64Folder, system32)"
fi
KELVANE_TARGETS="kelvane-payload kelvane-assemble kelvane-extract kelvane-nsis-peer kelvane-msi-peer" \
    "$root/scripts/build.sh" host >/dev/null
KELVANE_TARGETS="installer_image bench-trivial bench-trivial-linked bench-trivial-nsis bench-desktop bench-remove" \
    "$root/scripts/build.sh" $flavour >/dev/null
host=$build_root/host programs=$build_root/$flavour
WINE=$(wine_loader $kind)
template=$programs/wine-template-$kind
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
started=$(date +%s)
echo "benchmarks started $(date -u '+%Y-%m-%d %H:%M:%S UTC') on $(nproc) processors"
echo "machine load before the benchmarks (/proc/loadavg): $(cat /proc/loadavg)"
finished() {
    echo "machine load after the benchmarks (/proc/loadavg): $(cat /proc/loadavg)"
    echo "benchmarks took $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s"
}
# The day the fixed-date NSIS form writes; a check after midnight accepts it too.
built_day=$(date +%Y%m%d)
python3 - "$work/programs.json" <<PROGRAMS
import json, sys
json.dump({"bits": $bits, "loader": "$WINE", "msiexec": "$WINE64",
           "prefix": "64-bit Windows prefix (made by wine64)",
           "kelvane": "$kelvane (4x and 16x assembled from the same build), $under",
           "morrant": "$morrant, $under",
           "day": "$built_day",
           "nsis_fixed": "makensis, Target $nsis_stub, zlib, not solid; the toughest form: no pages, SilentInstall silent, the day written as fixed text (so it does slightly less: it never asks the clock); the installation writes no uninstaller; $under",
           "nsis": "makensis, Target $nsis_stub, zlib, not solid; no pages, SilentInstall silent, the day from one System call (NSIS extracts and loads the plug-in first); the installation writes no uninstaller; $under",
           "nsis_typical": "the same job in a typical form: an instfiles page, FileFunc's GetTime, run with /S; $under",
           "msi": "$msi_text, Wine's 64-bit msiexec /qn"}, open(sys.argv[1], "w"))
PROGRAMS

extract=$host/bench/kelvane-extract
# Debian's 7zip package names its program 7zz; p7zip-full's is 7z.
sevenzip=$(command -v 7z || command -v 7zz)
payload() {  # payload SCALE OUT: the Morrant and engine of the programs timed
    "$host/tools/kelvane-payload" --out "$2" --scale "$1" --config "$root/payload/IDAPI32.CFG" \
        --batch "$root/payload/DelMorrant.bat" --uninstaller "$programs/uninstaller/Morrant.exe" \
        --engine "$programs/engine/engine_idapi32/IDAPI32.DLL"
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

# 2. Installation under Wine: Kelvane.exe /autoinstall (dist/, 4x and 16x
# assembled from the same build), NSIS installers of the same payload (the
# fastest form, which is the peer of the ratios, and a typical one with /S)
# and a Windows Installer package of it (msiexec /i /qn), each in a fresh
# 64-bit-Windows prefix, at 1x, 4x and 16x, beside the native floor at each
# size; 3. removal: Morrant /autouninstall against both NSIS uninstallers and
# msiexec /x.
if wanted installation || wanted removal || wanted phases; then
    ln -s "$template" "$work/template"
    cp "$programs/bench/bench-trivial.exe" "$work/trivial.exe"
    cp "$programs/bench/bench-desktop.exe" "$work/desktop.exe"
    cp "$programs/bench/bench-trivial-linked.exe" "$work/trivial-linked.exe"
    cp "$programs/bench/bench-trivial-nsis.exe" "$work/trivial-nsis.exe"
    # Each start-up floor must link what its program links, no more, no less.
    imports() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}' | sort; }
    same_imports() {  # same_imports PROGRAM FLOOR
        [ "$(imports "$1")" = "$(imports "$2")" ] && return
        echo "bench: $(basename "$2") does not import the libraries $(basename "$1") imports:" >&2
        diff <(imports "$1") <(imports "$2") >&2
        exit 1
    }
    same_imports "$programs/installer/Kelvane.exe" "$work/trivial-linked.exe"
    same_imports "$programs/uninstaller/Morrant.exe" "$work/trivial-linked.exe"
    cp "$dist_root/$flavour/Kelvane.exe" "$work/Kelvane-1.exe"
    scales="1 4 16"
    wanted installation || scales=1
    wanted phases && ! wanted installation && scales="1 16"
    for scale in $scales; do
        [ -f "$work/files-$scale.zip" ] || payload "$scale" "$work/files-$scale.zip"
        if [ "$scale" != 1 ]; then
            "$host/tools/kelvane-assemble" --program "$programs/installer/Kelvane.exe" \
                --library "$programs/unzdll/unzdll/unzdll.dll" --archive "$work/files-$scale.zip" \
                --out "$work/Kelvane-$scale.exe"
        fi
        unzip -q "$work/files-$scale.zip" -d "$work/stage-$scale"
        for form in fixed fastest typical; do
            "$host/bench/kelvane-nsis-peer" --files "$work/stage-$scale" --out "$work/peer-$form-$scale.exe" \
                --script "$work/peer-$form-$scale.nsi" --expect "$work/expect-$form-$scale.json" --bits $bits \
                --form $form --date "$built_day"
            makensis -V1 "$work/peer-$form-$scale.nsi" >/dev/null
        done
        # The forms do one job: one expectation.
        for form in fixed typical; do
            cmp -s "$work/expect-fastest-$scale.json" "$work/expect-$form-$scale.json" ||
                { echo "bench: the NSIS forms expect different results" >&2; exit 1; }
        done
        mv "$work/expect-fastest-$scale.json" "$work/expect-$scale.json"
        "$host/bench/kelvane-msi-peer" --files "$work/stage-$scale" --out "$work/peer-$scale.wxs" --bits $bits
        wixl -a $msi_arch -o "$work/peer-$scale.msi" "$work/peer-$scale.wxs" 2>"$work/wixl.txt" ||
            { cat "$work/wixl.txt" >&2; exit 1; }
    done
    # The same NSIS installers with an uninstaller, for the removal.
    for form in fastest typical; do
        "$host/bench/kelvane-nsis-peer" --files "$work/stage-1" --out "$work/peer-remove-$form.exe" \
            --script "$work/peer-remove-$form.nsi" --expect "$work/expect-remove.json" --bits $bits \
            --uninstaller bde-nsis-uninstall.exe --form $form
        makensis -V1 "$work/peer-remove-$form.nsi" >/dev/null
    done
    # The NSIS peers' uninstaller is their stub, as the installer is.
    same_imports "$work/peer-remove-fastest.exe" "$work/trivial-nsis.exe"
    # The 1x image is the delivered one; its payload is the one measured here.
    cmp -s "$work/files-1.zip" <(tail -c "$(stat -c %s "$work/files-1.zip")" "$work/Kelvane-1.exe") ||
        { echo "bench: dist/$flavour/Kelvane.exe does not carry this build's payload" >&2; exit 1; }
fi
if wanted installation; then
    python3 "$root/bench/install.py" install "$work" "$rounds" "$runs"
    python3 "$root/bench/install.py" phases "$work" "$rounds"
fi
if wanted removal; then
    python3 "$root/bench/install.py" remove "$work" "$rounds" "$runs"
    python3 "$root/bench/install.py" remove-phases "$work" "$rounds"
fi
if wanted phases; then
    wanted installation || python3 "$root/bench/install.py" phases "$work" "$runs"
    wanted removal || python3 "$root/bench/install.py" remove-phases "$work" "$runs"
fi

# 4. Tree removal: DeleteDirectoryTree against cmd's rd /s /q, 10,000 files in 100 folders.
wanted tree || { finished; exit 0; }
"$root/bench/fresh-prefix.sh" "$template" "$prefix" "$WINE" "$programs/bench/bench-desktop.exe"
tree=$prefix/drive_c/tree
for round in $(seq 1 "$rounds"); do
    hyperfine -N --style none --runs 3 --export-json "$work/remove-$round.json" \
        --prepare "python3 $root/bench/make-tree.py $tree 100 100" \
        -n "DeleteDirectoryTree" "env WINEPREFIX=$prefix $WINE $programs/bench/bench-remove.exe C:\\tree" \
        -n "cmd /c rd /s /q" "env WINEPREFIX=$prefix $WINE cmd /c rd /s /q C:\\tree" >/dev/null
done
[ ! -e "$tree" ] || { echo "bench: the tree was not removed" >&2; exit 1; }
python3 "$root/bench/summarise.py" "Tree removal under Wine (10,000 files in 100 folders; $flavour, $under)" "$work"/remove-*.json \
    --ratio "DeleteDirectoryTree" "cmd /c rd /s /q"
finished
