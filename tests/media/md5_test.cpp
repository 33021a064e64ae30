/*
 * Checks an MD5 implementation from three sides: published message and digest pairs, agreement
 * between one-shot and incremental hashing, and the folding of eight digest bytes into a 64-bit
 * key. Digests are compared as hex text so that a failure prints something readable. The
 * incremental path has to run start, then zero or more updates, then finish, with a new context
 * for each message.
 */
#include "media/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The high nibble goes first and the letters are lowercase, as in the expected strings: byte 0x0F
// becomes "0f", and 16 bytes give 32 characters.
std::string Hex(const uint8_t digest[16]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0xF]);
    }
    return text;
}

struct Case {
    const char* message;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Case kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, RfcTestSuite) {
    for (const Case& c : kRfcSuite) {
        uint8_t digest[16];
        Md5Digest(c.message, strlen(c.message), digest);
        EXPECT_EQ(Hex(digest), c.digest) << '"' << c.message << '"';
    }
}

// Messages around the padding boundaries (55, 56, 63, 64 bytes) fed in pieces of every size from 1
// to 70 must give the same digest as one call, which the RFC vectors pin down for whole messages.
TEST(Md5Test, PiecewiseUpdatesMatchOneCall) {
    std::vector<uint8_t> message(200);
    // The factor 37 is odd, so the 200 values are distinct modulo 256 and a dropped, repeated or
    // swapped byte changes the message.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        uint8_t whole[16];
        Md5Digest(message.data(), length, whole);
        for (size_t piece = 1; piece <= 70; ++piece) {
            Md5Context context;
            Md5Start(&context);
            // With length 0 this loop makes no update, so finishing a context straight after its
            // start is covered too.
            for (size_t offset = 0; offset < length; offset += piece)
                Md5Update(&context, message.data() + offset, std::min(piece, length - offset));
            uint8_t pieces[16];
            Md5Finish(&context, pieces);
            ASSERT_EQ(Hex(pieces), Hex(whole)) << "length " << length << ", pieces of " << piece;
        }
    }
}

// The 80-digit vector split across the first block boundary.
TEST(Md5Test, SplitRfcVector) {
    const char* message = kRfcSuite[6].message;
    Md5Context context;
    Md5Start(&context);
    Md5Update(&context, message, 60);
    // The first 4 of these 20 bytes complete the 64-byte block; the other 16 start the next.
    Md5Update(&context, message + 60, 20);
    uint8_t digest[16];
    Md5Finish(&context, digest);
    EXPECT_EQ(Hex(digest), kRfcSuite[6].digest);
}

TEST(Md5Test, Key64ReadsEightBytesMostSignificantFirst) {
    const uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(MD5Key64(bytes), 0x0123456789abcdefull);
    EXPECT_EQ(MD5Key64(bytes + 8), 0xfedcba9876543210ull);
}

}  // namespace
