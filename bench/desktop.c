/* Brings up the prefix's desktop. Windows always has one; Wine starts its
 * desktop process (explorer.exe /desktop) for the first program of a session
 * that asks for it, which costs that program about 0.2 s under load. The
 * benchmark runs this in every fresh prefix before the timed program, so that
 * no installer pays a cost that Windows does not have. */
#include <windows.h>

int main(void) {
    return GetDesktopWindow() != NULL ? 0 : 1;
}
