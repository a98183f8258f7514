// "FAULTFRAMES.DLL", built for the fault guard's tests only: a library with
// exception frames of its own, as libraries built by other compilers have
// them. On i686 a frame is a record on the thread's handler chain (FS:[0]);
// on x86_64 it is CallInFrame's function-table entry, which names the same
// handler. The handler repairs a store through a null pointer in
// StoreThrough when asked to, lets an expected software exception go on,
// counts the unwinds it sees and leaves every other exception to the frames
// further out.
#include <windows.h>

extern "C" {
int WINAPI StoreThrough(int* target, int value);
int WINAPI StoreInOwnFrame(int* target, int value, BOOL repairs);
int WINAPI CallInRepairingFrame(void (*body)(void*), void* context);
BOOL WINAPI RaiseInOwnFrame(DWORD code);
void WINAPI ChangeFloatStateAndFault(void);
LONG WINAPI FrameRepairs(void);
LONG WINAPI FrameUnwinds(void);

// The store instruction in StoreThrough, which takes its target from ECX/RCX.
extern char StoreThroughStore[];
int CallInFrame(int (*body)(void*), void* context);
EXCEPTION_DISPOSITION NTAPI FrameHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher);
}

namespace {

bool gRepairs = false;
DWORD gExpectedRaise = 0;
LONG gRaisedSeen = 0;
LONG gRepaired = 0;
LONG gUnwinds = 0;
int gScratch = 0;

}  // namespace

#ifdef _WIN64

__asm__(
    ".text\n"
    ".globl StoreThrough\n"
    "StoreThrough:\n"
    ".globl StoreThroughStore\n"
    "StoreThroughStore:\n"
    "    movl %edx, (%rcx)\n"
    "    movl (%rcx), %eax\n"
    "    ret\n"
    ".globl CallInFrame\n"
    ".def CallInFrame; .scl 2; .type 32; .endef\n"
    ".seh_proc CallInFrame\n"
    "CallInFrame:\n"
    "    subq $40, %rsp\n"
    "    .seh_stackalloc 40\n"
    "    .seh_endprologue\n"
    "    .seh_handler FrameHandler, @except, @unwind\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    callq *%rax\n"
    "    nop\n"
    "    addq $40, %rsp\n"
    "    ret\n"
    ".seh_endproc\n");

namespace {

bool RepairStore(CONTEXT& context) {
    if (context.Rip != reinterpret_cast<DWORD64>(StoreThroughStore) || context.Rcx != 0)
        return false;
    context.Rcx = reinterpret_cast<DWORD64>(&gScratch);
    return true;
}

}  // namespace

#else

__asm__(
    ".text\n"
    ".globl _StoreThrough@8\n"
    "_StoreThrough@8:\n"
    "    movl 4(%esp), %ecx\n"
    "    movl 8(%esp), %eax\n"
    ".globl _StoreThroughStore\n"
    "_StoreThroughStore:\n"
    "    movl %eax, (%ecx)\n"
    "    movl (%ecx), %eax\n"
    "    ret $8\n");

namespace {

// The head of the thread's handler chain, the first word of its information block.
EXCEPTION_REGISTRATION_RECORD* ChainHead() {
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

bool RepairStore(CONTEXT& context) {
    if (context.Eip != reinterpret_cast<DWORD>(StoreThroughStore) || context.Ecx != 0)
        return false;
    context.Ecx = reinterpret_cast<DWORD>(&gScratch);
    return true;
}

}  // namespace

extern "C" int CallInFrame(int (*body)(void*), void* context) {
    EXCEPTION_REGISTRATION_RECORD record{ChainHead(), FrameHandler};
    SetChainHead(&record);
    const int result = body(context);
    SetChainHead(record.Next);
    return result;
}

#endif

extern "C" EXCEPTION_DISPOSITION NTAPI FrameHandler(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0) {
        ++gUnwinds;
        return ExceptionContinueSearch;
    }
    if (gExpectedRaise != 0 && record->ExceptionCode == gExpectedRaise) {
        ++gRaisedSeen;
        return ExceptionContinueExecution;  // raised as continuable: RaiseException returns
    }
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && gRepairs && RepairStore(*context)) {
        ++gRepaired;
        return ExceptionContinueExecution;  // the store is done again, into the scratch
    }
    return ExceptionContinueSearch;
}

namespace {

struct Store {
    int* target;
    int value;
};

struct Body {
    void (*body)(void*);
    void* context;
};

}  // namespace

extern "C" int WINAPI StoreInOwnFrame(int* target, int value, BOOL repairs) {
    gRepairs = repairs != FALSE;
    Store store{target, value};
    return CallInFrame(
        [](void* context) {
            const Store& s = *static_cast<Store*>(context);
            return StoreThrough(s.target, s.value);
        },
        &store);
}

extern "C" int WINAPI CallInRepairingFrame(void (*body)(void*), void* context) {
    gRepairs = true;
    Body call{body, context};
    return CallInFrame(
        [](void* context) {
            const Body& b = *static_cast<Body*>(context);
            b.body(b.context);
            return 0;
        },
        &call);
}

extern "C" BOOL WINAPI RaiseInOwnFrame(DWORD code) {
    gExpectedRaise = code;
    const LONG before = gRaisedSeen;
    CallInFrame(
        [](void*) {
            RaiseException(gExpectedRaise, 0, 0, nullptr);
            return 0;
        },
        nullptr);
    gExpectedRaise = 0;
    return gRaisedSeen > before;
}

extern "C" void WINAPI ChangeFloatStateAndFault(void) {
    // Rounding towards zero and single precision on the x87; rounding towards
    // zero and denormals flushed to zero in SSE. Then a fault no frame takes.
    const unsigned short x87 = 0x0C7F;
    const unsigned int mxcsr = 0xFF80;
    __asm__ volatile("fldcw %0" : : "m"(x87));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
    StoreThrough(nullptr, 1);
}

extern "C" LONG WINAPI FrameRepairs(void) {
    return gRepaired;
}

extern "C" LONG WINAPI FrameUnwinds(void) {
    return gUnwinds;
}
