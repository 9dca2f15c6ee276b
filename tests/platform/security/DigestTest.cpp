// Digest and HMAC results against the RFC and FIPS examples.
#include "Bytes.h"
#include "security/Digest.h"
#include "security/Hmac.h"

#include <gtest/gtest.h>

using namespace tov::sec;
using namespace tov::sec::test;

namespace {

// Checks plain digests and HMACs against published answers, then checks that the different ways of
// calling the code agree with each other. One table of messages and expected hex strings drives
// both the one-shot test and the piecewise test, so a new row is covered by both unless its
// message is over 200 bytes. The HMAC rows live inside their own test, and a second test compares
// incremental, repeated and one-shot use. The remaining tests pin digest lengths, the key made
// from a pass phrase, and the numeric algorithm codes.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// 62 bytes: with the one padding byte and the 8-byte length that MD4 and MD5 append, this makes
// 71, so the padding spills into a second 64-byte block.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The first piece must be a std::string, as two string literals cannot be added; after that each +
// joins onto a string. The 80 bytes fill one 64-byte block and leave 16 for the next.
const std::string kDigits80 = std::string("1234567890") + "1234567890" + "1234567890" + "1234567890" +
                              "1234567890" + "1234567890" + "1234567890" + "1234567890";
// 56 bytes, or 448 bits. The message alone fits a 64-byte block, but 56 + 1 + 8 = 65 bytes with
// padding and length do not, so SHA-1, SHA-224 and SHA-256 must process a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits: the same edge for the 128-byte blocks of SHA-384 and SHA-512, whose
// length field takes 16 bytes, as 112 + 1 + 16 = 129.
const std::string k896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                         "mnopqrstnopqrstu";

struct DigestCase {
    DigestAlgorithm algorithm;
    std::string message;
    // Lowercase hex, two digits per byte, compared as exact text: an MD5 row has 32 characters and
    // a SHA-512 row 128. Uppercase digits would fail the comparison.
    const char* expected;
};

// Built at start-up from the strings above, which must stay defined before it: globals of one
// source file are initialized in the order they are written. The rows of a million 'a' are exactly
// 15625 blocks of 64 bytes, so their padding needs a block of its own.
const std::vector<DigestCase> kDigestCases = {
    // RFC 1319
    {DigestAlgorithm::MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {DigestAlgorithm::MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {DigestAlgorithm::MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {DigestAlgorithm::MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {DigestAlgorithm::MD2, kAlphabet, "4e8ddff3650292ab5a4108c3aa47940b"},
    {DigestAlgorithm::MD2, kAlnum, "da33def2a42df13975352846c30338cd"},
    {DigestAlgorithm::MD2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    // RFC 1320
    {DigestAlgorithm::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {DigestAlgorithm::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {DigestAlgorithm::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {DigestAlgorithm::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {DigestAlgorithm::MD4, kAlphabet, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {DigestAlgorithm::MD4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {DigestAlgorithm::MD4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    // RFC 1321
    {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::MD5, kAlphabet, "c3fcd3d76192e4007dfb496cca67e13b"},
    {DigestAlgorithm::MD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {DigestAlgorithm::MD5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180 examples
    {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::SHA1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestAlgorithm::SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DigestAlgorithm::SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {DigestAlgorithm::SHA224, k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::SHA256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::SHA256, std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {DigestAlgorithm::SHA384, k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {DigestAlgorithm::SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestAlgorithm::SHA512, k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
};

} // namespace

// Runs every row through the one-shot calls, and checks both the raw bytes and their hex forms.
TEST(Digest, MatchesPublishedVectors)
{
    for (const auto& c : kDigestCases) {
        // Cut to 40 characters so that a failure in a million-byte row does not flood the output.
        SCOPED_TRACE(c.message.substr(0, 40));
        auto sum = digest(c.algorithm, c.message);
        EXPECT_EQ(sum.size(), digestLength(c.algorithm));
        EXPECT_EQ(hex(sum), c.expected);
        EXPECT_EQ(toHex(sum), c.expected);
        // The direct route to hex must give the same text as digesting first and encoding
        // afterwards.
        EXPECT_EQ(hexDigest(c.algorithm, c.message), c.expected);
    }
}

// Feeds each message in growing pieces and expects the published value, then uses the same
// Digester again to show that nothing of the first message is left in it.
TEST(Digest, IncrementalFeedingGivesTheSameResult)
{
    // Pieces that cross block boundaries at odd offsets, for every algorithm.
    for (const auto& c : kDigestCases) {
        // Leaves out only the million-byte rows; the longest message that remains is k896 with 112
        // bytes.
        if (c.message.size() > 200)
            continue;
        SCOPED_TRACE(c.message);
        Digester d(c.algorithm);
        std::string_view rest = c.message;
        // Pieces grow as 1, 3, 7, 15, 31, so they end at offsets 1, 4, 11, 26 and 57. An 80-byte
        // message then has 23 bytes left, and that last piece crosses the 64-byte boundary. For
        // the empty message the loop does not run at all, and final is called without any update.
        for (std::size_t piece = 1; !rest.empty(); piece = piece * 2 + 1) {
            // Limits the last piece to what is left; remove_prefix with more than the view holds
            // is undefined behaviour.
            auto n = std::min(piece, rest.size());
            d.update(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        EXPECT_EQ(hex(d.final()), c.expected);
        // The digester starts over after final.
        d.update(c.message);
        EXPECT_EQ(hex(d.final()), c.expected);
    }
}

// Pins the lengths as plain numbers. Other tests here use digestLength as their reference, so it
// needs a check that does not depend on itself.
TEST(Digest, LengthsPerAlgorithm)
{
    // Lengths in bytes, not bits or hex digits: SHA-224 gives 224 / 8 = 28.
    const std::pair<DigestAlgorithm, std::size_t> lengths[] = {
        {DigestAlgorithm::MD2, 16},    {DigestAlgorithm::MD4, 16},    {DigestAlgorithm::MD5, 16},
        {DigestAlgorithm::SHA1, 20},   {DigestAlgorithm::SHA224, 28}, {DigestAlgorithm::SHA256, 32},
        {DigestAlgorithm::SHA384, 48}, {DigestAlgorithm::SHA512, 64},
    };
    for (auto [algorithm, length] : lengths) {
        EXPECT_EQ(digestLength(algorithm), length);
        // Measures a real result as well, so the stated length and the bytes produced cannot drift
        // apart.
        EXPECT_EQ(digest(algorithm, std::string_view("x")).size(), length);
    }
}

TEST(Digest, PassPhraseKeyIsTheSha256OfItsBytes)
{
    auto key = keyFromPassPhrase("abc");
    // The same value as the SHA-256 row for "abc" in kDigestCases: the key is the plain 32-byte
    // digest with nothing mixed in. Any change to this derivation yields different keys for the
    // same phrase.
    EXPECT_EQ(hex(key), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One HMAC example. Key and data are strings used as byte containers, so they may hold bytes that
// are not text, such as 0xaa.
struct HmacCase {
    DigestAlgorithm algorithm;
    std::string key;
    std::string data;
    const char* expected; // RFC 4231 case 5 is given truncated to 128 bits
};

// Covers MD5 and SHA-1 from RFC 2202 and the SHA-2 family from RFC 4231. MD2 and MD4 have no rows
// here and are only checked for consistency in the next test.
TEST(Hmac, MatchesRfc2202And4231)
{
    // Key lengths are chosen around the block size: 80 bytes exceeds the 64 of MD5 and SHA-1, and
    // 131 exceeds even the 128 of SHA-384 and SHA-512, so those keys are hashed before use.
    const std::vector<HmacCase> cases = {
        {DigestAlgorithm::MD5, rep(0x0b, 16), "Hi There",
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {DigestAlgorithm::MD5, unhex("4a656665"), "what do ya want for nothing?",
         "750c783e6ab0b503eaa86e310a5db738"},
        {DigestAlgorithm::MD5, rep(0xaa, 16), rep(0xdd, 50),
         "56be34521d144c88dbb8c733f0e8b3f6"},
        {DigestAlgorithm::MD5, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {DigestAlgorithm::MD5, rep(0x0c, 16), "Test With Truncation",
         "56461ef2342edc00f9bab995690efd4c"},
        {DigestAlgorithm::MD5, rep(0xaa, 80), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {DigestAlgorithm::MD5, rep(0xaa, 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
        {DigestAlgorithm::SHA1, rep(0x0b, 20), "Hi There",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {DigestAlgorithm::SHA1, unhex("4a656665"), "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {DigestAlgorithm::SHA1, rep(0xaa, 20), rep(0xdd, 50),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {DigestAlgorithm::SHA1, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {DigestAlgorithm::SHA1, rep(0x0c, 20), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {DigestAlgorithm::SHA1, rep(0xaa, 80), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {DigestAlgorithm::SHA1, rep(0xaa, 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        {DigestAlgorithm::SHA224, rep(0x0b, 20), "Hi There",
         "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {DigestAlgorithm::SHA224, unhex("4a656665"), "what do ya want for nothing?",
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {DigestAlgorithm::SHA224, rep(0xaa, 20), rep(0xdd, 50),
         "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
        {DigestAlgorithm::SHA224, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
        {DigestAlgorithm::SHA224, rep(0x0c, 20), "Test With Truncation",
         "0e2aea68a90c8d37c988bcdb9fca6fa8"},
        {DigestAlgorithm::SHA224, rep(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {DigestAlgorithm::SHA224, rep(0xaa, 131), "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.",
         "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
        {DigestAlgorithm::SHA256, rep(0x0b, 20), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {DigestAlgorithm::SHA256, unhex("4a656665"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {DigestAlgorithm::SHA256, rep(0xaa, 20), rep(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {DigestAlgorithm::SHA256, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {DigestAlgorithm::SHA256, rep(0x0c, 20), "Test With Truncation",
         "a3b6167473100ee06e0c796c2955552b"},
        {DigestAlgorithm::SHA256, rep(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {DigestAlgorithm::SHA256, rep(0xaa, 131), "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {DigestAlgorithm::SHA384, rep(0x0b, 20), "Hi There",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {DigestAlgorithm::SHA384, unhex("4a656665"), "what do ya want for nothing?",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {DigestAlgorithm::SHA384, rep(0xaa, 20), rep(0xdd, 50),
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
        {DigestAlgorithm::SHA384, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
        {DigestAlgorithm::SHA384, rep(0x0c, 20), "Test With Truncation",
         "3abf34c3503b2a23a46efc619baef897"},
        {DigestAlgorithm::SHA384, rep(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {DigestAlgorithm::SHA384, rep(0xaa, 131), "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.",
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        {DigestAlgorithm::SHA512, rep(0x0b, 20), "Hi There",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {DigestAlgorithm::SHA512, unhex("4a656665"), "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {DigestAlgorithm::SHA512, rep(0xaa, 20), rep(0xdd, 50),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {DigestAlgorithm::SHA512, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep(0xcd, 50),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {DigestAlgorithm::SHA512, rep(0x0c, 20), "Test With Truncation",
         "415fad6271580a531d4179bc891d87a6"},
        {DigestAlgorithm::SHA512, rep(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {DigestAlgorithm::SHA512, rep(0xaa, 131), "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        // The expected value names the row, since the same data text recurs under several
        // algorithms.
        SCOPED_TRACE(std::string(c.expected));
        auto mac = hex(hmac(c.algorithm, c.key, c.data));
        // Compares only as many digits as the row gives. A truncated SHA-256 row has 32, so the
        // first 16 bytes are checked; a full row has 64 and is compared whole.
        EXPECT_EQ(mac.substr(0, std::string_view(c.expected).size()), c.expected);
        // The prefix check above would accept surplus bytes, and for truncated rows it says
        // nothing of the rest, so the full length is checked separately: 2 * 32 = 64 digits for
        // SHA-256.
        EXPECT_EQ(mac.size(), 2 * digestLength(c.algorithm));
    }
}

// Compares results with each other rather than with published values, which lets it include MD2
// and MD4.
TEST(Hmac, IncrementalAndRepeatedUseAgree)
{
    for (auto algorithm : {DigestAlgorithm::MD2, DigestAlgorithm::MD4, DigestAlgorithm::SHA512}) {
        const std::string key(200, 'k'); // longer than every block: hashed first
        const std::string data = "The quick brown fox jumps over the lazy dog";
        Hmac h(algorithm, key);
        h.update(std::string_view(data).substr(0, 10));
        h.update(std::string_view(data).substr(10));
        // Ends the message but keeps the key: the next update starts a new message under the same
        // key, without building another Hmac.
        auto first = h.final();
        h.update(data);
        EXPECT_EQ(h.final(), first);
        EXPECT_EQ(hmac(algorithm, key, data), first);
        // A key longer than the block stands for its digest.
        EXPECT_EQ(hmac(algorithm, digest(algorithm, key), bytesOf(data)), first);
        // Without this, a MAC that ignored its key would pass all the equalities above, and for
        // MD2 and MD4 no other test here would notice.
        EXPECT_NE(hmac(algorithm, "other key", data), first);
    }
}

// Pins the number given to each algorithm. The numbers do not follow digest size, as SHA224 comes
// last at 5, so they cannot be worked out and must not be reordered.
TEST(Hmac, PhoneAlgorithmCodes)
{
    EXPECT_EQ(hmacDigestForCode(0), DigestAlgorithm::SHA1);
    EXPECT_EQ(hmacDigestForCode(1), DigestAlgorithm::MD5);
    EXPECT_EQ(hmacDigestForCode(2), DigestAlgorithm::SHA256);
    EXPECT_EQ(hmacDigestForCode(3), DigestAlgorithm::SHA384);
    EXPECT_EQ(hmacDigestForCode(4), DigestAlgorithm::SHA512);
    EXPECT_EQ(hmacDigestForCode(5), DigestAlgorithm::SHA224);
    // The first number past the known codes and, below, a negative one: both give an empty
    // optional instead of falling back to a default algorithm.
    EXPECT_EQ(hmacDigestForCode(6), std::nullopt);
    EXPECT_EQ(hmacDigestForCode(-1), std::nullopt);
}
