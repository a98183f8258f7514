// An installer image on disk as the carving takes it: its path and the record
// its program image holds (the running installer reads the record from its
// own loaded image instead).
#pragma once

#include "core/image/ImageLayout.h"
#include "core/image/PayloadRecord.h"
#include "installer/Carving.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

inline std::wstring WideOf(const std::string& path) {
    std::wstring wide(path.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// The record is read from the file's program image; none when it holds none.
inline ImageToCarve RecordedImage(const std::string& path) {
    ImageToCarve image{WideOf(path), std::nullopt};
    std::vector<std::uint8_t> program(UnzipLibraryOffset);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(program.data()), static_cast<std::streamsize>(program.size())))
        return image;
    try {
        image.record = DecodePayloadRecord(program.data() + PayloadRecordOffset(program));
    } catch (const std::exception&) {
    }
    return image;
}
