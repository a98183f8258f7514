#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them for a while.
#   fuzz/run.sh SECONDS [TARGET]      (TARGET: zip_reader, the default, or engine_config_file)
# The corpus grows in $KELVANE_BUILD_ROOT/fuzz/corpus/TARGET (default
# build/fuzz/...; KELVANE_FUZZ_CORPUS names another folder), seeded by the
# target's seed program when empty; findings land in .../fuzz/findings/TARGET.
# The exit code is libFuzzer's: 0 when nothing was found.
# A new target: one kelvane_fuzz_target(...) line in fuzz/CMakeLists.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET]}
target=${2:-zip_reader}
build=${KELVANE_BUILD_ROOT:-$root/build}/fuzz

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" -j "${KELVANE_JOBS:-2}" --target "$target"
[ -x "$build/$target" ] || { echo "fuzz: no target '$target'" >&2; exit 2; }

corpus=${KELVANE_FUZZ_CORPUS:-$build/corpus/$target}
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
if [ -z "$(ls -A "$corpus")" ] && cmake --build "$build" --target "${target}_seed" >/dev/null 2>&1; then
    "$build/${target}_seed" "$corpus"
fi
# The real payload archive joins the zip reader's corpus once a win64 build has
# made it; libFuzzer would cut it to 1 MB, below its central directory.
payload=$(dirname "$build")/win64/payload/files.zip
limits=()
if [ "$target" = zip_reader ] && [ -f "$payload" ]; then
    cp -n "$payload" "$corpus/payload-files.zip"
    limits=(-max_len="$(stat -c %s "$corpus/payload-files.zip")")
fi
# Leak checks stay on; -rss_limit guards against an input that balloons memory.
"$build/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 "${limits[@]}"
