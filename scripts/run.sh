#!/usr/bin/env bash
# The main job: install what is missing, build the deliverables, then run the
# shipped Kelvane.exe (dist/win32, 32-bit) in a fresh Wine prefix and show what
# it did. With a DISPLAY the installer opens its window; without one it runs
# unattended ("/autoinstall").
#
#   scripts/run.sh                 on 64-bit Windows (the 32-bit program as users run it there)
#   scripts/run.sh --kind win32    on 32-bit Windows
#
# It builds only what it runs: the host tools that assemble the installer and
# the win32 deliverables, no tests (scripts/test.sh builds those). On a machine
# that cannot run 32-bit programs it says so and runs the 64-bit build of the
# same sources (dist/win64) on 64-bit Windows instead.
#
# The prefix stays in build/demo-prefix afterwards, so that Morrant can undo
# the installation there (the command is printed at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}

kind=wow64 kind_asked=""
while [ $# -gt 0 ]; do
    case "$1" in
    --kind) kind=${2:-} kind_asked=$kind; shift 2 || shift ;;
    --kind=*) kind=${1#--kind=} kind_asked=$kind; shift ;;
    *) echo "run: unknown argument '$1' (use --kind wow64|win32)" >&2; exit 2 ;;
    esac
done
case "$kind" in
wow64 | win32) ;;
*) echo "run: unknown kind '$kind' (wow64 or win32)" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh" run
source "$root/tests/harness/wine-lib.sh"
flavour=win32
if ! wine_runs_32bit; then
    [ -z "$kind_asked" ] ||
        { echo "run: this machine cannot run 32-bit programs ($WINE32 does not start): no kind $kind here" >&2; exit 1; }
    echo "run: this machine cannot run 32-bit programs ($WINE32 does not start):" \
        "running the 64-bit build of the same sources instead" >&2
    "$root/scripts/setup.sh" twin
    flavour=win64 kind=win64
fi
case "$kind" in
wow64) windows="64-bit Windows (prefix made by wine64, the installer as a 32-bit program)" ;;
win32) windows="32-bit Windows (prefix made with WINEARCH=win32)" ;;
win64) windows="64-bit Windows (prefix made by wine64, the 64-bit build of the installer)" ;;
esac
KELVANE_BUILD_TESTS=OFF "$root/scripts/build.sh" host $flavour

loader=$(wine_loader "$kind")
installer="$dist_root/$flavour/Kelvane.exe"
[ -f "$installer" ] || { echo "run: $installer was not built" >&2; exit 1; }

template=$build_root/$flavour/wine-template-$kind
wine_prepare_template "$template" "$kind"
demo=$build_root/demo-prefix
if [ -d "$demo" ]; then
    WINEPREFIX=$demo "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX=$demo "$WINESERVER" -w >/dev/null 2>&1 || true
    wine_remove_prefix "$demo"
fi
# A clone as the tests make it: hard links for the bulk, real copies of the
# registry files, which Wine rewrites in place.
mkdir -p "$demo"
cp -al "$template/." "$demo/"
wine_unshare_registry "$template" "$demo"
export WINEPREFIX=$demo

if [ -n "${DISPLAY:-}" ]; then
    mode="interactive (window on $DISPLAY)"
    args=() unattended=""
else
    mode="unattended (/autoinstall, no display)"
    args=(/autoinstall) unattended=yes
    wine_ensure_display  # Wine itself still wants an X server
fi

# The program's own log tells its Windows exit code: Wine hands Linux only its
# low 8 bits (1603 arrives as 67, 3010 as 194, 1618 as 82).
log=$demo/drive_c/windows/temp/kelvane-run.log
rm -f "$log"
args+=('/log=C:\windows\temp\kelvane-run.log')

echo
echo "== Kelvane ($installer): $mode"
echo "windows:   $windows, prefix $demo"
set +e
"$loader" "$installer" "${args[@]}" </dev/null >/dev/null 2>&1
status=$?
set -e
"$WINESERVER" -w
code=$(sed -n 's/^.* exit code \([0-9]*\)\r\{0,1\}$/\1/p' "$log" 2>/dev/null | tail -n 1)
if [ -z "$code" ]; then
    echo "run: the program wrote no exit code to its log; Wine reported $status (the low 8 bits only)" >&2
    code=$status
fi

# Where the program's folders are on this kind of Windows.
drive_c=$demo/drive_c
# On 64-bit Windows the programs land in the 32-bit places, the twin too; only
# the applet goes to the 64-bit twin's own system folder, system32.
case $kind in
wow64) program_files="Program Files (x86)" system_folder=windows/syswow64 ;;
win64) program_files="Program Files (x86)" system_folder=windows/system32 ;;
*) program_files="Program Files" system_folder=windows/system32 ;;
esac
install_dir="$drive_c/$program_files/Gemeinsame Dateien/Borland Shared/BDE"
if [ -n "$unattended" ]; then
    case $code in
    0) verdict="installation succeeded" ;;
    3010) verdict="installation succeeded, a restart of Windows finishes it" ;;
    1618) verdict="not run: another Kelvane or Morrant is running" ;;
    *) verdict="installation FAILED" ;;
    esac
else
    verdict="shown in the installer's window"
fi
echo "verdict:   $verdict (exit code $code)"

echo
echo "== Files placed"
if [ -d "$install_dir" ]; then
    echo "C:\\$program_files\\Gemeinsame Dateien\\Borland Shared\\BDE\\:"
    (cd "$install_dir" && ls -l | tail -n +2 | awk '{printf "    %10s  %s\n", $5, $9}')
else
    echo "install directory missing"
fi
for f in "$system_folder/BDEADMIN.cpl" windows/Morrant.exe windows/delmorrant.bat; do
    if [ -f "$drive_c/$f" ]; then
        printf '    %10s  C:\\%s\n' "$(stat -c %s "$drive_c/$f")" "${f//\//\\}"
    else
        printf '    %10s  C:\\%s\n' "missing" "${f//\//\\}"
    fi
done

echo
echo "== Registry values written$([ "$kind" != win32 ] && echo ' (the 32-bit view: HKLM\Software\Wow6432Node\...)')"
for key in 'HKLM\Software\Borland\Database Engine' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Borland Database Engine'; do
    "$loader" reg query "$key" /s /reg:32 </dev/null 2>/dev/null | tr -d '\r' | sed '/^$/d; s/^/    /' ||
        echo "    $key: missing"
done
"$WINESERVER" -w
wine_stop_private_display

echo
echo "== Its log (C:\\windows\\temp\\kelvane-run.log)"
[ -f "$log" ] && tr -d '\r' <"$log" | sed 's/^/    /' || echo "    none written"

echo
echo "== To undo it, run Morrant in the same prefix (needs a display, e.g. under xvfb-run):"
echo "    WINEPREFIX=$demo $loader 'C:\\windows\\Morrant.exe'"
echo "Deliverables: $dist_root/$flavour"
