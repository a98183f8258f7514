// The guard against processor faults inside a library call, in-process: the
// faulting call ends, the caller learns the code, the process goes on.
#include "FaultGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

void WriteThroughNull(void*) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Called through a pointer the compiler cannot see through, as a library's
// function is: nothing of the caller's work is moved past the call.
void (*volatile gFault)(void*) = WriteThroughNull;

TEST(FaultGuard, FaultsEndTheCallAndReturnTheirCode) {
    int reached = 0;
    EXPECT_EQ(CallCatchingFaults([&] { reached = 1; }), 0u);
    EXPECT_EQ(reached, 1);

    struct Case {
        const char* what;
        void (*call)(void*);
        DWORD code;
    };
    const Case cases[] = {
        {"write through null", WriteThroughNull, EXCEPTION_ACCESS_VIOLATION},
        {"read from an unmapped address",
         [](void*) {
             const volatile int* volatile nowhere = reinterpret_cast<const volatile int*>(std::uintptr_t{0x10});
             (void)*nowhere;
         },
         EXCEPTION_ACCESS_VIOLATION},
        {"jump to null",
         [](void*) {
             void (*volatile nowhere)() = nullptr;
             nowhere();
         },
         EXCEPTION_ACCESS_VIOLATION},
        {"invalid instruction", [](void*) { __builtin_trap(); }, EXCEPTION_ILLEGAL_INSTRUCTION},
    };
    // Each several times: the guard is armed anew for every call.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases)
            EXPECT_EQ(CallCatchingFaults(c.call, nullptr), c.code) << c.what;
    }
}

TEST(FaultGuard, InnerGuardCatchesItsOwnFaultAndTheOuterCallGoesOn) {
    DWORD inner = 0;
    int after = 0;
    const DWORD outer = CallCatchingFaults([&] {
        inner = CallCatchingFaults(gFault, nullptr);
        after = 1;
        gFault(nullptr);
        after = 2;
    });
    EXPECT_EQ(inner, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(after, 1);
    EXPECT_EQ(outer, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(FaultGuard, CppExceptionsPassThroughUntouched) {
    EXPECT_THROW(CallCatchingFaults([] { throw std::runtime_error("not a fault"); }), std::runtime_error);
    // The guard of that call is gone; the next one works as before.
    EXPECT_EQ(CallCatchingFaults(WriteThroughNull, nullptr), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_TRUE(IsHardwareFault(EXCEPTION_ILLEGAL_INSTRUCTION));
    EXPECT_FALSE(IsHardwareFault(EXCEPTION_BREAKPOINT));
    EXPECT_FALSE(IsHardwareFault(EXCEPTION_STACK_OVERFLOW));
}

}  // namespace
