#!/usr/bin/env bash
# Signs the unzip library so that the signed file fills its slot in the
# installer image exactly: the library is padded first (by kelvane-assemble,
# which knows the slot) to the slot less the room its signature needs, then
# signed with scripts/sign.sh; the certificate table that signing appends
# then ends at the slot's end. The room is measured by
# signing the library once as it is. A time stamp can make one signature a
# few bytes longer than the last, so a signed file of another size is padded
# and signed again with the room it showed, a few times at most.
#
#   sign-to-slot.sh --assemble KELVANE-ASSEMBLE [sign.sh options] IN OUT
#
# OUT is written only when the signed file fills the slot.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    echo "usage: sign-to-slot.sh --assemble KELVANE-ASSEMBLE [sign.sh options] IN OUT" >&2
    exit 2
}

assemble=""
arguments=()
while [ $# -gt 0 ]; do
    case "$1" in
    --assemble) assemble=${2:?}; shift 2 ;;
    *) arguments+=("$1"); shift ;;
    esac
done
[ -n "$assemble" ] && [ ${#arguments[@]} -ge 2 ] || usage
in=${arguments[-2]} out=${arguments[-1]}
options=("${arguments[@]:0:${#arguments[@]}-2}")

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-slot.XXXXXX")
partial="$out.partial"
trap 'rm -rf "$work"; rm -f "$partial"' EXIT

"$here/sign.sh" "${options[@]}" "$in" "$work/measure.dll"
# Signing first fills the file up to an 8-byte boundary.
unsigned=$(( ($(stat -c %s "$in") + 7) / 8 * 8 ))
room=$(( $(stat -c %s "$work/measure.dll") - unsigned ))

for attempt in 1 2 3; do
    "$assemble" --library "$in" --signature-room "$room" --out "$work/padded.dll"
    slot=$(( $(stat -c %s "$work/padded.dll") + room ))
    "$here/sign.sh" "${options[@]}" "$work/padded.dll" "$partial"
    size=$(stat -c %s "$partial")
    if [ "$size" -eq "$slot" ]; then
        mv -f "$partial" "$out"
        exit 0
    fi
    room=$(( room + size - slot ))
done
echo "sign-to-slot: signed, $in is $size bytes, not its slot's $slot (the signature's length keeps changing)" >&2
exit 1
