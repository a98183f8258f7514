/*
 * Decodes a raw deflate stream held in memory and computes CRC-32 checksums. InflateSmall makes an
 * Inflater for one run, which reads block after block; a compressed block first gets its two
 * Huffman tables, then one shared loop turns symbols into bytes and copies. The output vector is
 * also the history those copies read from, so there is no separate window. Errors set one flag
 * that is never cleared, and the loops stop on it.
 */
#include "core/zip/SmallInflate.h"

#include <array>

namespace zip {

namespace {

constexpr int kMaxBits = 15;
// The fixed code assigns lengths to 288 symbols, two more than a dynamic block may declare, so the
// symbol table is sized by the larger number.
constexpr int kMaxLengthCodes = 286, kMaxDistanceCodes = 30, kFixedLengthCodes = 288;

// A canonical code: count[n] is the number of symbols with codes of n bits, count[0] that of
// unused symbols. The used symbols are listed by code length, then by value, so no code needs to
// be stored.
struct Huffman {
    std::uint16_t count[kMaxBits + 1];
    std::uint16_t symbol[kFixedLengthCodes];
};

class Inflater {
  public:
    Inflater(const std::uint8_t* data, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out)
        : data_(data), size_(size), limit_(limit), out_(out) {}

    bool Run() {
        int last = 0;
        do {
            last = Bits(1);
            const int type = Bits(2);
            if (type == 0)
                Stored();
            else if (type == 1)
                Fixed();
            else if (type == 2)
                Dynamic();
            else
                failed_ = true;
        } while (!last && !failed_);
        return !failed_;
    }

  private:
    // Takes bits lowest first. From byte 0xAD, Bits(3) gives 5 and leaves 21 in buffer_ with
    // count_ 5. A byte is loaded only when needed, so fewer than 8 bits stay behind. At the end of
    // input it returns 0, which is also a valid value, so callers must look at failed_.
    int Bits(int need) {
        std::uint32_t value = buffer_;
        while (count_ < need) {
            if (position_ == size_) {
                failed_ = true;
                return 0;
            }
            value |= std::uint32_t{data_[position_++]} << count_;
            count_ += 8;
        }
        buffer_ = value >> need;
        count_ -= need;
        return static_cast<int>(value & ((1u << need) - 1));
    }

    bool Put(std::uint8_t byte) {
        if (out_.size() >= limit_) {
            failed_ = true;
            return false;
        }
        out_.push_back(byte);
        return true;
    }

    void Stored() {
        // A stored block starts at a byte boundary. The buffer holds only the rest of the byte
        // already taken, so dropping it is enough to align.
        buffer_ = 0;
        count_ = 0;
        if (size_ - position_ < 4) {
            failed_ = true;
            return;
        }
        const unsigned length = data_[position_] | data_[position_ + 1] << 8;
        const unsigned check = data_[position_ + 2] | data_[position_ + 3] << 8;
        position_ += 4;
        // The length is followed by its complement: length 5 needs 0xFFFA. The second test keeps
        // the copy below inside the input.
        if (length != (~check & 0xFFFF) || size_ - position_ < length) {
            failed_ = true;
            return;
        }
        for (unsigned i = 0; i < length && Put(data_[position_ + i]); ++i) {
        }
        position_ += length;
    }

    // Builds the code of `lengths`; false for an over-subscribed set, or an
    // incomplete one of more than one code.
    static bool Build(Huffman& h, const std::uint16_t* lengths, int n) {
        for (auto& c : h.count)
            c = 0;
        for (int i = 0; i < n; ++i)
            ++h.count[lengths[i]];
        if (h.count[0] == n)
            return true;  // no codes: decoding one fails
        // Counts the codes still free at each length. For lengths {2, 1, 2} it goes 1, then 2 - 1
        // = 1, then 2 - 2 = 0: complete. Below zero, more codes are claimed than exist.
        int left = 1;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            left = (left << 1) - h.count[bits];
            if (left < 0)
                return false;
        }
        // Where each length's symbols start in the table. For lengths {2, 1, 2}, length 1 starts
        // at 0 and length 2 at 1, which gives the symbols 1, 0, 2.
        std::uint16_t offsets[kMaxBits + 1];
        offsets[1] = 0;
        for (int bits = 1; bits < kMaxBits; ++bits)
            offsets[bits + 1] = static_cast<std::uint16_t>(offsets[bits] + h.count[bits]);
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0)
                h.symbol[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
        }
        return left == 0 || n - h.count[0] == 1;
    }

