// The programs' command line, read once at start. The first argument alone
// selects the unattended mode (exactly the program's switch: same length,
// same characters, same letter case); "/log=PATH" may stand anywhere and
// asks for a log of the run.
#pragma once

#include <string>
#include <vector>

inline constexpr char kAutoInstallSwitch[] = "/autoinstall";
inline constexpr char kAutoUninstallSwitch[] = "/autouninstall";
inline constexpr wchar_t kLogSwitch[] = L"/log=";
// Kelvane's check of an installation; only as the first argument, exactly so.
inline constexpr char kVerifySwitch[] = "/verify";

struct CommandLine {
    std::wstring firstArgument;  // empty if there is none
    bool unattended = false;
    bool logRequested = false;
    std::wstring logPath;                 // the text after "/log=" of the last such argument
    bool verify = false;                  // the first argument is "/verify"
    std::vector<std::wstring> arguments;  // all of them, in their order
};

// Reads the arguments after the program's name; `unattendedSwitch` is the
// program's own ("/autoinstall" or "/autouninstall").
CommandLine ParseArguments(const std::vector<std::wstring>& arguments, const char* unattendedSwitch);

// The process's command line (GetCommandLineW, split as the C runtime
// splits it), parsed on the first call; later calls return the same.
const CommandLine& ProgramCommandLine(const char* unattendedSwitch);
