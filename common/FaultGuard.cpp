#include "FaultGuard.h"

#include <cstdint>

namespace {

// One guarded call on this thread; an inner one points to the call it runs in.
struct Guard {
    void* resume[5] = {};      // __builtin_setjmp's buffer
    std::uintptr_t stack = 0;  // a stack address below the guarding frame
    DWORD code = 0;
    Guard* outer = nullptr;
};

thread_local Guard* tGuard = nullptr;

// Runs on the faulting thread in place of the faulting instruction; jumps back
// into CallCatchingFaults, which then returns the fault's code.
[[noreturn]] void ResumeAfterFault() {
    __builtin_longjmp(tGuard->resume, 1);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    Guard* guard = tGuard;
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (guard == nullptr || !IsHardwareFault(code))
        return EXCEPTION_CONTINUE_SEARCH;
    guard->code = code;
    // Continue in ResumeAfterFault on a stack below the guarding frame and
    // aligned as at a function's entry; the library's own stack pointer may be
    // what the fault damaged.
    CONTEXT& context = *exception->ContextRecord;
    const std::uintptr_t stack = ((guard->stack - 256) & ~std::uintptr_t{15}) - sizeof(void*);
#ifdef _WIN64
    context.Rsp = stack;
    context.Rip = reinterpret_cast<DWORD64>(&ResumeAfterFault);
#else
    context.Esp = stack;
    context.Eip = reinterpret_cast<DWORD>(&ResumeAfterFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallHandlerOnce() {
    // First in the chain, for the life of the process; it acts only while a
    // guarded call runs on the faulting thread.
    static const PVOID handler = AddVectoredExceptionHandler(1, OnException);
    (void)handler;
}

// A frame of its own below CallCatchingFaults, so that the stack it records
// lies below everything that CallCatchingFaults still needs after the jump.
__attribute__((noinline)) void Invoke(Guard& guard, void (*call)(void*), void* context) {
    volatile char mark = 0;
    guard.stack = reinterpret_cast<std::uintptr_t>(&mark);
    try {
        call(context);
    } catch (...) {
        // Not ours to handle; the guard just must not outlive its call.
        tGuard = guard.outer;
        throw;
    }
}

}  // namespace

bool IsHardwareFault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
            return true;
        default:
            return false;
    }
}

DWORD CallCatchingFaults(void (*call)(void* context), void* context) {
    InstallHandlerOnce();
    Guard guard;
    guard.outer = tGuard;
    tGuard = &guard;
    if (__builtin_setjmp(guard.resume) == 0) {
        Invoke(guard, call, context);
        tGuard = guard.outer;
        return 0;
    }
    // Back from ResumeAfterFault: the call ended in a fault.
    tGuard = guard.outer;
    return guard.code;
}
