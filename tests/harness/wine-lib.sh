#!/usr/bin/env bash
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

# The programs' windows are laid out for Windows's "MS Sans Serif". Debian's
# Wine puts none of its own fonts into a new prefix, so that name would fall
# back to a wider font (DejaVu Sans) and the texts would run past the windows'
# right edge. Wine's own bitmap font of that name (sserife.fon of fonts-wine)
# goes into every prefix, into its font folder as on Windows; Wine loads the
# fonts there without a registry entry.
wine_design_fonts=(sserife.fon)

# Puts the design font, and any further fonts of fonts-wine named, into the
# prefix's font folder (C:\windows\Fonts); the prefix must have been booted.
wine_install_fonts() {
    local prefix=$1
    shift
    local folder=$prefix/drive_c/windows/Fonts source font
    [ -d "$folder" ] || { echo "wine: $folder is missing (the prefix was not made)" >&2; return 1; }
    for font in "${wine_design_fonts[@]}" "$@"; do
        source=$(dpkg -L fonts-wine 2>/dev/null | grep "/$font\$") ||
            { echo "wine: the font $font was not found: fonts-wine is not installed (scripts/setup.sh)" >&2; return 1; }
        # A replaced file, never one rewritten in place: clones share the
        # template's files by hard links.
        cmp -s "$source" "$folder/$font" || cp --remove-destination "$source" "$folder/$font" || return 1
    done
}

# What a template is made by: the Wine that makes and runs prefixes of the
# kind, as it names itself, and the recipe below (its number goes up when the
# recipe changes).
wine_template_stamp() {
    local version
    version=$("$(wine_loader "$1")" --version 2>/dev/null) && [ -n "$version" ] && echo "$version, recipe 3"
}

# Prepares a template prefix of the kind once per stamp; concurrent
# callers wait for the first. A template made by another Wine is made anew:
# the Wine of a run would otherwise update the prefix itself (wineboot
# --update), and through a clone's hard links that rewrites the template's
# files in place, under every clone that runs at the same time.
wine_prepare_template() {
    local template=$1 kind=$2 version
    wine_loader "$kind" >/dev/null || return 1
    version=$(wine_template_stamp "$kind") ||
        { echo "wine: $(wine_loader "$kind") --version gives nothing: is Wine installed?" >&2; return 1; }
    mkdir -p "$(dirname "$template")"
    (
        flock 9
        if [ -f "$template/.kelvane-ready" ] && [ "$(cat "$template/.kelvane-ready")" = "$version" ]; then
            # A template made before the font was part of it gets it now.
            [ -f "$template/drive_c/windows/Fonts/${wine_design_fonts[0]}" ] || wine_install_fonts "$template" || exit 1
            exit 0
        fi
        if [ -f "$template/.kelvane-ready" ]; then
            echo "wine: the $kind template was made by $(cat "$template/.kelvane-ready"), not by $version: made anew" >&2
        fi
        rm -rf "$template"
        mkdir -p "$template"
        wine_ensure_display || exit 1
        export WINEPREFIX=$template
        local boot=$WINE64
        if [ "$kind" = win32 ]; then
            export WINEARCH=win32
            boot=$WINE32
        fi
        "$boot" wineboot -i </dev/null >/dev/null 2>&1 ||
            { echo "wine: wineboot ($kind) failed" >&2; wine_stop_private_display; exit 1; }
        # Without a window manager Wine waits about 2 s on every hide or close of
        # a managed window; unmanaged windows close at once.
        "$boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
        # Every new session would start winemenubuilder, which makes menu
        # entries for a Linux desktop: a process start per test for nothing.
        "$boot" reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' /v winemenubuilder /f \
            </dev/null >/dev/null 2>&1
        # A program that crashes ends at once, with its exception code as its
        # exit code: Wine's debugger writes the backtrace to the output and
        # shows no crash window, which would wait for a click nobody makes.
        "$boot" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        # The server's folder of the making goes; a clone's server makes one
        # of its own (wine_remove_prefix).
        wine_remove_server_folder "$template"
        wine_install_fonts "$template" || { wine_stop_private_display; exit 1; }
        wine_stop_private_display
        echo "$version" >"$template/.kelvane-ready"
    ) 9>"$template.lock"
}