    // Reads a code bit by bit, highest bit first; `first` is the lowest code of the current length
    // and `index` the place of its symbol. With lengths {2, 1, 2} and bits 1, 0: code 1 is past
    // the single one-bit code, so first becomes 2 and index 1; code 2 then matches and gives
    // symbol[1], which is 0. A pattern that matches nothing in 15 bits fails.
    int Decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits <= kMaxBits && !failed_; ++bits) {
            code |= Bits(1);
            const int count = h.count[bits];
            if (code - count < first)
                return h.symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        failed_ = true;
        return 0;
    }

    void Codes(const Huffman& lengths, const Huffman& distances) {
        static const std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        while (!failed_) {
            int symbol = Decode(lengths);
            if (failed_ || symbol == 256)
                return;
            if (symbol < 256) {
                Put(static_cast<std::uint8_t>(symbol));
                continue;
            }
            symbol -= 257;
            // The fixed code can yield 286 and 287, which have no entry in the length tables.
            if (symbol >= 29) {
                failed_ = true;
                return;
            }
            // Symbol 266 becomes 9: base 13 and one extra bit, so a length of 13 or 14.
            const std::size_t length = kLengthBase[symbol] + static_cast<unsigned>(Bits(kLengthExtra[symbol]));
            const int code = Decode(distances);
            if (failed_ || code >= 30) {
                failed_ = true;
                return;
            }
            const std::size_t distance = kDistanceBase[code] + static_cast<unsigned>(Bits(kDistanceExtra[code]));
            // A copy may not reach back before the first byte of output.
            if (failed_ || distance > out_.size()) {
                failed_ = true;
                return;
            }
            // The source index is taken anew for each byte as the output grows, so a copy may
            // overlap itself: distance 1 and length 5 repeat the last byte five times.
            for (std::size_t i = 0; i < length && Put(out_[out_.size() - distance]); ++i) {
            }
        }
    }

    void Fixed() {
        std::uint16_t lengths[kFixedLengthCodes + kMaxDistanceCodes];
        int i = 0;
        for (; i < 144; ++i)
            lengths[i] = 8;
        for (; i < 256; ++i)
            lengths[i] = 9;
        for (; i < 280; ++i)
            lengths[i] = 7;
        for (; i < kFixedLengthCodes; ++i)
            lengths[i] = 8;
        for (; i < kFixedLengthCodes + kMaxDistanceCodes; ++i)
            lengths[i] = 5;
        Huffman literal, distance;
        Build(literal, lengths, kFixedLengthCodes);
        // Thirty codes of five bits leave two of the 32 patterns unused, so Build returns false
        // here with the table fully made. The result is ignored, and Decode fails on the unused
        // patterns.
        Build(distance, lengths + kFixedLengthCodes, kMaxDistanceCodes);
        Codes(literal, distance);
    }

    void Dynamic() {
        static const std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // The three counts must be read in this order. They can reach 288, 32 and 19; the check
        // below holds the first two to what `lengths` has room for.
        const int literals = Bits(5) + 257, distances = Bits(5) + 1, codes = Bits(4) + 4;
        if (failed_ || literals > kMaxLengthCodes || distances > kMaxDistanceCodes) {
            failed_ = true;
            return;
        }
        // Used twice: first for the lengths of the code-length code, where those not sent must be
        // 0, then, once that table is built, for the literal and distance lengths.
        std::uint16_t lengths[kMaxLengthCodes + kMaxDistanceCodes] = {};
        for (int i = 0; i < codes; ++i)
            lengths[kOrder[i]] = static_cast<std::uint16_t>(Bits(3));
        Huffman lengthCode, literal, distance;
        if (failed_ || !Build(lengthCode, lengths, 19)) {
            failed_ = true;
            return;
        }
        for (int i = 0; i < literals + distances && !failed_;) {
            int symbol = Decode(lengthCode);
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint16_t>(symbol);
                continue;
            }
            std::uint16_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (i == 0) {
                    failed_ = true;
                    return;
                }
                repeated = lengths[i - 1];
                times = 3 + Bits(2);
            } else {
                times = symbol == 17 ? 3 + Bits(3) : 11 + Bits(7);
            }
            // Both sets of lengths form one sequence, so a run may cross from literals into
            // distances but not pass the end: with 258 in all, a run of 11 at 250 fails.
            if (i + times > literals + distances) {
                failed_ = true;
                return;
            }
            while (times-- > 0)
                lengths[i++] = repeated;
        }
        // Without an end-of-block code the block never ends.
        if (failed_ || lengths[256] == 0 || !Build(literal, lengths, literals) ||
            !Build(distance, lengths + literals, distances)) {
            failed_ = true;
            return;
        }
        Codes(literal, distance);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t limit_;
    std::vector<std::uint8_t>& out_;
    std::size_t position_ = 0;
    std::uint32_t buffer_ = 0;
    int count_ = 0;
    bool failed_ = false;
};

}  // namespace

// After a failure `out` keeps the bytes produced so far. Success means that the final block ended
// properly, not that all input was used.
bool InflateSmall(const std::uint8_t* data, std::size_t size, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    return Inflater(data, size, limit, out).Run();
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    // Made once at the first call, in uninitialised data: a table written out
    // would cost the program's image a kilobyte.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            // The CRC of a single byte value, worked out bit by bit from the lowest. For 128,
            // seven shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Undoes the inversion at the end of the previous call, so data can be passed in pieces with
    // the same result as in one; with size 0, `crc` comes back unchanged.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace zip
