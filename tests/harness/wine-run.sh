#!/usr/bin/env bash
# Runs one Windows program in a fresh, isolated Wine prefix of one kind.
#
#   KELVANE_WINE_KIND=win32|wow64|win64 wine-run.sh --templates DIR -- PROGRAM.exe [ARGS...]
#
# The kind (see wine-lib.sh) picks the prefix and the loader; CTest sets it per
# test. The template prefix DIR/wine-template-KIND is prepared once per build
# tree and Wine version (wineboot, no window manager decorations) and kept.
# Each run gets a clone of it: hard links for the bulk, real copies of the
# registry files, which Wine rewrites in place, and an X display of its own.
# The clone's wineserver is started persistent and detached from our output,
# so that CTest does not wait for its linger, and is killed at the end; the
# clone is removed unless KELVANE_KEEP_PREFIX=1.
#
# With KELVANE_SHARED_PREFIX=DIR the program runs in that prefix instead, made
# and ended by --open-shared DIR and --close-shared DIR (CTest fixtures of the
# suites whose tests touch nothing but their own process): its server and its
# display live as long as the prefix.
#
# A run that fails says how the loader ended (exit status or signal) and how
# long it took. A run that ends abnormally without any output at all, before
# the program printed a line, is run once more (in a fresh prefix), and said so
# here and in DIR/wine-silent-ends.log; every other failure stands.
#
# A run has a time of its own: with KELVANE_WINE_DEADLINE=SECONDS (CTest's
# limit for the test less a margin) a program still running then is ended,
# with every program of its prefix, and the run fails saying so; the output
# above shows where the test stopped. Should this script be killed all the
# same (CTest ends a test that outlives its limit so), a watcher started
# beside it ends the clone's server, and with it every Wine process of the
# run, and removes the clone.
#
# Environment: KELVANE_WINEDEBUG (Wine's debug channels, default: errors on,
# fixme notes off), KELVANE_TEST_DISPLAY (an X display to use instead of a
# private Xvfb), KELVANE_PREFIX_ROOT (where clones live, default: $TMPDIR or
# /tmp).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
templates=""
shared_action=""
while [ $# -gt 0 ]; do
    case "$1" in
    --templates) templates=$2; shift 2 ;;
    --open-shared | --close-shared) shared_action=$1 shared_dir=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
[ -n "$templates" ] || { echo "wine-run: --templates DIR is required" >&2; exit 2; }
[ -n "$shared_action" ] || [ $# -ge 1 ] || { echo "wine-run: no program given" >&2; exit 2; }
kind=${KELVANE_WINE_KIND:-}
[ -n "$kind" ] || { echo "wine-run: KELVANE_WINE_KIND is not set (win32, wow64, win64)" >&2; exit 2; }

# Wine's errors stay in the test's output: they say why a program that
# should have run did not. Its fixme notes, many per run, would bury them.
KELVANE_WINEDEBUG=${KELVANE_WINEDEBUG:-fixme-all}
source "$here/wine-lib.sh"

loader=$(wine_loader "$kind") || exit 2
template=$templates/wine-template-$kind
silent_log=$templates/wine-silent-ends.log

# Where a shared prefix keeps the display it was given.
shared_display_file() { echo "$1/.kelvane-display"; }

# Stops a prefix's server, and with it every program still running there.
stop_server() {
    WINEPREFIX=$1 "$WINESERVER" -k >/dev/null 2>&1
    WINEPREFIX=$1 "$WINESERVER" -w >/dev/null 2>&1
}

# Ends a shared prefix: its server with every program still running there,
# its display, its folder.
close_shared() {
    local file xvfb_pid=""
    file=$(shared_display_file "$1")
    [ -f "$file" ] && read -r _ xvfb_pid <"$file"
    [ -d "$1" ] && stop_server "$1"
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
    wine_remove_prefix "$1"
}

case "$shared_action" in
--open-shared)
    # What an interrupted run left behind goes first.
    close_shared "$shared_dir"
    wine_prepare_template "$template" "$kind" || exit 2
    mkdir -p "$shared_dir"
    cp -al "$template/." "$shared_dir/" && wine_unshare_registry "$template" "$shared_dir" || exit 2
    unset DISPLAY
    wine_ensure_display || exit 2
    # For the tests, and for --close-shared, which stops the display.
    echo "$DISPLAY $wine_private_xvfb_pid" >"$(shared_display_file "$shared_dir")"
    export WINEPREFIX=$shared_dir
    WINEPREFIX=$shared_dir "$WINESERVER" -p </dev/null >/dev/null 2>&1
    # The session's own start (wineboot, the services) happens here, once,
    # not in the first test.
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine-run: Wine does not start in $shared_dir" >&2; exit 2; }
    echo "wine-run: shared $kind prefix ready at $shared_dir (display $DISPLAY)"
    exit 0
    ;;
