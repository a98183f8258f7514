#!/usr/bin/env bash
# The whole test run: installs what is missing, builds all three builds, then
# runs the native tests and the Windows tests under Wine (in a private Xvfb
# when there is no display). Extra arguments go to every ctest call, e.g.
#   scripts/test.sh -R SpecialFolder
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" host win32 win64

source "$root/tests/harness/wine-lib.sh"
wine_ensure_display
trap wine_stop_private_display EXIT

status=0
for flavour in host win32 win64; do
    echo "== tests: $flavour"
    ctest --test-dir "$build_root/$flavour" --output-on-failure -j "${KELVANE_TEST_JOBS:-2}" "$@" || status=1
done
exit $status
