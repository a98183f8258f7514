#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "Text.h"

std::string FirstArgument() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return {};
    std::string first = count > 1 ? ui::Narrow(arguments[1]) : std::string();
    LocalFree(arguments);
    return first;
}

bool UnattendedModeRequested() {
    return FirstArgument() == kAutoInstallSwitch;
}
