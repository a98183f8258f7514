#!/usr/bin/env bash
# The whole test run: installs what is missing, builds all three builds, then
# runs the native tests, the fuzz targets briefly, and the Windows tests under
# Wine (in a private Xvfb when there is no display). Extra arguments go to
# every ctest call, e.g.
#   scripts/test.sh -R SpecialFolder
#
# The Windows tests run the shipped 32-bit programs (win32 build) on 32-bit and
# on 64-bit Windows. The 64-bit twin is built and checked structurally; its
# Wine tests run only on a machine that cannot run 32-bit programs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${KELVANE_BUILD_ROOT:-$root/build}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" host win32 win64

source "$root/tests/harness/wine-lib.sh"
wine_ensure_display
trap wine_stop_private_display EXIT

# Asked once: a 32-bit program (Wine's own 32-bit loader) either runs here or not.
if wine_runs_32bit; then
    wine_flavour=win32
    twin_note="the win64 twin's Wine tests are not run: this machine runs 32-bit programs, so the shipped win32 programs were tested (kinds win32 and wow64)"
else
    wine_flavour=win64
    twin_note="THIS MACHINE CANNOT RUN 32-BIT PROGRAMS ($WINE32 does not start): the win32 programs were NOT run; the win64 twin's Wine tests ran in their place"
fi

status=0
run_ctest() {
    echo "== tests: $1${2:+ ($2)}"
    shift 2
    ctest "$@" --output-on-failure -j "${KELVANE_TEST_JOBS:-2}" "${extra[@]}" || status=1
}
extra=("$@")
# A Wine test that ends abnormally without any output at all is run a second
# time by tests/harness/wine-run.sh, which notes it in the build tree's
# wine-silent-ends.log; every other failure fails at once.
silent_logs=("$build_root/win32/wine-silent-ends.log" "$build_root/win64/wine-silent-ends.log")
rm -f "${silent_logs[@]}"
run_ctest host "" --test-dir "$build_root/host"

# The fuzz targets, built with clang and run a few seconds each from their
# seeds (a fresh corpus, so the time stays short), so that a target that no
# longer builds or finds a fault cannot go unnoticed: either fails the run.
# fuzz/run.sh runs them longer on their growing corpus. Before them, the pin
# check of the vendored zlib that the extraction's target is built from.
echo "== pin check of the vendored zlib"
"$root/third_party/test-pins.sh" || status=1
for target in zip_reader zip_reader_payload zip_extract engine_config_file; do
    log=$build_root/fuzz/test-$target.log
    corpus=$build_root/fuzz/test-corpus/$target
    rm -rf "$corpus"
    mkdir -p "$corpus"
    if KELVANE_FUZZ_CORPUS=$corpus "$root/fuzz/run.sh" 5 "$target" >"$log" 2>&1; then
        echo "== fuzz: $target $(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/ran \2 s, \1 inputs/p' "$log"), nothing found"
    else
        echo "== fuzz: $target FAILED (it does not build or found a fault; its output in $log):"
        tail -n 25 "$log"
        status=1
    fi
done
if [ "$wine_flavour" = win32 ]; then
    run_ctest win32 "structure, reproducibility, Wine tests on 32-bit and 64-bit Windows" --test-dir "$build_root/win32"
    run_ctest win64 "structure only" --test-dir "$build_root/win64" -LE win64
else
    run_ctest win32 "structure and reproducibility only" --test-dir "$build_root/win32" -LE 'win32|wow64'
    run_ctest win64 "Wine tests of the twin" --test-dir "$build_root/win64"
fi
for log in "${silent_logs[@]}"; do
    [ -s "$log" ] || continue
    echo "== note: Wine tests that ended without any output and ran a second time ($log):"
    sed 's/^/    /' "$log"
done
echo "== note: $twin_note"
# Last, so that nothing skipped goes unseen: every skipped test with its reason.
skipped=$("$root/tests/harness/skipped-tests.sh" "$build_root/host" "$build_root/win32" "$build_root/win64")
if [ -n "$skipped" ]; then
    echo "== skipped tests ($(wc -l <<<"$skipped")), with their reasons:"
    sed 's/^/    /' <<<"$skipped"
else
    echo "== skipped tests: none"
fi
exit $status
