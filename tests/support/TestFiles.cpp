#include "tests/support/TestFiles.h"

#include <algorithm>

#include "common/Scoped.h"

namespace wine_test {

namespace {

// An empty `name` still adds the separator: "C:\T" and "" give "C:\T\". The first level of Walk
// passes that on to ListDirectory, which then joins its pattern without doubling the backslash.
std::string Joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// The cast has to come before the shift, because shifting a 32-bit DWORD by 32 is undefined. High
// 1 and low 5 give 4294967301.
ULONGLONG Combined(DWORD high, DWORD low) {
    return static_cast<ULONGLONG>(high) << 32 | low;
}

// The whole file into `content`; false when it cannot be read.
template <typename Container>
bool ReadWhole(const std::string& path, Container& content) {
    // Sharing writes and deletes lets a file be read while another process still has it open for
    // writing.
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !GetFileSizeEx(file.Get(), &size))
        return false;
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file succeeds without a read. After a short read `content` keeps its full size, so
    // callers must discard it on false.
    return content.empty() ||
           (ReadFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) &&
            read == content.size());
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    // The `::` selects the Win32 function; the WriteFile of this namespace would hide it
    // otherwise.
    return size == 0 || (::WriteFile(file.Get(), data, static_cast<DWORD>(size), &written, nullptr) && written == size);
}

void Walk(const std::string& folder, const std::string& below, std::vector<DirectoryEntry>& found) {
    for (DirectoryEntry& entry : ListDirectory(Joined(folder, below))) {
        // `below` is empty or ends in a backslash, so "a\" and "b.txt" give "a\b.txt".
        entry.name = below + entry.name;
        // Both this and `path` are taken before the entry is moved from.
        const bool enter = entry.IsDirectory() && !entry.IsLink();
        const std::string path = entry.name;
        found.push_back(std::move(entry));
        if (enter)
            Walk(folder, path + "\\", found);
    }
}

}  // namespace

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path
    // would pass without the first test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Bytes ReadBytes(const std::string& path) {
    Bytes bytes;
    return ReadWhole(path, bytes) ? bytes : Bytes();
}

std::string ReadFileText(const std::string& path) {
    std::string text;
    return ReadWhole(path, text) ? text : "<missing>";
}

testing::AssertionResult FileHolds(const std::string& path, std::string_view expected) {
    std::string content;
    if (!ReadWhole(path, content))
        return testing::AssertionFailure() << path << " cannot be read (error " << GetLastError() << ")";
    testing::AssertionResult same = SameBytes(content, expected);
    if (!same)
        return testing::AssertionFailure() << path << " holds " << same.message();
    return same;
}

testing::AssertionResult FileHolds(const std::string& path, const Bytes& expected) {
    return FileHolds(path, std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    return WriteWhole(path, bytes.data(), bytes.size());
}

bool WriteFile(const std::string& path, const std::string& content) {
    return WriteWhole(path, content.data(), content.size());
}

std::vector<DirectoryEntry> ListDirectory(const std::string& folder, const std::string& pattern) {
    std::vector<DirectoryEntry> entries;
    WIN32_FIND_DATAA data;
    ScopedFind listing(FindFirstFileA(Joined(folder, pattern).c_str(), &data));
    if (!listing)
        return entries;
    do {
        const std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        DirectoryEntry entry;
        entry.name = name;
        entry.attributes = data.dwFileAttributes;
        if (!entry.IsDirectory()) {
            entry.size = Combined(data.nFileSizeHigh, data.nFileSizeLow);
            entry.written = Combined(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileA(listing.Get(), &data));
    return entries;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : ListDirectory(folder))
        names.push_back(entry.name);
    // Sorts by byte value, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<DirectoryEntry> WalkTree(const std::string& folder) {
    std::vector<DirectoryEntry> found;
    Walk(folder, "", found);
    return found;
}

void RemoveTree(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileA(path.c_str());
        return;
    }
    for (const std::string& name : NamesIn(path))
        RemoveTree(path + "\\" + name);
    RemoveDirectoryA(path.c_str());
}

std::string SmallDisk(std::string& why) {
    char small[MAX_PATH] = {}, refused[512] = {};
    if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_REFUSED", refused, sizeof refused) > 0)
        why = refused;
    else if (GetEnvironmentVariableA("KELVANE_SMALL_DISK_PATH", small, MAX_PATH) == 0)
        why = "the harness was not asked for one";
    return small;
}

}  // namespace wine_test
