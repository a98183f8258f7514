#!/usr/bin/env bash
# Lists the tests of a CTest run that were skipped, with the reason each gave
# (GoogleTest's GTEST_SKIP message), from the run's log in each build tree:
#
#   skipped-tests.sh BUILD_DIR...
#
# One line per skipped case, "TEST: REASON" (a CTest test that ran several
# GoogleTest cases: "TEST: CASE: REASON"); nothing when none
# was skipped. A tree without a log (no test ran there) is passed over.
set -uo pipefail
for dir in "$@"; do
    log=$dir/Testing/Temporary/LastTest.log
    [ -f "$log" ] || continue
    awk '
        # A test block: its name, its output, then how it ended.
        /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; n = 0; inOutput = 0; next }
        /^Output:$/ { inOutput = 1; next }
        /^<end of output>$/ { inOutput = 0; next }
        inOutput && /^\[ RUN      \] / { gcase = substr($0, 14); reason = ""; reading = 0; next }
        inOutput && /: Skipped$/ { reading = 1; next }
        inOutput && /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
            cases[++n] = gcase
            reasons[n] = reason == "" ? "(no reason given)" : reason
            reading = 0
            next
        }
        inOutput && reading && NF { reason = reason (reason == "" ? "" : " ") $0; next }
        /^Skip regular expression found in output/ {
            if (n == 0) print name ": (no reason given)"
            # A test of one case is named after it; a test of several names each.
            for (i = 1; i <= n; ++i) print name ": " (n > 1 ? cases[i] ": " : "") reasons[i]
        }
    ' "$log"
done
