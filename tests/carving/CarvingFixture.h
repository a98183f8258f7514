// Shared by the carving tests: file helpers and a fixture with a Windows
// folder, an install directory and a source image in the prefix.
#pragma once

#include "common/SpecialFolder.h"
#include "core/image/ImageLayout.h"
#include "installer/Carving.h"
#include "installer/FileStream.h"
#include "tests/carving/RecordedImage.h"
#include "tests/support/SameBytes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace carving_test {

using Bytes = std::vector<unsigned char>;

// Shared for everything: the carving may hold the file still.
inline Bytes ReadAll(const std::string& path) {
    Bytes bytes;
    ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An image of `size` bytes with the library's "MZ" and the archive's local
// header signature where the layout puts them, and a counting pattern elsewhere.
inline Bytes MakeImage(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>(i * 7 + i / 251);
    const unsigned char mz[] = {'M', 'Z'}, pk[] = {0x50, 0x4B, 0x03, 0x04};
    for (size_t i = 0; i < 2 && UnzipLibraryOffset + i < size; ++i)
        image[UnzipLibraryOffset + i] = mz[i];
    for (size_t i = 0; i < 4 && PayloadOffset + i < size; ++i)
        image[PayloadOffset + i] = pk[i];
    return image;
}

class Carving : public ::testing::Test {
  protected:
    void SetUp() override {
        windows_ = GetSpecialFolder(SpecialFolder::Windows);
        ASSERT_FALSE(windows_.empty());
        CreateDirectoryA((windows_ + "\\Temp").c_str(), nullptr);
        installDir_ = windows_ + "\\Temp\\carve-test\\";
        ASSERT_TRUE(CreateDirectoryA(installDir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        source_ = windows_ + "\\Temp\\source-image.exe";
        copy_ = windows_ + kTemporaryCopySuffix;
        system_ = windows_ + "\\Temp\\carve-test-system.ini";
        WriteAll(system_, kSystemContent);
    }

    // A file of the system that a link planted in our way leads to.
    static inline const Bytes kSystemContent = {'[', 's', 'y', 's', 't', 'e', 'm', ']'};
    static constexpr DWORD kSystemAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    // Its content, and whether it is read-only and hidden (`attributes`).
    void ExpectSystemFileUntouched(DWORD attributes = 0) const {
        EXPECT_TRUE(test_bytes::SameBytes(ReadAll(system_), kSystemContent));
        EXPECT_EQ(GetFileAttributesA(system_.c_str()) & kSystemAttributes, attributes);
    }

    // The record of an image's parts: the library slot and everything behind it.
    static PayloadRecord RecordOf(const Bytes& image) {
        return RecordParts(image.data() + UnzipLibraryOffset, UnzipLibrarySize, image.data() + PayloadOffset,
                           image.size() - PayloadOffset);
    }
    ImageToCarve Source(const PayloadRecord& record) const { return {WideOf(source_), record}; }
    // Carves the source image, checked against `record`, and takes the
    // carved files over from the carving, which then deletes none of them.
    void Carve(const PayloadRecord& record) {
        CarvedFiles carved = CarveAppendedDataFrom(Source(record), windows_, installDir_);
        carvedCopy_ = carved.TemporaryCopy();
        carved.Release();
    }
    // The carved parts and working copies that are left, by name.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const std::string& pattern : {Library(), Archive(), windows_ + "\\Temp\\~Kelvane*"}) {
            WIN32_FIND_DATAA found;
            const HANDLE find = FindFirstFileA(pattern.c_str(), &found);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do
                left.push_back(found.cFileName);
            while (FindNextFileA(find, &found));
            FindClose(find);
        }
        return left;
    }
    std::string Library() const { return installDir_ + kCarvedLibraryName; }
    std::string Archive() const { return installDir_ + kCarvedArchiveName; }

    std::string windows_, installDir_, source_, copy_, system_;
    std::string carvedCopy_;  // the copy the last carving made
};

}  // namespace carving_test
