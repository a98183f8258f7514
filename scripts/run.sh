#!/usr/bin/env bash
# The main job: set up and build everything.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
echo "Programs: $root/dist/win32 (deliverables), $root/dist/win64 (twin for the tests)"
