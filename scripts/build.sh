#!/usr/bin/env bash
# Configures (once) and builds the three builds: host, win32, win64.
#   scripts/build.sh [host|win32|win64 ...]    (default: all three, in that order)
# Build trees live in build/<name>; the programs are copied to dist/<name>
# (KELVANE_BUILD_ROOT and KELVANE_DIST_ROOT move them elsewhere).
# KELVANE_SETTINGS names the distributor's settings file (a CMake initial cache,
# see settings.example.cmake), read on every configuration. Extra CMake
# settings go in KELVANE_CMAKE_ARGS, quoted as in a shell where a value holds
# blanks: KELVANE_CMAKE_ARGS='-DKELVANE_MAKER="Foo GmbH"'. They win over the
# settings file. KELVANE_TARGETS names targets to build instead of everything.
# KELVANE_BUILD_TESTS=OFF builds no tests and no benchmark programs (default ON).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}
dist_root=${KELVANE_DIST_ROOT:-$root/dist}
jobs=${KELVANE_JOBS:-$(nproc)}

extra=()
if [ -n "${KELVANE_SETTINGS:-}" ]; then
    [ -f "$KELVANE_SETTINGS" ] || { echo "build: settings file $KELVANE_SETTINGS not found" >&2; exit 2; }
    extra+=(-C "$(realpath "$KELVANE_SETTINGS")")
fi
if [ -n "${KELVANE_CMAKE_ARGS:-}" ]; then
    # Split as a shell would (quotes and backslashes), without running anything.
    words=$(printf '%s' "$KELVANE_CMAKE_ARGS" | xargs -r printf '%s\n') ||
        { echo "build: cannot split KELVANE_CMAKE_ARGS (unmatched quote?)" >&2; exit 2; }
    [ -z "$words" ] || mapfile -t -O ${#extra[@]} extra <<<"$words"
fi

# Passed on every configuration, so that a tree configured without tests gets
# them back when the next caller wants them.
extra=(-DKELVANE_BUILD_TESTS="${KELVANE_BUILD_TESTS:-ON}" "${extra[@]}")

flavours=("$@")
[ ${#flavours[@]} -gt 0 ] || flavours=(host win32 win64)

configure() {
    local name=$1; shift
    local dir=$build_root/$name
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DKELVANE_DIST_DIR="$dist_root/$name" "$@" "${extra[@]}" >/dev/null
    else
        # Again each time, so that a changed settings file takes effect.
        cmake "$dir" "${extra[@]}" >/dev/null
    fi
}

for flavour in "${flavours[@]}"; do
    case "$flavour" in
    host)
        configure host -DCMAKE_BUILD_TYPE=Release
        ;;
    win32)
        configure win32 -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
            -DKELVANE_HOST_TOOLS_DIR="$build_root/host"
        ;;
    win64)
        configure win64 -DCMAKE_BUILD_TYPE=MinSizeRel \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
            -DKELVANE_HOST_TOOLS_DIR="$build_root/host"
        ;;
    *) echo "build: unknown build '$flavour' (host, win32, win64)" >&2; exit 2 ;;
    esac
    echo "== build $flavour"
    targets=()
    for target in ${KELVANE_TARGETS:-}; do targets+=(--target "$target"); done
    cmake --build "$build_root/$flavour" -j "$jobs" "${targets[@]}"
done
