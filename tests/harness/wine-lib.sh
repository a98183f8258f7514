# Shared pieces of the Wine harness; sourced, not run.
#
# Kinds of Windows the programs run on:
#   win32  a 32-bit Windows prefix (WINEARCH=win32), programs under the 32-bit loader
#   wow64  a 64-bit Windows prefix (made by wine64), 32-bit programs under the 32-bit
#          loader, as on 64-bit Windows: Program Files (x86), SysWOW64, Wow6432Node
#   win64  a 64-bit Windows prefix, 64-bit programs (the twin build) under wine64

WINE32=/usr/lib/wine/wine
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=${KELVANE_WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The loader that runs the programs of a kind.
wine_loader() {
    case "$1" in
    win32 | wow64) echo "$WINE32" ;;
    win64) echo "$WINE64" ;;
    *) echo "wine: unknown kind '$1' (win32, wow64, win64)" >&2; return 1 ;;
    esac
}

# Whether this machine runs 32-bit programs: Wine's 32-bit loader is one.
wine_runs_32bit() {
    [ -x "$WINE32" ] && "$WINE32" --version >/dev/null 2>&1
}

# Prepares a template prefix of the kind once; concurrent callers wait for the first.
wine_prepare_template() {
    local template=$1 kind=$2
    wine_loader "$kind" >/dev/null || return 1
    mkdir -p "$(dirname "$template")"
    (
        flock 9
        [ -f "$template/.kelvane-ready" ] && exit 0
        rm -rf "$template"
        mkdir -p "$template"
        wine_ensure_display
        export WINEPREFIX=$template
        local boot=$WINE64
        if [ "$kind" = win32 ]; then
            export WINEARCH=win32
            boot=$WINE32
        fi
        "$boot" wineboot -i </dev/null >/dev/null 2>&1 || { echo "wine: wineboot ($kind) failed" >&2; exit 1; }
        # Without a window manager Wine waits about 2 s on every hide or close of
        # a managed window; unmanaged windows close at once.
        "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        wine_stop_private_display
        touch "$template/.kelvane-ready"
    ) 9>"$template.lock"
}

# Prints the path of a fresh clone of the template.
wine_clone_prefix() {
    local template=$1 root=${KELVANE_PREFIX_ROOT:-${TMPDIR:-/tmp}} prefix
    prefix=$(mktemp -d "$root/kelvane-wine.XXXXXX") || return 1
    cp -al "$template/." "$prefix/" || return 1
    local reg
    for reg in system.reg user.reg userdef.reg; do
        cp --remove-destination "$template/$reg" "$prefix/$reg" || return 1
    done
    rm -f "$prefix/.kelvane-ready"
    echo "$prefix"
}

# Wine creates no windows without an X display: start a private Xvfb if needed.
wine_private_xvfb_pid=""
wine_ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local fdfile
    fdfile=$(mktemp)
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$fdfile" 2>/dev/null &
    wine_private_xvfb_pid=$!
    local i
    for i in $(seq 1 100); do
        [ -s "$fdfile" ] && break
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
}

wine_stop_private_display() {
    if [ -n "$wine_private_xvfb_pid" ]; then
        kill "$wine_private_xvfb_pid" 2>/dev/null
        wait "$wine_private_xvfb_pid" 2>/dev/null
        wine_private_xvfb_pid=""
        unset DISPLAY
    fi
}
