#!/usr/bin/env bash
# Installs everything the build and the tests need. Safe to run again: it does
# nothing (quickly) when every package is already present.
set -euo pipefail

packages=(
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
    zlib1g-dev cmake ninja-build g++ googletest clang libclang-rt-14-dev
    wine wine64 wine32:i386 xvfb xauth x11-utils imagemagick fonts-wine
    unzip zip 7zip nsis osslsigncode openssl python3 hyperfine time
)

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# The shipped programs are 32-bit: Wine's 32-bit loader comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    $sudo_cmd dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
