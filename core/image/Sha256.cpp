/*
 * Turns a byte stream into a SHA-256 digest, 64 bytes at a time. The constructor picks one of two
 * block functions and keeps it in the object; both read and leave the eight state words in the
 * same order, so the rest of the class need not know which one runs. Update passes whole blocks
 * straight from the caller's memory and holds back a remainder in the buffer. Finish sends the
 * padding through Update as well, then writes out the state, which is why an object yields one
 * digest and cannot go on hashing afterwards.
 */
#include "core/image/Sha256.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The order counts: the portable code takes one constant per round, the processor code loads four
// neighbours at once from index 4 * group.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Needs n from 1 to 31, since a shift by 32 is undefined; the callers pass 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void PortableBlocks(std::uint32_t* state, const std::uint8_t* block, std::size_t count) {
    for (; count > 0; --count, block += 64) {
        std::uint32_t w[64];
        // Words are big-endian whatever the host: the bytes 61 62 63 80 become 0x61626380.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                   std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
        // Every later word depends on the ones 16, 15, 7 and 2 places back, so the schedule has to
        // be filled in ascending order.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                      h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a so that each variable is read before it is
            // overwritten; e takes the old d before d receives c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding onto the state from before the block chains the blocks together; the sums wrap
        // modulo 2^32 as the algorithm requires.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__i386__) || defined(__x86_64__)

// The rounds need SHA, and the shuffles and blends around them need SSSE3 and SSE4.1, so all three
// bits must be set. A processor without CPUID leaf 1 or 7 counts as lacking them.
bool AskProcessor() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = b & (1u << 29);
    return ssse3 && sse41 && sha;
}

// The rounds four at a time, as the SHA instructions take them: the state
// split into the lanes ABEF and CDGH, each message word group scheduled from
// the four before it. Windows aligns a 32-bit thread's stack to 4 bytes only,
// and the vectors spill: the function aligns its own frame.
[[gnu::target("sha,sse4.1,ssse3")]]
#if defined(__i386__)
[[gnu::force_align_arg_pointer]]
#endif
void ProcessorBlocks(std::uint32_t* state, const std::uint8_t* block, std::size_t count) {
    // Big-endian words from the bytes of each 32-bit lane.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // From the lowest lane up, the two shuffles give b a d c and h g f e. Joining their halves
    // gives f e b a and h g d c, the lane order the SHA instructions expect.
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; count > 0; --count, block += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i words[4];
#pragma GCC unroll 16
        // The four vectors form a ring holding the last 16 message words. Group 4 overwrites words
        // 0-3 with words 16-19, computed from 0-3, 4-7, then 9-12 (cut from two neighbouring
        // groups), and finally 14-15.
        for (int group = 0; group < 16; ++group) {
            __m128i& current = words[group & 3];
            if (group < 4) {
                current =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)), byteOrder);
            } else {
                const __m128i& previous = words[(group + 3) & 3];
                current = _mm_sha256msg1_epu32(current, words[(group + 1) & 3]);
                current = _mm_add_epi32(current, _mm_alignr_epi8(previous, words[(group + 2) & 3], 4));
                current = _mm_sha256msg2_epu32(current, previous);
            }
            const __m128i message =
                _mm_add_epi32(current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
            // One instruction does two rounds with the low two words of the message and returns
            // the new ABEF; the old ABEF then serves as CDGH. The second call, with the high two
            // words moved down, puts both variables back in their roles.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the lane order from the start, so that the state is stored as a to h again, as the
    // portable code leaves it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool AskProcessor() {
    return false;
}

// Lets BlocksOf compile on other processors; it is not chosen there, because AskProcessor answers
// false.
void ProcessorBlocks(std::uint32_t* state, const std::uint8_t* block, std::size_t count) {
    PortableBlocks(state, block, count);
}

#endif

// The check happens here, once per object, because running the instructions on a processor without
// them would end in an illegal-instruction fault.
Sha256::BlockFunction BlocksOf(Sha256Code code) {
    if (code == Sha256Code::Portable)
        return PortableBlocks;
    if (!ProcessorHasSha256Instructions())
        throw std::invalid_argument("This processor has no SHA-256 instructions");
    return ProcessorBlocks;
}

}  // namespace

bool ProcessorHasSha256Instructions() {
    // Asked at the first call and remembered; initialising a local static is thread-safe.
    static const bool has = AskProcessor();
    return has;
}

Sha256::Sha256()
    : Sha256(ProcessorHasSha256Instructions() ? Sha256Code::ProcessorInstructions : Sha256Code::Portable) {}

Sha256::Sha256(Sha256Code code)
    : blocks_(BlocksOf(code)), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Between calls the buffer holds fewer than 64 bytes. With 10 buffered and 200 arriving, 54
// complete the first block, 128 are hashed in place as two blocks, and 18 are kept.
void Sha256::Update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (buffered_ > 0) {
        const std::size_t take = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        // The input ran out before the block was full; going on would overwrite the buffered bytes
        // and their count.
        if (buffered_ < buffer_.size())
            return;
        blocks_(state_.data(), buffer_.data(), 1);
        buffered_ = 0;
    }
    const std::size_t whole = size / buffer_.size();
    if (whole > 0)
        blocks_(state_.data(), bytes, whole);
    bytes += whole * buffer_.size();
    size -= whole * buffer_.size();
    std::memcpy(buffer_.data(), bytes, size);
    buffered_ = size;
}

Sha256Digest Sha256::Finish() {
    // Taken before the padding, because Update adds the padding bytes to the length too.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80, zero = 0;
    Update(&one, 1);
    // Leaves exactly 8 bytes for the length. A 3-byte message gets 0x80 and 52 zeros; a 60-byte
    // one has no room left, so the zeros fill its block and run on to byte 56 of another.
    while (buffered_ != 56)
        Update(&zero, 1);
    std::uint8_t tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    // These 8 bytes complete the block, so Update hashes it at once and the state is final.
    Update(tail, sizeof tail);
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

Sha256Digest Sha256Of(const void* data, std::size_t size) {
    Sha256 hash;
    hash.Update(data, size);
    return hash.Finish();
}

std::string DigestHex(const Sha256Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}
