// Builds engine configuration files token by token, for the parser's tests and
// its fuzzer's seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace config_tokens {

using Bytes = std::vector<std::uint8_t>;

inline void Word(Bytes& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

inline void Text(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// A section with its children's tokens.
inline Bytes Section(const std::string& name, const Bytes& children) {
    Bytes out;
    Word(out, 3);
    Word(out, 0);
    Text(out, name);
    Word(out, 1);
    out.insert(out.end(), children.begin(), children.end());
    Word(out, 2);
    return out;
}

inline Bytes Parameter(const std::string& name, const std::string& value) {
    Bytes out;
    Word(out, 3);
    Word(out, 1);
    Text(out, name);
    Word(out, 4);
    Text(out, value);
    return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace config_tokens
