// Calls into a foreign library with processor faults caught. An access
// violation or another hardware fault raised on the calling thread while the
// call runs ends the call there, and the caller takes the failure path it has
// for that call; the process goes on. Works alike on i686 and x86_64: a
// vectored exception handler turns the fault into a jump back to the guarded
// call, since mingw has no __try/__except.
//
// The handler sees a fault before the library's own exception handlers do: a
// library that provokes faults on purpose and handles them itself would see
// them taken as a crash. Faults on other threads, stack overflows and C++
// exceptions are not touched.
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

// Whether `code` is one of the processor faults that the guard catches.
bool IsHardwareFault(DWORD code);
