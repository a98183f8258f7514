#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one of them for a while.
#   fuzz/run.sh SECONDS [TARGET]
# TARGET: zip_reader (the default), zip_extract, engine_config_file, or
# zip_reader_payload: the zip reader on the real payload archive, which a
# win64 build makes, in a corpus of its own (the other runs stay on inputs of
# at most 8 KiB, where a second gives thousands of runs, not a few).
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
program=$target
[ "$target" != zip_reader_payload ] || program=zip_reader
cmake --build "$build" -j "${KELVANE_JOBS:-2}" --target "$program"
[ -x "$build/$program" ] || { echo "fuzz: no target '$target'" >&2; exit 2; }

corpus=${KELVANE_FUZZ_CORPUS:-$build/corpus/$target}
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
limits=()
case $target in
zip_reader_payload)
    # libFuzzer would cut the archive to its length limit, below its central directory.
    payload=$(dirname "$build")/win64/payload/files.zip
    [ -f "$payload" ] || { echo "fuzz: no payload archive at $payload (scripts/build.sh win64 makes it)" >&2; exit 2; }
    cp -n "$payload" "$corpus/payload-files.zip"
    limits=(-max_len="$(stat -c %s "$corpus/payload-files.zip")")
    ;;
*)
    if [ -z "$(ls -A "$corpus")" ] && cmake --build "$build" --target "${target}_seed" >/dev/null 2>&1; then
        "$build/${target}_seed" "$corpus"
    fi
    [ "$target" != zip_reader ] || rm -f "$corpus/payload-files.zip"  # where earlier runs put it
    [ "$target" = engine_config_file ] || limits=(-max_len=8192)
    ;;
esac
# Leak checks stay on; -rss_limit guards against an input that balloons memory.
"$build/$program" "$corpus" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 "${limits[@]}"
