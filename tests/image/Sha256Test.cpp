#include "core/image/Sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The reference first, then the processor's instructions where it has them.
std::vector<Sha256Code> CodesHere() {
    std::vector<Sha256Code> codes{Sha256Code::Portable};
    if (ProcessorHasSha256Instructions())
        codes.push_back(Sha256Code::ProcessorInstructions);
    return codes;
}

const char* NameOf(Sha256Code code) {
    return code == Sha256Code::Portable ? "portable code" : "processor instructions";
}

Sha256Digest DigestOf(Sha256Code code, const void* data, size_t size) {
    Sha256 hash(code);
    hash.Update(data, size);
    return hash.Finish();
}

std::string HexOf(Sha256Code code, const std::string& message) {
    return DigestHex(DigestOf(code, message.data(), message.size()));
}

// The examples of FIPS 180-2 (one block, two blocks, a million "a") and the
// empty message, by each code and by the default one.
TEST(Sha256, KnownVectors) {
    for (Sha256Code code : CodesHere()) {
        SCOPED_TRACE(NameOf(code));
        EXPECT_EQ(HexOf(code, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(HexOf(code, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        EXPECT_EQ(HexOf(code, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(HexOf(code, std::string(1000000, 'a')),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
    const std::string abc = "abc";
    EXPECT_EQ(DigestHex(Sha256Of(abc.data(), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Lengths around the padding's edges (55, 56 and 64 bytes fill a block
// differently), fed whole and in uneven pieces.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 31 + 7);
    for (Sha256Code code : CodesHere()) {
        SCOPED_TRACE(NameOf(code));
        for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
            const Sha256Digest whole = DigestOf(code, message.data(), length);
            for (size_t piece : {1, 3, 63, 64, 100}) {
                Sha256 hash(code);
                for (size_t at = 0; at < length; at += piece)
                    hash.Update(message.data() + at, std::min(piece, length - at));
                EXPECT_EQ(hash.Finish(), whole) << length << " in pieces of " << piece;
            }
        }
        // 56 bytes: the length no longer fits into the first block.
        EXPECT_EQ(HexOf(code, std::string(56, 'a')),
                  "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    }
}

// Random data of odd lengths, from odd addresses, in random pieces: the
// processor's instructions give exactly the reference's digest.
TEST(Sha256, ProcessorInstructionsGiveTheReferenceDigest) {
    if (!ProcessorHasSha256Instructions())
        GTEST_SKIP() << "this processor has no SHA-256 instructions";
    std::mt19937 random(20270102);
    std::vector<unsigned char> data(3 * 1024 * 1024 + 7);
    for (unsigned char& byte : data)
        byte = static_cast<unsigned char>(random());
    std::vector<size_t> lengths{1, 3, 63, 65, 127, 129, 1001, 65537, data.size() - 1};
    for (int i = 0; i < 40; ++i)
        lengths.push_back((random() % 200000) | 1);
    for (size_t length : lengths) {
        const size_t start = random() % 7;
        const size_t size = std::min(length, data.size() - start);
        const unsigned char* bytes = data.data() + start;
        const Sha256Digest reference = DigestOf(Sha256Code::Portable, bytes, size);
        EXPECT_EQ(DigestOf(Sha256Code::ProcessorInstructions, bytes, size), reference) << size << " at " << start;
        Sha256 pieces(Sha256Code::ProcessorInstructions);
        for (size_t at = 0; at < size;) {
            const size_t piece = std::min<size_t>(random() % 5000 + 1, size - at);
            pieces.Update(bytes + at, piece);
            at += piece;
        }
        EXPECT_EQ(pieces.Finish(), reference) << size << " in random pieces";
        EXPECT_EQ(Sha256Of(bytes, size), reference) << size << " by the default code";
    }
}

}  // namespace
