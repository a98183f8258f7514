// A library whose helper thread faults: every write to a file made on a
// thread other than the one that called UnzDllExec writes through a null
// pointer. The library's own calls of WriteFile go through the pointer
// defined here, which takes the place of the import table's entry.
#include "unzdll/UnzDll.h"

extern "C" long WINAPI UnzDllExec(const UnzRequest* request);

namespace {

DWORD gCallingThread = 0;

BOOL WINAPI
WriteFaultingOffTheCallingThread(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (GetCurrentThreadId() != gCallingThread) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = static_cast<int>(size);
    }
    using WriteFileFunction = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    static const auto write = reinterpret_cast<WriteFileFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
    return write(file, data, size, written, overlapped);
}

}  // namespace

#ifdef _WIN64
#define KELVANE_IMPORTED_WRITE_FILE "__imp_WriteFile"
#else
#define KELVANE_IMPORTED_WRITE_FILE "__imp__WriteFile@20"
#endif
extern "C" {
extern void* const kImportedWriteFile;
void* const kImportedWriteFile asm(KELVANE_IMPORTED_WRITE_FILE) =
    reinterpret_cast<void*>(&WriteFaultingOffTheCallingThread);
}

extern "C" long WINAPI ExecRecordingItsThread(const UnzRequest* request) {
    gCallingThread = GetCurrentThreadId();
    return UnzDllExec(request);
}
