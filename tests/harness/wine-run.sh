#!/usr/bin/env bash
# Runs one Windows program in a fresh, isolated Wine prefix of one kind.
#
#   KELVANE_WINE_KIND=win32|wow64|win64 wine-run.sh --templates DIR -- PROGRAM.exe [ARGS...]
#
# The kind (see wine-lib.sh) picks the prefix and the loader; CTest sets it per
# test. The template prefix DIR/wine-template-KIND is prepared once per build
# tree (wineboot, no window manager decorations) and kept. Each run gets a
# clone of it: hard links for the bulk, real copies of the registry files,
# which Wine rewrites in place, and an X display of its own. The
# clone's wineserver is started persistent and detached from our output, so that
# CTest does not wait for its linger, and is killed at the end; the clone is
# removed unless KELVANE_KEEP_PREFIX=1.
#
# Environment: KELVANE_WINEDEBUG (Wine's debug channels, default: all off),
# KELVANE_TEST_DISPLAY (an X display to use instead of a private Xvfb),
# KELVANE_PREFIX_ROOT (where clones live, default: $TMPDIR or /tmp).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
templates=""
while [ $# -gt 0 ]; do
    case "$1" in
    --templates) templates=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ -n "$templates" ] || { echo "wine-run: --templates DIR is required" >&2; exit 2; }
[ $# -ge 1 ] || { echo "wine-run: no program given" >&2; exit 2; }
kind=${KELVANE_WINE_KIND:-}
[ -n "$kind" ] || { echo "wine-run: KELVANE_WINE_KIND is not set (win32, wow64, win64)" >&2; exit 2; }

source "$here/wine-lib.sh"

loader=$(wine_loader "$kind") || exit 2
template=$templates/wine-template-$kind
wine_prepare_template "$template" "$kind" || exit 2
prefix=$(wine_clone_prefix "$template") || exit 2

small_disk=$prefix/drive_c/Klein
cleanup() {
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1
    WINEPREFIX=$prefix "$WINESERVER" -w >/dev/null 2>&1
    mountpoint -q "$small_disk" 2>/dev/null && umount "$small_disk"
    wine_stop_private_display
    if [ "${KELVANE_KEEP_PREFIX:-0}" = 1 ]; then
        echo "wine-run: prefix kept at $prefix" >&2
    else
        rm -rf "$prefix"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of the test's own: tests that run side by side on one display take
# the input focus from each other's windows. KELVANE_TEST_DISPLAY=:N shows them
# on an existing display instead.
if [ -n "${KELVANE_TEST_DISPLAY:-}" ]; then
    export DISPLAY=$KELVANE_TEST_DISPLAY
else
    unset DISPLAY
fi
wine_ensure_display || exit 2
export WINEPREFIX=$prefix
# A persistent server that does not hold our stdout/stderr open.
"$WINESERVER" -p </dev/null >/dev/null 2>&1

# A test that asks for it (KELVANE_SMALL_DISK=SIZE) gets a file system of that
# size as C:\Klein, for running out of disk space; if the machine refuses, the
# test is told why.
if [ -n "${KELVANE_SMALL_DISK:-}" ]; then
    mkdir -p "$small_disk"
    if refusal=$(mount -t tmpfs -o "size=$KELVANE_SMALL_DISK" tmpfs "$small_disk" 2>&1); then
        export KELVANE_SMALL_DISK_PATH='C:\Klein'
    else
        export KELVANE_SMALL_DISK_REFUSED="mount -t tmpfs: ${refusal:-refused}"
    fi
fi

# Tests find their way around the prefix through these (Wine passes the
# environment on to the Windows program).
export KELVANE_WINEPREFIX=$prefix

"$loader" "$@"
rc=$?
exit $rc
