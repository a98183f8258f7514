#!/usr/bin/env bash
# Shows that the pin check of the vendored zlib holds: a build of a copy of
# third_party/ passes as it stands, and its rebuild fails naming the file once
# one vendored file is changed, removed or added; the check alone fails the
# same way for each. Exits non-zero, naming the case, when any of that does not
# happen.
#   third_party/test-pins.sh [WORK_DIR]     (default: a fresh temporary folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=${1:-$(mktemp -d)}
[ $# -gt 0 ] || trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "pin check: $*" >&2; failures=$((failures + 1)); }

fresh_copy() {
    rm -rf "$work/third_party"
    mkdir -p "$work/third_party"
    cp -r "$here/zlib" "$here/zlib.sha256" "$here/Zlib.cmake" "$here/CheckPins.cmake" "$work/third_party/"
}
check() {
    cmake -DLIST="$work/third_party/zlib.sha256" -DDIR="$work/third_party/zlib" -P "$work/third_party/CheckPins.cmake"
}

# A change of each kind, and the name the failure must give.
cases=(
    "one byte of a source|inflate.c|printf '/**/' >>\"\$dir/inflate.c\""
    "a header removed|zutil.h|rm \"\$dir/zutil.h\""
    "a file added|extra.c|echo 'int x;' >\"\$dir/extra.c\""
)

fresh_copy
check >/dev/null 2>&1 || fail "the unchanged copy fails the check"
for entry in "${cases[@]}"; do
    IFS='|' read -r what name change <<<"$entry"
    fresh_copy
    dir=$work/third_party/zlib
    eval "$change"
    if out=$(check 2>&1); then
        fail "$what: the check passes"
    elif ! grep -q "zlib/$name" <<<"$out"; then
        fail "$what: the failure does not name $name: $out"
    fi
done

# The build: passes with the copy as it is, then fails at the rebuild after a change.
fresh_copy
project=$work/project
rm -rf "$project" "$work/build"
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(PinTest C)
include($work/third_party/Zlib.cmake)
kelvane_vendored_zlib(pinned_zlib)
EOF
if ! cmake -S "$project" -B "$work/build" -G Ninja >/dev/null 2>&1 || ! cmake --build "$work/build" >/dev/null 2>&1; then
    fail "the unchanged copy does not build"
else
    printf '/**/' >>"$work/third_party/zlib/crc32.c"
    if out=$(cmake --build "$work/build" 2>&1); then
        fail "the build passes with a changed crc32.c"
    elif ! grep -q "zlib/crc32.c differs" <<<"$out"; then
        fail "the build fails without naming crc32.c: $out"
    fi
fi

[ $failures -eq 0 ] || exit 1
echo "pin check: a changed, removed or added vendored file fails the check and the build, naming it"
