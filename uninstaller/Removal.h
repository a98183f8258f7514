// Morrant's removal: the places that must stay, the recursive directory
// removal, the removal sequence and the start of the clean-up batch file.
// None of it needs the window, so tests and tools call it directly.
#pragma once

#include "uninstaller/CleanUpStart.h"
#include "uninstaller/DirectoryTree.h"
#include "uninstaller/ProtectedPlaces.h"
#include "uninstaller/RemovalSequence.h"
