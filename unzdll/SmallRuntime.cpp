// The library must fit a slot of 120320 bytes in the installer image.
// libstdc++'s default terminate handler prints a demangled type name, and its
// __throw_* helpers build formatted std::logic_error objects: together they
// pull in the demangler, a printf and most of the exception hierarchy (over
// 100 KB). These replacements keep the contract that matters here: the
// exception still unwinds to UnzDllExec, which turns an allocation failure
// into UNZ_ERR_NO_MEMORY and anything else into UNZ_ERR_ABORT.
#include <bits/functexcept.h>

#include <cstdlib>
#include <new>

namespace {
// A container was misused (length or index out of range): a fault of ours.
struct ContainerFault {};
}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() {
    throw bad_alloc();
}
void __throw_bad_array_new_length() {
    throw bad_alloc();
}
void __throw_length_error(const char*) {
    throw ContainerFault();
}
void __throw_logic_error(const char*) {
    throw ContainerFault();
}
void __throw_out_of_range_fmt(const char*, ...) {
    throw ContainerFault();
}
}  // namespace std
