// Numbers as text without the C library's formatted output, which would
// bring its whole floating-point printer into the programs' images (they
// must fit their fixed slots).
#pragma once

#include <cstdint>
#include <string>

// `value` in decimal, with leading zeros to at least `width` digits.
inline std::string Digits(std::uint64_t value, std::size_t width = 1) {
    std::string text = std::to_string(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// `value` rounded to hundredths, as "12.34" ("-0.50" below zero).
inline std::string Hundredths(double value) {
    const bool negative = value < 0;
    const auto hundredths = static_cast<std::uint64_t>((negative ? -value : value) * 100 + 0.5);
    return (negative ? "-" : "") + std::to_string(hundredths / 100) + "." + Digits(hundredths % 100, 2);
}
