// Linked into a test build of Kelvane in place of the application object's
// initialisation (the linker's --wrap): the start-up fails there, before any
// window, with this error, so that the program's handling of a start-up
// error can be watched from the outside.
#include <stdexcept>

namespace ui {
class Application;
}

#if defined(__i386__)
#define KELVANE_MEMBER_CALL __attribute__((thiscall))
#else
#define KELVANE_MEMBER_CALL
#endif

extern "C" void KELVANE_MEMBER_CALL __wrap__ZN2ui11Application10InitializeEv(ui::Application*) {
    throw std::runtime_error("Die Anwendung kann nicht starten");
}
