// The installer's one input: its first command-line argument.
#pragma once

#include <string>

inline constexpr char kAutoInstallSwitch[] = "/autoinstall";

// The first argument after the program's name (UTF-8), empty if there is none.
std::string FirstArgument();

// True exactly when the first argument is "/autoinstall": same length, same
// characters, same letter case.
bool UnattendedModeRequested();
