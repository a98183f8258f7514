// What happens when an exception escapes everything, or a noexcept function
// throws. The C++ library's own handler writes the exception's type, demangled,
// to the standard error stream, which a window program does not have, and
// carries the whole demangler with it: about 46 KB of a program image that must
// fit a fixed slot. This one ends the process the same way, without the text.
// It is linked into each program directly, so that the library's handler is
// never pulled in.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

}  // namespace __gnu_cxx
