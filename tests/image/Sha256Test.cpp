#include "Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string HexOf(const std::string& message) {
    return DigestHex(Sha256Of(message.data(), message.size()));
}

// The examples of FIPS 180-2 (one block, two blocks, a million "a") and the empty message.
TEST(Sha256, KnownVectors) {
    EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(HexOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the padding's edges (55, 56 and 64 bytes fill a block
// differently), fed whole and in uneven pieces.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::string message;
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 31 + 7);
    for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
        const Sha256Digest whole = Sha256Of(message.data(), length);
        for (size_t piece : {1, 3, 63, 64, 100}) {
            Sha256 hash;
            for (size_t at = 0; at < length; at += piece)
                hash.Update(message.data() + at, std::min(piece, length - at));
            EXPECT_EQ(hash.Finish(), whole) << length << " in pieces of " << piece;
        }
    }
    // 56 bytes: the length no longer fits into the first block.
    EXPECT_EQ(HexOf(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

}  // namespace
