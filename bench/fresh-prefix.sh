#!/usr/bin/env bash
# Makes PREFIX a fresh clone of TEMPLATE with a warm wineserver, services and
# desktop (DESKTOP_EXE is bench-desktop.exe, which brings the desktop up).
#   fresh-prefix.sh TEMPLATE PREFIX LOADER DESKTOP_EXE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../tests/harness/wine-lib.sh"
template=$1 prefix=$2 loader=$3 desktop=$4
if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix "$WINESERVER" -w >/dev/null 2>&1 || true
    wine_remove_prefix "$prefix"
fi
mkdir -p "$prefix"
cp -al "$template/." "$prefix/"
for reg in system.reg user.reg userdef.reg; do
    cp --remove-destination "$template/$reg" "$prefix/$reg"
done
export WINEPREFIX=$prefix
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$loader" "$desktop" </dev/null >/dev/null 2>&1 || { echo "bench: no desktop in $prefix" >&2; exit 1; }
