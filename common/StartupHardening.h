// The first thing both programs do: take the places a stranger can write to out
// of the library search, before any window or shell code loads a library.
#pragma once

// Never fails and never shows anything; a library that cannot be loaded early
// (an older Windows lacks some) is simply left to its usual load.
void HardenLibrarySearch();

// For a program that loads no library of its own by name (the uninstaller):
// every later load by bare name, its own and those of the system libraries,
// searches the system folder only, never the executable's folder or the
// current directory. Where the system cannot restrict the search (an older
// Windows without the call), the same as HardenLibrarySearch.
void LimitLibrarySearchToSystemFolder();

// The same for the libraries that come with the first window (theming, window
// frames); the window layer calls it before it makes any window or box.
void HardenWindowLibraries();
