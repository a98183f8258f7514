// What the test variants of the unzip library put in place of one of its
// exports (CMakeLists.txt beside this file says which variant exports which).
// Everything else is the shipped library's own code.
#include "unzdll/UnzDll.h"

extern "C" long WINAPI UnzDllExec(const UnzRequest* request);

// A library that reports a version the archive component refuses: too old,
// or beyond the range it knows.
extern "C" long WINAPI ReportsVersion175() {
    return 175;
}

extern "C" long WINAPI ReportsVersion301() {
    return 301;
}

// A library with a fault in its run: it writes through a null pointer
// before it does anything else.
extern "C" long WINAPI CrashingExec(const UnzRequest* request) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = request != nullptr ? static_cast<int>(request->options) : 0;
    return UnzDllExec(request);
}
