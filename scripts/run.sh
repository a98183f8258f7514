#!/usr/bin/env bash
# The main job: set up, build everything, then run the real Kelvane (the win64
# twin; the 32-bit deliverable is in dist/win32) in a fresh Wine prefix and
# show what it did. With a DISPLAY the installer opens its window; without one
# it runs unattended ("/autoinstall").
#
# The prefix stays in build/demo-prefix afterwards, so that Morrant can undo
# the installation there (the command is printed at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}

"$root/scripts/setup.sh"
"$root/scripts/build.sh"

source "$root/tests/harness/wine-lib.sh"
installer="$dist_root/win64/Kelvane.exe"
[ -f "$installer" ] || { echo "run: $installer was not built" >&2; exit 1; }

wine_prepare_template "$build_root/win64/wine-template"
demo=$build_root/demo-prefix
if [ -d "$demo" ]; then
    WINEPREFIX=$demo "$WINESERVER" -k >/dev/null 2>&1 || true
    rm -rf "$demo"
fi
mkdir -p "$demo"
cp -a "$build_root/win64/wine-template/." "$demo/"
rm -f "$demo/.kelvane-ready"
export WINEPREFIX=$demo

if [ -n "${DISPLAY:-}" ]; then
    mode="interactive (window on $DISPLAY)"
    args=()
else
    mode="unattended (/autoinstall, no display)"
    args=(/autoinstall)
    wine_ensure_display  # Wine itself still wants an X server
fi

echo
echo "== Kelvane: $mode, prefix $demo"
set +e
"$WINE64" "$installer" "${args[@]}" </dev/null >/dev/null 2>&1
code=$?
set -e
"$WINESERVER" -w

drive_c=$demo/drive_c
install_dir="$drive_c/Program Files/Gemeinsame Dateien/Borland Shared/BDE"
if [ ${#args[@]} -gt 0 ]; then
    [ $code -eq 0 ] && verdict="installation succeeded" || verdict="installation FAILED"
else
    verdict="shown in the installer's window"
fi
echo "verdict:   $verdict (exit code $code)"

echo
echo "== Files placed"
if [ -d "$install_dir" ]; then
    echo "C:\\Program Files\\Gemeinsame Dateien\\Borland Shared\\BDE\\:"
    (cd "$install_dir" && ls -l | tail -n +2 | awk '{printf "    %10s  %s\n", $5, $9}')
else
    echo "install directory missing"
fi
for f in windows/system32/BDEADMIN.cpl windows/Morrant.exe windows/delmorrant.bat; do
    if [ -f "$drive_c/$f" ]; then
        printf '    %10s  C:\\%s\n' "$(stat -c %s "$drive_c/$f")" "${f//\//\\}"
    else
        printf '    %10s  C:\\%s\n' "missing" "${f//\//\\}"
    fi
done

echo
echo "== Registry values written"
for key in 'HKLM\Software\Borland\Database Engine' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Borland Database Engine'; do
    "$WINE64" reg query "$key" /s </dev/null 2>/dev/null | tr -d '\r' | sed '/^$/d; s/^/    /' ||
        echo "    $key: missing"
done
"$WINESERVER" -w
wine_stop_private_display

echo
echo "== To undo it, run Morrant in the same prefix (needs a display, e.g. under xvfb-run):"
echo "    WINEPREFIX=$demo $WINE64 'C:\\windows\\Morrant.exe'"
echo "Deliverables: $dist_root/win32 (32-bit), twin for the tests: $dist_root/win64"