# Gives a prefix made by hard links from the template copies of its own of
# the files that Wine rewrites in place: the registry files and the stamp of
# the last prefix update. The name of its server's folder (below) is not
# taken over: its server makes a folder of its own.
wine_unshare_registry() {
    local template=$1 prefix=$2 file
    for file in system.reg user.reg userdef.reg .update-timestamp; do
        [ -e "$template/$file" ] || continue
        cp --remove-destination "$template/$file" "$prefix/$file" || return 1
    done
    rm -f "$prefix/.kelvane-ready" "$prefix/wineserver"
}

# Debian's Wine keeps a prefix's server socket and lock in a folder of its
# own, $TMPDIR/wine-XXXXXX (/tmp without TMPDIR), made by the prefix's first
# server and named in the prefix's file "wineserver"; nothing removes it. The
# server must have ended. Removes the folder and that file.
wine_remove_server_folder() {
    local prefix=$1 name
    [ -f "$prefix/wineserver" ] || return 0
    name=$(cat "$prefix/wineserver")
    # Only a name of the server's own making: never a path the file might hold.
    [[ $name =~ ^wine-[A-Za-z0-9]{6}$ ]] && rm -rf "${TMPDIR:-/tmp}/$name"
    rm -f "$prefix/wineserver"
}

# Removes a prefix whose server has ended, and its server's folder.
wine_remove_prefix() {
    wine_remove_server_folder "$1"
    rm -rf "$1"
}

# Prints the path of a fresh clone of the template.
wine_clone_prefix() {
    local template=$1 root=${KELVANE_PREFIX_ROOT:-${TMPDIR:-/tmp}} prefix
    prefix=$(mktemp -d "$root/kelvane-wine.XXXXXX") || return 1
    cp -al "$template/." "$prefix/" || return 1
    wine_unshare_registry "$template" "$prefix" || return 1
    echo "$prefix"
}

# Wine creates no windows without an X display: start a private Xvfb if needed.
# Fails, saying why, when Xvfb does not come up.
wine_private_xvfb_pid=""
wine_ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    command -v Xvfb >/dev/null ||
        { echo "wine: no DISPLAY and no Xvfb to make one: install xvfb (scripts/setup.sh) or set DISPLAY" >&2; return 1; }
    local fdfile errfile number=""
    fdfile=$(mktemp)
    errfile=$(mktemp)
    # Not holding the template's lock (descriptor 9) should it outlive us.
    Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$fdfile" 2>"$errfile" 9>&- &
    wine_private_xvfb_pid=$!
    # It writes its display number once it takes connections; on a busy
    # machine that can take a while.
    local i
    for i in $(seq 1 600); do
        number=$(head -n1 "$fdfile")
        [ -n "$number" ] && break
        kill -0 "$wine_private_xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$number" ]; then
        local why="it ended"
        kill -0 "$wine_private_xvfb_pid" 2>/dev/null && why="no display after 30 s"
        echo "wine: Xvfb did not start ($why); Wine needs an X display. Xvfb said:" >&2
        sed 's/^/    /' "$errfile" >&2
        kill "$wine_private_xvfb_pid" 2>/dev/null
        wait "$wine_private_xvfb_pid" 2>/dev/null
        wine_private_xvfb_pid=""
        rm -f "$fdfile" "$errfile"
        return 1
    fi
    export DISPLAY=":$number"
    rm -f "$fdfile" "$errfile"
}

wine_stop_private_display() {
    if [ -n "$wine_private_xvfb_pid" ]; then
        kill "$wine_private_xvfb_pid" 2>/dev/null
        wait "$wine_private_xvfb_pid" 2>/dev/null
        wine_private_xvfb_pid=""
        unset DISPLAY
    fi
}
