// Platform-neutral rules of the recursive directory removal: the attribute
// filter of a directory listing, and the guard that keeps the removal away
// from roots and system folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace removal {

// Attribute bits of a directory entry, as the file system reports them.
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kHidden = 0x02;
constexpr std::uint32_t kSystem = 0x04;
constexpr std::uint32_t kVolumeLabel = 0x08;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kArchive = 0x20;
constexpr std::uint32_t kReparsePoint = 0x400;  // junction, symbolic link, mount point

// The listing of files: everything but directories (47).
constexpr std::uint32_t kFileListing = kReadOnly | kHidden | kSystem | kVolumeLabel | kArchive;
// The listing of subdirectories (16): leaves out hidden and system entries.
constexpr std::uint32_t kDirectoryListing = kDirectory;

// True when a listing started with `attributeSet` yields an entry carrying
// `entryAttributes`: the entry carries none of hidden, system, volume label and
// directory that the set lacks. Read-only, archive and all further bits never
// keep an entry out.
bool ListingYields(std::uint32_t entryAttributes, std::uint32_t attributeSet);

// True for the listing's own entries "." and "..".
bool IsDotEntry(const std::string& name);

// What the removal does with an entry that its listing of subdirectories
// yields (other than "." and ".."), and with the directory it is given.
enum class DirectoryStep {
    Enter,       // empty it and remove it (for a plain file: lists and removes nothing)
    RemoveLink,  // a reparse point: remove the link itself, never what it points at
};
// A reparse point is never entered, whatever it points at: a junction to the
// Windows folder inside the engine's directory must not have its files deleted.
DirectoryStep StepFor(std::uint32_t entryAttributes);

// `path` with one backslash appended unless it is empty or already ends in one.
std::string WithTrailingBackslash(const std::string& path);

// A full path (as the system's full-path resolution gives it) reduced to a form
// that compares alike for alike: forward slashes as backslashes, the "\\?\" and
// "\\.\" prefixes dropped ("\\?\UNC\" becomes "\\"), repeated and trailing
// backslashes removed (a drive root keeps none: "C:"), letters folded to upper
// case in code page 1252.
std::string NormalisePath(const std::string& fullPath);

// True for a drive ("C:\") or a share root ("\\server\share\"), and for any
// path too short to be below one of them.
bool IsRootPath(const std::string& fullPath);

// True for a path that names the same place from every current directory: a
// drive letter followed by a backslash or slash, or a path that starts with
// two of them (a share, "\\?\" or "\\.\"). "C:", "C:BDE", "\BDE" and "BDE"
// depend on the current directory (of that drive).
bool IsFullyQualified(const std::string& path);

// Whether a directory tree may be removed at `fullPath`: never an empty path, a
// drive or share root, one of the `protectedFolders` or a folder that contains
// one of them. An empty entry in `protectedFolders` stands for a folder that
// could not be resolved; nothing can be proven safe then, so nothing may go.
// All paths are full paths; letter case does not matter.
bool MayRemoveTree(const std::string& fullPath, const std::vector<std::string>& protectedFolders);

}  // namespace removal
