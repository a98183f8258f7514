#include "common/FaultGuard.h"

#include <cstdint>

namespace {

// One guarded call on this thread; an inner one points to the call it runs in.
struct Guard {
    DWORD code = 0;
    bool suspended = false;
    Guard* outer = nullptr;
#ifndef _WIN64
    void* resume[5] = {};  // __builtin_setjmp's buffer
#endif
};

thread_local Guard* tGuard = nullptr;

// The floating-point control state that our code runs with. A library may
// change it (precision, rounding, unmasked exceptions) and fault before it
// puts it back.
struct FloatState {
    unsigned short x87 = 0;
    unsigned int mxcsr = 0;
    bool sse = false;
};

FloatState SaveFloatState() {
    FloatState state;
    __asm__ volatile("fnstcw %0" : "=m"(state.x87));
#ifdef _WIN64
    state.sse = true;
#else
    state.sse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
#endif
    if (state.sse)
        __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

void RestoreFloatState(const FloatState& state) {
    // The fault may have left values on the x87 stack and exception flags
    // pending: both cleared, then our control word again.
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(state.x87));
    if (state.sse)
        __asm__ volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

// Whether the guard of this frame takes the exception: a fault, on its first
// pass (not while frames are unwound), with the guard armed.
bool Takes(const EXCEPTION_RECORD& record, const Guard& guard) {
    return (record.ExceptionFlags & EXCEPTION_UNWIND) == 0 && !guard.suspended && IsHardwareFault(record.ExceptionCode);
}

}  // namespace

#ifdef _WIN64

// The guarded call's frame: GuardedCall(call, context, guard) calls
// call(context) and returns 0. Its function-table entry names
// GuardFrameHandler, which the dispatcher asks about every exception that
// leaves the call unhandled; for a fault it unwinds to GuardResume with the
// fault's code as the result. The guard's address lies in the frame, 32 bytes
// above the frame's stack pointer (the callee's home space lies below it).
extern "C" DWORD GuardedCall(void (*call)(void*), void* context, void* guard);
extern "C" char GuardResume[];
extern "C" EXCEPTION_DISPOSITION GuardFrameHandler(EXCEPTION_RECORD* record,
                                                   void* frame,
                                                   CONTEXT* context,
                                                   DISPATCHER_CONTEXT* dispatcher);

__asm__(
    ".text\n"
    ".globl GuardedCall\n"
    ".def GuardedCall; .scl 2; .type 32; .endef\n"
    ".seh_proc GuardedCall\n"
    "GuardedCall:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler GuardFrameHandler, @except, @unwind\n"
    "    movq %r8, 32(%rsp)\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    callq *%rax\n"
    "    xorl %eax, %eax\n"
    ".globl GuardResume\n"
    "GuardResume:\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

extern "C" EXCEPTION_DISPOSITION GuardFrameHandler(EXCEPTION_RECORD* record,
                                                   void* frame,
                                                   CONTEXT*,
                                                   DISPATCHER_CONTEXT* dispatcher) {
    Guard& guard = **reinterpret_cast<Guard**>(static_cast<char*>(frame) + 32);
    if (!Takes(*record, guard))
        return ExceptionContinueSearch;
    guard.code = record->ExceptionCode;
    // Runs the unwind handlers of the library's frames and continues at
    // GuardResume with the frame's stack and the library's saved registers.
    RtlUnwindEx(frame, GuardResume, record, reinterpret_cast<void*>(static_cast<ULONG_PTR>(guard.code)),
                dispatcher->ContextRecord, dispatcher->HistoryTable);
    return ExceptionContinueSearch;  // not reached
}

DWORD CallCatchingFaults(void (*call)(void* context), void* context) {
    Guard guard;
    guard.outer = tGuard;
    tGuard = &guard;
    const FloatState floatState = SaveFloatState();
    DWORD code = 0;
    try {
        code = GuardedCall(call, context, &guard);
    } catch (...) {
        // Not ours to handle; the guard just must not outlive its call.
        tGuard = guard.outer;
        throw;
    }
    tGuard = guard.outer;
    if (code != 0)
        RestoreFloatState(floatState);
    return code;
}

#else

namespace {

// The guard's record on the thread's handler chain. It lies on the stack, as
// the dispatcher requires, and the chain points at its first member.
struct Registration {
    EXCEPTION_REGISTRATION_RECORD record;
    Guard* guard;
};

// The chain's head is the first word of the thread's information block.
EXCEPTION_REGISTRATION_RECORD* ChainHead() {
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

}  // namespace

// RtlUnwind(frame, ...) with the registers that it may change saved around
// it: it runs the unwind handlers of the frames above `frame` and leaves the
// chain pointing at `frame`.
extern "C" void UnwindChainTo(void* frame, EXCEPTION_RECORD* record);

__asm__(
    ".text\n"
    ".globl _UnwindChainTo\n"
    ".def _UnwindChainTo; .scl 2; .type 32; .endef\n"
    "_UnwindChainTo:\n"
    "    pushl %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl $0\n"        // return value
    "    pushl 28(%esp)\n"  // the exception record
    "    pushl $1f\n"       // where to go on: right here
    "    pushl 32(%esp)\n"  // the frame
    "    call _RtlUnwind@16\n"
    "1:\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

// The guard's handler on the chain. Named, so that the link map shows where
// it lies: Windows calls a handler only in an image without NO_SEH and, in one
// with a SafeSEH table, listed there, which the structure tests check.
extern "C" EXCEPTION_DISPOSITION NTAPI GuardFrameHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
    Guard& guard = *static_cast<Registration*>(frame)->guard;
    if (!Takes(*record, guard))
        return ExceptionContinueSearch;
    guard.code = record->ExceptionCode;
    UnwindChainTo(frame, record);
    __builtin_longjmp(guard.resume, 1);
}

namespace {

// A frame of its own below CallCatchingFaults, which holds the record for the
// time of the call.
__attribute__((noinline)) void Invoke(Guard& guard, void (*call)(void*), void* context) {
    Registration registration{{ChainHead(), GuardFrameHandler}, &guard};
    SetChainHead(&registration.record);
    try {
        call(context);
    } catch (...) {
        SetChainHead(registration.record.Next);
        throw;
    }
    SetChainHead(registration.record.Next);
}

}  // namespace

DWORD CallCatchingFaults(void (*call)(void* context), void* context) {
    Guard guard;
    guard.outer = tGuard;
    tGuard = &guard;
    const FloatState floatState = SaveFloatState();
    EXCEPTION_REGISTRATION_RECORD* const chain = ChainHead();
    if (__builtin_setjmp(guard.resume) == 0) {
        try {
            Invoke(guard, call, context);
        } catch (...) {
            tGuard = guard.outer;
            throw;
        }
        tGuard = guard.outer;
        return 0;
    }
    // Back from GuardFrameHandler: the call ended in a fault.
    SetChainHead(chain);
    RestoreFloatState(floatState);
    tGuard = guard.outer;
    return guard.code;
}

#endif

FaultGuardSuspension::FaultGuardSuspension() : depth_(0) {
    // Guards further out than a suspended one are suspended already.
    for (Guard* guard = tGuard; guard != nullptr && !guard->suspended; guard = guard->outer) {
        guard->suspended = true;
        ++depth_;
    }
}

FaultGuardSuspension::~FaultGuardSuspension() {
    Guard* guard = tGuard;
    for (unsigned i = 0; i < depth_ && guard != nullptr; ++i, guard = guard->outer)
        guard->suspended = false;
}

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
