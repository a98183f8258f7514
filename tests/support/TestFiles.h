// Files and directories as the Wine tests lay them out and inspect them.
// Paths are in the 8-bit code page, as the programs under test use them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/SameBytes.h"

namespace wine_test {

using Bytes = std::vector<unsigned char>;

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The whole file, or nothing when it cannot be read.
Bytes ReadBytes(const std::string& path);
// The whole file as text, or "<missing>" when it cannot be read.
std::string ReadFileText(const std::string& path);
bool WriteBytes(const std::string& path, const Bytes& bytes);

using test_bytes::SameBytes;
// Success when the file at `path` holds exactly `expected`, byte for byte;
// otherwise the failure names the file and says how it differs (SameBytes),
// or that it cannot be read.
testing::AssertionResult FileHolds(const std::string& path, std::string_view expected);
testing::AssertionResult FileHolds(const std::string& path, const Bytes& expected);
bool WriteFile(const std::string& path, const std::string& content);

// One entry of a directory as the file system lists it.
struct DirectoryEntry {
    std::string name;  // as stored, letter case included; from WalkTree the path below the walked folder
    DWORD attributes = 0;
    ULONGLONG size = 0;     // files only
    ULONGLONG written = 0;  // last write time, files only
    bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // A symbolic link, junction or mount point.
    bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// What `folder` (with or without a trailing backslash) holds that matches
// `pattern`, hidden and system entries included, without "." and "..", in the
// file system's order. Empty when the folder cannot be listed.
std::vector<DirectoryEntry> ListDirectory(const std::string& folder, const std::string& pattern = "*");

// The names of the files and directories in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// Everything below `folder`, depth first, each directory before what it
// holds. Links are listed but never entered: they lead out of the tree or back
// into it.
std::vector<DirectoryEntry> WalkTree(const std::string& folder);

// Removes a file or a directory tree, read-only files included.
void RemoveTree(const std::string& path);

// The harness's small file system (a tmpfs mounted at a folder of the prefix's
// drive C:, another volume to Wine as a second disk is to Windows), or empty
// with `why` there is none; a case without it is skipped, never passed.
std::string SmallDisk(std::string& why);

}  // namespace wine_test
