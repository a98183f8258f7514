#include "common/CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "common/Scoped.h"

CommandLine ParseArguments(const std::vector<std::wstring>& arguments, const char* unattendedSwitch) {
    CommandLine parsed;
    parsed.arguments = arguments;
    if (!arguments.empty())
        parsed.firstArgument = arguments.front();
    // The switch is ASCII: compared character by character, no conversion.
    const std::wstring unattended(unattendedSwitch,
                                  unattendedSwitch + std::char_traits<char>::length(unattendedSwitch));
    parsed.unattended = parsed.firstArgument == unattended;
    parsed.verify = parsed.firstArgument == std::wstring(kVerifySwitch, kVerifySwitch + sizeof kVerifySwitch - 1);
    const std::wstring log = kLogSwitch;
    for (const std::wstring& argument : arguments) {
        if (argument.compare(0, log.size(), log) == 0) {
            parsed.logRequested = true;
            parsed.logPath = argument.substr(log.size());
        }
    }
    return parsed;
}

const CommandLine& ProgramCommandLine(const char* unattendedSwitch) {
    // Initialised once, so the first caller's switch decides and later ones are ignored.
    static const CommandLine parsed = [unattendedSwitch] {
        std::vector<std::wstring> arguments;
        int count = 0;
        // The wide form: a log path with characters outside the code page stays whole.
        const ScopedLocalMemory<LPWSTR*> split(CommandLineToArgvW(GetCommandLineW(), &count));
        // A failed split leaves no arguments, which parses as an attended run without a log.
        if (split) {
            for (int i = 1; i < count; ++i)
                arguments.emplace_back(split.Get()[i]);
        }
        return ParseArguments(arguments, unattendedSwitch);
    }();
    return parsed;
}
