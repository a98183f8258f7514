#!/usr/bin/env bash
# Installs the Debian packages the builds, the tests and the benchmarks need.
# Safe to run again: it does nothing (quickly) when every package is present.
#
#   scripts/setup.sh              everything (what scripts/test.sh needs)
#   scripts/setup.sh GROUP ...    only these groups:
#
#   run     building the deliverables and running them under Wine (scripts/run.sh)
#   twin    the 64-bit twin's compiler
#   test    the tests: GoogleTest, the picture conversion, archive and X tools
#   bench   the benchmarks' peers and measuring tools
#   sign    signing
#   zlib-source   Debian's zlib source package (not in "everything"), unpacked
#           into $KELVANE_BUILD_ROOT/debian-zlib (default build/), to compare
#           the vendored zlib with: see third_party/README.md
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

declare -A groups=(
    [run]="g++-mingw-w64-i686 libz-mingw-w64-dev zlib1g-dev cmake ninja-build g++
           wine wine64 wine32:i386 xvfb fonts-wine"
    [twin]="g++-mingw-w64-x86-64"
    [test]="googletest clang libclang-rt-14-dev xauth x11-utils imagemagick unzip zip python3"
    [bench]="7zip nsis msitools wixl hyperfine time unzip python3"
    [sign]="osslsigncode openssl"
    [zlib-source]="dpkg-dev"
)
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=(run twin test bench sign)

packages=()
for group in "${chosen[@]}"; do
    [ -n "${groups[$group]:-}" ] || { echo "setup: unknown group '$group' (${!groups[*]})" >&2; exit 2; }
    # shellcheck disable=SC2206  # the lists are plain words
    packages+=(${groups[$group]})
done

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# The shipped programs are 32-bit: Wine's 32-bit loader comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    $sudo_cmd dpkg --add-architecture i386
fi

# One query for all (it fails when some are unknown): installed packages as "name:architecture".
installed=" $({ dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' "${packages[@]}" 2>/dev/null ||
    true; } | awk '$1 == "installed" { printf "%s ", $2 }')"
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
    if [[ $p == *:* ]]; then names=("$p"); else names=("$p:$native" "$p:all"); fi
    found=0
    for name in "${names[@]}"; do [[ $installed != *" $name "* ]] || found=1; done
    [ $found = 1 ] || [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The source package through apt from Debian's own archive, with a source list
# and index of its own: the system's apt configuration stays as it is. apt
# checks the index's signature and each file's sum against it.
if [[ " ${chosen[*]} " == *" zlib-source "* ]]; then
    dest=${KELVANE_BUILD_ROOT:-$root/build}/debian-zlib
    apt_dir=$dest/apt
    rm -rf "$dest"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
        >"$apt_dir/sources.list"
    apt_private=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
    $sudo_cmd apt-get "${apt_private[@]}" update -qq
    (cd "$dest" && $sudo_cmd apt-get "${apt_private[@]}" source -qq zlib=1:1.2.13.dfsg-1 >/dev/null)
    echo "setup: Debian's zlib source in $dest: $(cd "$dest" && ls -d zlib-*/)"
fi
