// Writing one starting input of a fuzz target's corpus.
#pragma once

#include <cstdio>
#include <string>

// True when all of `bytes` reached the file at `path`.
template <typename Bytes>
bool SaveSeed(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}
