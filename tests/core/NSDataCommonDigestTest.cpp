// Each digest of the category against the RFC 1319/1320/1321 and FIPS 180 examples.
#include "core/crypto/NSDataCommonDigest.h"
#include "platform/security/Bytes.h"

#include <gtest/gtest.h>

using namespace tov;
using tov::sec::test::hex;

namespace {

using DigestMethod = std::vector<std::uint8_t> (*)(ByteInput);

// Ties a digest method to a message and the hex digits expected for it, so one loop can check
// every algorithm through a common function pointer type. The digits come from the published
// standards, not from this code's own output. A separate test checks that text and byte vectors
// are read alike.
struct DigestCase {
    const char* name;
    DigestMethod method;
    // A std::string keeps its length, so the case with a NUL inside is hashed over all three
    // bytes.
    std::string message;
    const char* expected;
};

// Both texts must stand above the table: objects in one source file are initialised in order, and
// the table copies them.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// These 56 bytes are 448 bits. SHA-1 and SHA-256 add one marker byte and an 8-byte length, which
// makes 65 and no longer fits a 64-byte block, so a second block has to be processed.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

const DigestCase kDigestCases[] = {
    {"MD2 empty", &NSDataCommonDigest::MD2Sum, "", "8350e5a3e24c153df2275c9f80692773"},
    {"MD2 abc", &NSDataCommonDigest::MD2Sum, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"MD2 alnum", &NSDataCommonDigest::MD2Sum, kAlnum, "da33def2a42df13975352846c30338cd"},
    {"MD4 empty", &NSDataCommonDigest::MD4Sum, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"MD4 message digest", &NSDataCommonDigest::MD4Sum, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {"MD4 alnum", &NSDataCommonDigest::MD4Sum, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {"MD5 empty", &NSDataCommonDigest::MD5Sum, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5 abc", &NSDataCommonDigest::MD5Sum, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5 alnum", &NSDataCommonDigest::MD5Sum, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"MD5 NUL inside", &NSDataCommonDigest::MD5Sum, std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    {"SHA-1 abc", &NSDataCommonDigest::SHA1Hash, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-1 448 bits", &NSDataCommonDigest::SHA1Hash, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"SHA-224 abc", &NSDataCommonDigest::SHA224Hash, "abc",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"SHA-256 abc", &NSDataCommonDigest::SHA256Hash, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-256 448 bits", &NSDataCommonDigest::SHA256Hash, k448,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA-384 abc", &NSDataCommonDigest::SHA384Hash, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA-512 abc", &NSDataCommonDigest::SHA512Hash, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
     "e80e2a9ac94fa54ca49f"},
};

TEST(NSDataCommonDigest, MatchesPublishedDigests)
{
    for (const DigestCase& c : kDigestCases) {
        // Names the failing row, since the digits alone do not tell which algorithm or message was
        // wrong.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(c.method(c.message)), c.expected);
    }
}

TEST(NSDataCommonDigest, DataAndTextGiveTheSameDigest)
{
    // The vector has no terminating NUL. Equal digests therefore also show that the NUL ending the
    // literal is not hashed.
    const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
    EXPECT_EQ(NSDataCommonDigest::SHA1Hash(bytes), NSDataCommonDigest::SHA1Hash("abc"));
}

} // namespace
