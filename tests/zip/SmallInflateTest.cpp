#include "core/zip/SmallInflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Raw deflate data of `input` as zlib makes it.
Bytes Deflate(const Bytes& input, int level, int strategy) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Bytes Sample(size_t size, int kind) {
    std::mt19937 random(static_cast<unsigned>(size * 7 + static_cast<size_t>(kind)));
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        if (kind == 0)
            bytes[i] = static_cast<std::uint8_t>(random());  // no repeats: stored blocks or plain literals
        else if (kind == 1)
            bytes[i] = static_cast<std::uint8_t>("engine settings "[random() % 16]);  // short repeats
        else
            bytes[i] = static_cast<std::uint8_t>(i < 40000 ? i % 251 : 0);  // long distances and runs
    }
    return bytes;
}

TEST(SmallInflate, InflatesWhatZlibDeflatesAndComputesItsCrc) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{81}, size_t{5000}, size_t{70000}, size_t{300000}}) {
        for (int kind = 0; kind < 3; ++kind) {
            const Bytes input = Sample(size, kind);
            for (const auto& [level, strategy] :
                 {std::pair{0, Z_DEFAULT_STRATEGY}, std::pair{1, Z_DEFAULT_STRATEGY}, std::pair{9, Z_DEFAULT_STRATEGY},
                  std::pair{6, Z_FIXED}, std::pair{6, Z_HUFFMAN_ONLY}, std::pair{6, Z_RLE}}) {
                const Bytes deflated = Deflate(input, level, strategy);
                Bytes out;
                ASSERT_TRUE(zip::InflateSmall(deflated.data(), deflated.size(), input.size(), out))
                    << size << " " << kind << " " << level << " " << strategy;
                EXPECT_EQ(out, input) << size << " " << kind << " " << level << " " << strategy;
            }
            EXPECT_EQ(zip::Crc32(0, input.data(), input.size()),
                      crc32(crc32(0, nullptr, 0), input.data(), static_cast<uInt>(input.size())));
        }
    }
    // In pieces, as a file is read.
    const Bytes input = Sample(5000, 1);
    std::uint32_t crc = 0;
    for (size_t at = 0; at < input.size(); at += 999)
        crc = zip::Crc32(crc, input.data() + at, std::min<size_t>(999, input.size() - at));
    EXPECT_EQ(crc, zip::Crc32(0, input.data(), input.size()));
}

TEST(SmallInflate, DamagedDataFailsWithinItsBounds) {
    const Bytes input = Sample(20000, 1);
    const Bytes deflated = Deflate(input, 9, Z_DEFAULT_STRATEGY);
    Bytes out;
    // More than the limit, cut short, or nothing.
    EXPECT_FALSE(zip::InflateSmall(deflated.data(), deflated.size(), input.size() - 1, out));
    EXPECT_LE(out.size(), input.size() - 1);
    EXPECT_FALSE(zip::InflateSmall(deflated.data(), deflated.size() / 2, input.size(), out));
    EXPECT_FALSE(zip::InflateSmall(deflated.data(), 0, input.size(), out));
    const Bytes reservedType{0x07}, storedWithBadLength{0x01, 0x05, 0x00, 0x00, 0x00, 'a'};
    EXPECT_FALSE(zip::InflateSmall(reservedType.data(), reservedType.size(), 100, out));
    EXPECT_FALSE(zip::InflateSmall(storedWithBadLength.data(), storedWithBadLength.size(), 100, out));
    // Every byte flipped in turn: never more than the limit, never a read
    // outside (the sanitizers of the fuzz build would see it).
    for (size_t at = 0; at < deflated.size(); at += 7) {
        Bytes damaged = deflated;
        damaged[at] ^= 0x5A;
        zip::InflateSmall(damaged.data(), damaged.size(), input.size(), out);
        EXPECT_LE(out.size(), input.size());
    }
}

}  // namespace
