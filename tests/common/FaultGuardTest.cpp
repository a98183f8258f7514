// The guard against processor faults inside a library call, in-process: the
// faulting call ends, the caller learns the code, the thread is left as the
// call found it and the process goes on; a fault that the library handles
// itself stays the library's.
#include "common/FaultGuard.h"

#include "tests/support/WineTest.h"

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

// The test library with exception frames of its own (FaultFrames.cpp).
class FaultFrames {
  public:
    FaultFrames() : library_(LoadLibraryA(wine_test::WinePath(KELVANE_FAULT_FRAMES).c_str())) {}
    ~FaultFrames() {
        if (library_ != nullptr)
            FreeLibrary(library_);
    }
    FaultFrames(const FaultFrames&) = delete;
    FaultFrames& operator=(const FaultFrames&) = delete;

    bool Loaded() const { return library_ != nullptr; }

    template <typename Function>
    Function Get(const char* name) const {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library_, name)));
    }

    using StoreThroughFn = int(WINAPI*)(int*, int);
    using StoreInOwnFrameFn = int(WINAPI*)(int*, int, BOOL);
    using CallInRepairingFrameFn = int(WINAPI*)(void (*)(void*), void*);
    using RaiseInOwnFrameFn = BOOL(WINAPI*)(DWORD);
    using VoidFn = void(WINAPI*)();
    using CountFn = LONG(WINAPI*)();

    StoreThroughFn StoreThrough() const { return Get<StoreThroughFn>("StoreThrough"); }
    StoreInOwnFrameFn StoreInOwnFrame() const { return Get<StoreInOwnFrameFn>("StoreInOwnFrame"); }
    CallInRepairingFrameFn CallInRepairingFrame() const { return Get<CallInRepairingFrameFn>("CallInRepairingFrame"); }
    RaiseInOwnFrameFn RaiseInOwnFrame() const { return Get<RaiseInOwnFrameFn>("RaiseInOwnFrame"); }
    VoidFn ChangeFloatStateAndFault() const { return Get<VoidFn>("ChangeFloatStateAndFault"); }
    LONG Repairs() const { return Get<CountFn>("FrameRepairs")(); }
    LONG Unwinds() const { return Get<CountFn>("FrameUnwinds")(); }

  private:
    HMODULE library_;
};

// The head of the thread's exception-handler chain; x86_64 has none.
void* HandlerChain() {
#ifdef _WIN64
    return nullptr;
#else
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
#endif
}

TEST(FaultGuard, LeavesTheLibraryTheFaultsItHandlesItself) {
    FaultFrames frames;
    ASSERT_TRUE(frames.Loaded());
    const LONG repairs = frames.Repairs();
    int result = 0;
    EXPECT_EQ(CallCatchingFaults([&] { result = frames.StoreInOwnFrame()(nullptr, 42, TRUE); }), 0u);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(frames.Repairs(), repairs + 1);
}

TEST(FaultGuard, TakesTheFaultTheLibraryLeavesAndRestoresTheThread) {
    FaultFrames frames;
    ASSERT_TRUE(frames.Loaded());
    void* const chain = HandlerChain();
    const LONG unwinds = frames.Unwinds();
    EXPECT_EQ(CallCatchingFaults([&] { frames.StoreInOwnFrame()(nullptr, 7, FALSE); }),
              static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    // The library's frame was unwound, and the chain is the one from before
    // the call: neither the library's record nor the guard's is left on it.
    EXPECT_GT(frames.Unwinds(), unwinds);
    EXPECT_EQ(HandlerChain(), chain);
    // A structured exception raised afterwards reaches its handler through
    // the chain as it is now.
    EXPECT_TRUE(frames.RaiseInOwnFrame()(0xE0004B01));
    EXPECT_EQ(HandlerChain(), chain);
    // And a C++ exception still finds its catch.
    EXPECT_THROW(throw std::runtime_error("after the fault"), std::runtime_error);
}

TEST(FaultGuard, RestoresTheFloatingPointControlState) {
    FaultFrames frames;
    ASSERT_TRUE(frames.Loaded());
    unsigned short x87Before = 0, x87After = 0;
    unsigned int mxcsrBefore = 0, mxcsrAfter = 0;
    __asm__ volatile("fnstcw %0" : "=m"(x87Before));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsrBefore));
    // The library's settings differ from ours, so that a guard that forgot
    // them would show.
    ASSERT_NE(x87Before, 0x0C7F);
    ASSERT_NE(mxcsrBefore & 0xE000u, 0xE000u);
    EXPECT_EQ(CallCatchingFaults([&] { frames.ChangeFloatStateAndFault()(); }),
              static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    __asm__ volatile("fnstcw %0" : "=m"(x87After));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsrAfter));
    EXPECT_EQ(x87After, x87Before);
    EXPECT_EQ(mxcsrAfter & 0xFFC0u, mxcsrBefore & 0xFFC0u);  // the control bits; the flags are sticky state
    // Arithmetic rounds as before.
    volatile double one = 1.0;
    const double third = one / 3.0;
    EXPECT_EQ(third * 3.0, 1.0);
}

// A callback the library makes runs our code: a fault there is not the
// library's, so the guard leaves it to the frames further out (here the
// library's repairing frame around the whole guarded call).
TEST(FaultGuard, SuspendedGuardLeavesOurOwnFaultsAlone) {
    FaultFrames frames;
    ASSERT_TRUE(frames.Loaded());
    struct Case {
        bool suspended;
        DWORD expected;
    };
    for (const Case c : {Case{true, 0}, Case{false, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)}}) {
        struct Run {
            const FaultFrames& frames;
            bool suspended;
            DWORD code = 0xFFFFFFFF;
            DWORD innerCode = 0xFFFFFFFF;
        } run{frames, c.suspended};
        const LONG repairs = frames.Repairs();
        frames.CallInRepairingFrame()(
            [](void* context) {
                Run& r = *static_cast<Run*>(context);
                r.code = CallCatchingFaults([&] {
                    if (!r.suspended) {
                        r.frames.StoreThrough()(nullptr, 5);
                        return;
                    }
                    FaultGuardSuspension suspension;
                    // A guarded call inside the suspension guards as usual.
                    r.innerCode = CallCatchingFaults(WriteThroughNull, nullptr);
                    r.frames.StoreThrough()(nullptr, 5);
                });
            },
            &run);
        EXPECT_EQ(run.code, c.expected) << "suspended: " << c.suspended;
        EXPECT_EQ(frames.Repairs(), repairs + (c.suspended ? 1 : 0)) << "suspended: " << c.suspended;
        if (c.suspended) {
            EXPECT_EQ(run.innerCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
        }
    }
    // Armed again after the suspension.
    EXPECT_EQ(CallCatchingFaults(WriteThroughNull, nullptr), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

}  // namespace
