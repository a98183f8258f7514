/*
 * Takes the first argument from the wide command line as Windows splits it, quotes included, and
 * compares it with the unattended switch.
 */
#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "Scoped.h"
#include "Text.h"

std::string FirstArgument() {
    int count = 0;
    const ScopedLocalMemory<LPWSTR*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    // A command line that cannot be split counts as one without arguments.
    if (!arguments)
        return {};
    return count > 1 ? ui::Narrow(arguments.Get()[1]) : std::string();
}

bool UnattendedModeRequested() {
    return FirstArgument() == kAutoInstallSwitch;
}
