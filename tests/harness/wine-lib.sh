# Shared pieces of the Wine harness; sourced, not run.

WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=${KELVANE_WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Prepares the template prefix once; concurrent callers wait for the first.
wine_prepare_template() {
    local template=$1
    mkdir -p "$(dirname "$template")"
    (
        flock 9
        [ -f "$template/.kelvane-ready" ] && exit 0
        rm -rf "$template"
        mkdir -p "$template"
        wine_ensure_display
        export WINEPREFIX=$template
        "$WINE64" wineboot -i </dev/null >/dev/null 2>&1 || { echo "wine: wineboot failed" >&2; exit 1; }
        # Without a window manager Wine waits about 2 s on every hide or close of
        # a managed window; unmanaged windows close at once.
        "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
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