--close-shared)
    close_shared "$shared_dir"
    exit 0
    ;;
esac

prefix=""
small_disk=""
cleanup() {
    [ -n "$prefix" ] || return 0
    if [ -z "${KELVANE_SHARED_PREFIX:-}" ]; then
        rm -f "$(live_mark "$prefix")"
        stop_server "$prefix"
        mountpoint -q "$small_disk/Windows/Temp" 2>/dev/null && umount "$small_disk/Windows/Temp"
        mountpoint -q "$small_disk" 2>/dev/null && umount "$small_disk"
        wine_stop_private_display
        if [ "${KELVANE_KEEP_PREFIX:-0}" = 1 ]; then
            echo "wine-run: prefix kept at $prefix" >&2
        else
            wine_remove_prefix "$prefix"
        fi
    fi
    prefix=""
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# While this file is there, the clone's run has not been cleaned up.
live_mark() { echo "$1/.kelvane-live"; }

# Starts the watcher of a clone: once this script has ended without cleaning
# up, it stops the clone's server (every program still running there ends with
# it) and the run's display, and removes the clone. It is detached, so that
# the end of this script's process tree does not take it along.
start_watcher() {
    local mark
    mark=$(live_mark "$prefix")
    : >"$mark"
    setsid -f bash -c '
        while kill -0 "$1" 2>/dev/null; do sleep 1; done
        [ -e "$3" ] || exit 0
        WINEPREFIX=$2 "$4" -k
        WINEPREFIX=$2 "$4" -w
        [ -z "$5" ] || kill "$5"
        source "$7"
        [ "$6" = 1 ] || wine_remove_prefix "$2"' wine-run-watcher "$$" "$prefix" "$mark" "$WINESERVER" \
        "$wine_private_xvfb_pid" "${KELVANE_KEEP_PREFIX:-0}" "$here/wine-lib.sh" </dev/null >/dev/null 2>&1
}

# Makes the prefix of one run: a fresh clone with its display and server, or
# the shared prefix.
open_prefix() {
    if [ -n "${KELVANE_SHARED_PREFIX:-}" ]; then
        prefix=$KELVANE_SHARED_PREFIX
        local file
        file=$(shared_display_file "$prefix")
        [ -f "$file" ] || { echo "wine-run: the shared prefix $prefix was not opened (its fixture did not run)" >&2; return 1; }
        read -r DISPLAY _ <"$file"
        export DISPLAY
        return 0
    fi
    wine_prepare_template "$template" "$kind" || return 1
    prefix=$(wine_clone_prefix "$template") || return 1
    small_disk=$prefix/drive_c/Klein
    # A display of the run's own: tests that run side by side on one display
    # take the input focus from each other's windows. KELVANE_TEST_DISPLAY=:N
    # shows them on an existing display instead.
    if [ -n "${KELVANE_TEST_DISPLAY:-}" ]; then
        export DISPLAY=$KELVANE_TEST_DISPLAY
    else
        unset DISPLAY
    fi
    wine_ensure_display || return 1
    # A persistent server that does not hold our stdout/stderr open; it is up
    # once the command returns.
    WINEPREFIX=$prefix "$WINESERVER" -p </dev/null >/dev/null 2>&1
    start_watcher

    # A test that asks for it (KELVANE_SMALL_DISK=SIZE) gets a file system of that
    # size as C:\Klein, for running out of disk space; if the machine refuses, the
    # test is told why. With KELVANE_SMALL_DISK_TEMP=SIZE too, another one of that
    # size is mounted inside it as C:\Klein\Windows\Temp: a Windows folder on a
    # volume of its own whose Temp lies on another.
    unset KELVANE_SMALL_DISK_PATH KELVANE_SMALL_DISK_REFUSED
    if [ -n "${KELVANE_SMALL_DISK:-}" ]; then
        mkdir -p "$small_disk"
        if refusal=$(mount -t tmpfs -o "size=$KELVANE_SMALL_DISK" tmpfs "$small_disk" 2>&1); then
            export KELVANE_SMALL_DISK_PATH='C:\Klein'
            if [ -n "${KELVANE_SMALL_DISK_TEMP:-}" ]; then
                mkdir -p "$small_disk/Windows/Temp"
                refusal=$(mount -t tmpfs -o "size=$KELVANE_SMALL_DISK_TEMP" tmpfs "$small_disk/Windows/Temp" 2>&1) ||
                    export KELVANE_SMALL_DISK_REFUSED="mount -t tmpfs inside it: ${refusal:-refused}"
            fi
        else
            export KELVANE_SMALL_DISK_REFUSED="mount -t tmpfs: ${refusal:-refused}"
        fi
    fi
}

# How a status of the loader came about, in words.
describe_status() {
    local status=$1
    if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
        echo "status $status: signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?')), unless the program's exit code was $status"
    else
        echo "exit status $status"
    fi
}

# Ends the loader at the run's deadline, if one is set, and notes that in
# $late_mark; stop_deadline ends the timer of a run that ended in time.
deadline_pid=""
late_mark=""
start_deadline() {
    [ -n "${KELVANE_WINE_DEADLINE:-}" ] || return 0
    late_mark=$(mktemp "${TMPDIR:-/tmp}/kelvane-late.XXXXXX") && rm -f "$late_mark" || return 0
    (
        trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
        sleep "$KELVANE_WINE_DEADLINE" &
        sleeper=$!
        wait "$sleeper" || exit 0
        : >"$late_mark"
        kill -KILL "$1" 2>/dev/null
    ) </dev/null >/dev/null 2>&1 &
    deadline_pid=$!
}
stop_deadline() {
    [ -n "$deadline_pid" ] || return 0
    kill "$deadline_pid" 2>/dev/null
    wait "$deadline_pid" 2>/dev/null
    deadline_pid=""
}

# One run of the program. Its output (stdout and stderr together, as CTest
# shows them) goes to a file that is passed on as it grows and counted at the
# end; only the loader is waited for, not the Wine processes that inherited
# the output and live on until the server stops. Sets run_status,
# run_seconds and run_bytes.
run_once() {
    open_prefix || { run_status=2 run_seconds=0 run_bytes=1; return; }
    export WINEPREFIX=$prefix
    # Tests find their way around the prefix through this (Wine passes the
    # environment on to the Windows program).
    export KELVANE_WINEPREFIX=$prefix
    local output start loader_pid tail_pid
    output=$(mktemp "${TMPDIR:-/tmp}/kelvane-output.XXXXXX") || { run_status=2 run_seconds=0 run_bytes=1; return; }
    start=$EPOCHREALTIME
    "$loader" "$@" <&3 >"$output" 2>&1 &
    loader_pid=$!
    tail -c +1 -s 0.1 -f --pid="$loader_pid" "$output" &
    tail_pid=$!
    start_deadline "$loader_pid"
    wait "$loader_pid"
    run_status=$?
    stop_deadline
    run_seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    wait "$tail_pid"
    run_bytes=$(stat -c %s "$output")
    rm -f "$output"
}

# The program's input, for the runs in the background.
exec 3<&0
run_once "$@"
late() { [ -n "$late_mark" ] && [ -e "$late_mark" ]; }
if [ "$run_status" -ne 0 ] && [ "$run_bytes" -eq 0 ] && ! late; then
    where="a fresh prefix"
    [ -z "${KELVANE_SHARED_PREFIX:-}" ] || where="the shared prefix"
    note="$(date '+%F %T') $(basename "$1") ${*:2} ($kind): ended after $run_seconds s without any output, $(describe_status "$run_status"); run once more in $where"
    echo "wine-run: $note" >&2
    echo "$note" >>"$silent_log"
    cleanup
    # The second run shows which libraries Wine loaded and which processes
    # started, should it end as silently.
    export WINEDEBUG=$WINEDEBUG,+loaddll,+process
    run_once "$@"
fi
if late; then
    rm -f "$late_mark"
    echo "wine-run: still running after ${KELVANE_WINE_DEADLINE} s, the run's time: ended (the output above" \
        "shows where it stopped)" >&2
    exit 124
fi
if [ "$run_status" -ne 0 ]; then
    echo "wine-run: the loader ($kind) ended with $(describe_status "$run_status") after $run_seconds s" \
        "($run_bytes bytes of output)" >&2
fi
exit "$run_status"
