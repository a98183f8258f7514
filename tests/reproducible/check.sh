#!/usr/bin/env bash
# Builds the installer image a second time from scratch, in another directory,
# and compares it byte for byte with the one of the build tree under test.
#   check.sh SOURCE_DIR TOOLCHAIN_FILE HOST_TOOLS_DIR IMAGE
set -euo pipefail
source_dir=$1 toolchain=$2 host_tools=$3 image=$4
second=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-repro.XXXXXX")
trap 'rm -rf "$second"' EXIT

cmake -S "$source_dir" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKELVANE_HOST_TOOLS_DIR="$host_tools" -DKELVANE_DIST_DIR="$second/dist" >/dev/null
cmake --build "$second" -j "${KELVANE_JOBS:-2}" --target installer_image >/dev/null

if cmp "$image" "$second/payload/Kelvane.exe"; then
    echo "reproducible: $(stat -c %s "$image") bytes, identical in two clean builds"
else
    echo "NOT reproducible: the second build differs" >&2
    exit 1
fi
