// bench-remove: runs the uninstaller's DeleteDirectoryTree on one directory.
#include "uninstaller/Removal.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench-remove DIRECTORY\n");
        return 2;
    }
    DeleteDirectoryTree(argv[1], "*", true);
    return 0;
}
