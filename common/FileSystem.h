// Small questions to the file system and the loader, answered the same way
// everywhere. Header-only, so that the unzip library, which links nothing of
// the programs' common code, asks them alike.
#pragma once

#include <windows.h>

#include <string>

// Whether `path` names an existing file (not a directory).
inline bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether `path` names an existing directory. An empty path names none (it
// would stand for the current directory).
inline bool DirectoryExists(const std::string& path) {
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The full path of a loaded module through `getModuleFileName` (the "A" or
// the "W" function), empty when the loader cannot tell. Not cut at MAX_PATH:
// a long path is read whole.
template <class Char>
std::basic_string<Char> ModulePathThrough(DWORD(WINAPI* getModuleFileName)(HMODULE, Char*, DWORD), HMODULE module) {
    std::basic_string<Char> path(MAX_PATH, Char(0));
    for (;;) {
        const DWORD length = getModuleFileName(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The full path of a loaded module, of the program's own executable when
// `module` is null, in the 8-bit code page.
inline std::string ModulePath(HMODULE module = nullptr) {
    return ModulePathThrough<char>(GetModuleFileNameA, module);
}

// The same in wide characters: the path whole, also where the 8-bit code page
// cannot spell it (a user named Michał or Иван).
inline std::wstring ModulePathW(HMODULE module = nullptr) {
    return ModulePathThrough<wchar_t>(GetModuleFileNameW, module);
}

// A wide path the system writes into the caller's buffer: `call(buffer, size)`
// answers the length written, the size it needs when the buffer is too small,
// or 0 when it fails. Called again with the size asked for until the path
// fits; empty when it fails.
template <typename Call>
std::wstring GrownPath(Call call) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
    return {};
}

// What an open file or directory is: its attributes, its size and its count
// of names (hard links).
struct HandleFacts {
    DWORD attributes = 0;
    ULONGLONG size = 0;
    DWORD links = 0;
};

// The facts of what is open in `handle`; false, with the system's error
// set, when it cannot tell. Asked without the volume: the whole file
// information (GetFileInformationByHandle) adds its serial number, which
// costs the system a question to the volume each time.
inline bool FactsOf(HANDLE handle, HandleFacts& facts) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.attributes = tag.FileAttributes;
    facts.size = static_cast<ULONGLONG>(standard.EndOfFile.QuadPart);
    facts.links = standard.NumberOfLinks;
    return true;
}

// The path by which the system reaches the file or directory open in
// `handle`, with its drive letter (links and junctions resolved); empty when
// it cannot tell.
inline std::wstring FinalPathOf(HANDLE handle) {
    return GrownPath([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

// The system folder, without a trailing backslash; empty when the system
// cannot tell (a path longer than MAX_PATH counts as unknown too).
inline std::string SystemFolder() {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string();
}
