// Calls into a foreign library with processor faults caught. An access
// violation or another hardware fault raised on the calling thread while the
// call runs, and taken by none of the library's own exception handlers, ends
// the call there; the caller takes the failure path it has for that call and
// the process goes on.
//
// The guard is an exception frame of its own at the guarded call, so the
// library's handlers see every fault first: a library that provokes faults on
// purpose and handles them itself runs as it would without the guard. On
// i686 the frame is a registration record on the thread's handler chain
// (FS:[0]); on x86_64 it is the guarded call's entry in the function tables,
// with a handler of its own (mingw has no __try/__except). A fault the guard
// takes unwinds the library's frames (their unwind handlers run), and leaves
// the thread as the call found it: the handler chain and the floating-point
// control state (x87 control word, SSE MXCSR) are restored.
//
// Faults on other threads, stack overflows, C++ exceptions and structured
// exceptions raised by software are not touched.
#pragma once

#include <windows.h>

#include <type_traits>

// Runs `call(context)`. Returns 0 when it returned, otherwise the code of the
// fault that ended it (EXCEPTION_ACCESS_VIOLATION, ...). Whatever the library
// held at that moment (locks, memory) stays as it was; the library should not
// be trusted with further work.
DWORD CallCatchingFaults(void (*call)(void* context), void* context);

// The same for any callable without arguments, e.g. a lambda.
template <typename Call>
DWORD CallCatchingFaults(Call&& call) {
    using Target = std::remove_reference_t<Call>;
    return CallCatchingFaults([](void* target) { (*static_cast<Target*>(target))(); },
                              const_cast<void*>(static_cast<const void*>(&call)));
}

// Our own code inside a guarded call, such as a callback the library makes:
// while one of these lives, the guards of this thread take no fault, since a
// fault there is ours and not the library's. Guarded calls made meanwhile
// guard as usual.
class FaultGuardSuspension {
  public:
    FaultGuardSuspension();
    ~FaultGuardSuspension();
    FaultGuardSuspension(const FaultGuardSuspension&) = delete;
    FaultGuardSuspension& operator=(const FaultGuardSuspension&) = delete;

  private:
    unsigned depth_;  // the guards that were armed, innermost first
};

// Whether `code` is one of the processor faults that the guard catches.
bool IsHardwareFault(DWORD code);
