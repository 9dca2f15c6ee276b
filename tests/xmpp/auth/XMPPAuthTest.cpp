// The login mechanisms' pieces: the byte helpers, the challenge parsers,
// the DIGEST-MD5 values against RFC 2831's example, the PLAIN text, the
// token reply and each mechanism's name.
#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/auth/XMPPAnonymousAuthentication.h"
#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/auth/XMPPDeprecatedDigestAuthentication.h"
#include "xmpp/auth/XMPPDeprecatedPlainAuthentication.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/auth/XMPPPlainAuthentication.h"
#include "xmpp/auth/XMPPXOAuth2Authentication.h"
#include "xmpp/auth/XMPPXPlatformTokenAuthentication.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"

#include "foundation/Base64.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Copies by iterator range, so the length comes from the byte count and not from a terminator; the
// decoder's raw bytes can then be compared with string literals.
std::string text(const NSDataXMPP::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Lets the tests write challenges in clear text: both dictionaryFromChallenge parsers take the
// base64 form, so their input passes through here first.
std::string b64(std::string_view s)
{
    return NSDataXMPP::xmpp_base64Encoded(NSDataXMPP::bytesOf(s));
}

} // namespace

// Pins the helpers to known digests of "abc". The byte 0x00 must print as "00", which shows that
// leading zeros are kept, and 0xAB as lower-case "ab". Three input bytes fill one base64 group
// exactly, two need one "=". The names with and without the xmpp_ prefix must agree.
TEST(NSDataXMPP, DigestsHexAndBase64)
{
    EXPECT_EQ(NSDataXMPP::xmpp_hexStringValue(NSDataXMPP::xmpp_md5Digest(NSDataXMPP::bytesOf("abc"))),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(NSDataXMPP::xmpp_hexStringValue(NSDataXMPP::xmpp_sha1Digest(NSDataXMPP::bytesOf("abc"))),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::uint8_t bytes[] = {0x00, 0xAB};
    EXPECT_EQ(NSDataXMPP::xmpp_hexStringValue(bytes), "00ab");
    EXPECT_EQ(NSDataXMPP::hexStringValue(bytes), "00ab");
    EXPECT_EQ(b64("abc"), "YWJj");
    EXPECT_EQ(b64("ab"), "YWI=");
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(NSDataXMPP::md5Digest(NSDataXMPP::bytesOf("abc")), NSDataXMPP::xmpp_md5Digest(NSDataXMPP::bytesOf("abc")));
}

// Fixes what the decoder does with input that is not well-formed base64: it returns what it could
// decode, possibly nothing, and reports no error.
TEST(NSDataXMPP, LenientBase64Decoding)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // White space and characters outside the alphabet are skipped, and the first "=" ends the
    // input, so "YWJj=YWJj" gives one "abc". An unfinished last group without "=" is dropped:
    // "YWI" gives nothing and "YWJjYWI" keeps just "abc". With "=" the partial group is flushed:
    // in "Y=" the letter Y is 24, shifted left by two bits it is 96, the character "`".
    for (Case c : {Case{"YWI=", "ab"}, Case{"YWI", ""}, Case{"YWJj", "abc"}, Case{"Y W\nJ\tj", "abc"},
                   Case{"YWJj=YWJj", "abc"}, Case{"YQ==", "a"}, Case{"Y=", "`"}, Case{"=YWJj", ""},
                   Case{"YWJjYWI", "abc"}, Case{"YW*Jj!", "abc"}, Case{"", ""}})
        EXPECT_EQ(text(NSDataXMPP::xmpp_base64Decoded(std::string_view(c.in))), c.out) << c.in;
}

// The type is judged by leading bytes. FF D8 FF must be followed by E0 to count as JPEG; with E1
// the answer is nullopt. The PNG start 89 50 4E 47 is refused when nothing follows it, yet
// accepted in the five-byte array.
TEST(NSDataXMPP, ImageTypes)
{
    std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D};
    std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    std::uint8_t otherJpeg[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
    std::uint8_t shortPng[] = {0x89, 0x50, 0x4E, 0x47};
    EXPECT_EQ(NSDataXMPP::xmpp_imageType(png), "image/png");
    EXPECT_EQ(NSDataXMPP::xmpp_imageType(jpeg), "image/jpeg");
    EXPECT_EQ(NSDataXMPP::xmpp_imageType(otherJpeg), std::nullopt);
    EXPECT_FALSE(NSDataXMPP::xmpp_isPNG(shortPng));
    EXPECT_TRUE(NSDataXMPP::xmpp_isJPEG(jpeg));
}

// Pairs are split at commas outside quotes, with the blanks around them trimmed and the quotes
// removed. A piece without "=" is dropped, while an empty quoted value stays as an empty string.
TEST(DigestMD5, ChallengeParsing)
{
    auto pairs = XMPPDigestMD5Authentication::dictionaryFromChallenge(
        b64("realm=\"a,b\" , nonce=\"q\\\"x\\\\y\",qop=auth,novalue, charset=utf-8,realm2=\"\",nonce=\"last\""));
    EXPECT_EQ(pairs["realm"], "a,b") << "a quoted value keeps its commas";
    EXPECT_EQ(pairs["nonce"], "last") << "a later key wins";
    EXPECT_EQ(pairs["qop"], "auth");
    EXPECT_EQ(pairs["charset"], "utf-8");
    EXPECT_EQ(pairs["realm2"], "");
    EXPECT_EQ(pairs.count("novalue"), 0u);
    // The escaped nonce needs a challenge of its own, because in the first one the later nonce
    // "last" replaces it.
    auto escaped = XMPPDigestMD5Authentication::dictionaryFromChallenge(b64("nonce=\"q\\\"x\\\\y\""));
    EXPECT_EQ(escaped["nonce"], "q\"x\\y");
    // The bytes FF and FE cannot occur in UTF-8. They void the whole challenge, so the result is
    // an empty map and not a map that lacks realm.
    std::string notUtf8 = "realm=\"\xff\xfe\"";
    EXPECT_TRUE(XMPPDigestMD5Authentication::dictionaryFromChallenge(b64(notUtf8)).empty());
}

// Sets by hand the values a login would take from the challenge, with a fixed cnonce so that the
// digests can be compared with constants. No stream is needed for this. response() returns clear
// text, not base64, and leaves nc, qop, response and charset unquoted.
TEST(DigestMD5, TheWorkedExampleOfRFC2831)
{
    XMPPDigestMD5Authentication mechanism(fd::Weak<XMPPStream>(), "secret");
    mechanism.setUsername("chris");
    mechanism.setRealm("elwood.innosoft.com");
    mechanism.setNonce("OA6MG9tEQGm2hh");
    mechanism.setCnonce("OA6MHXh6VqTrRk");
    mechanism.setDigestURI("imap/elwood.innosoft.com");
    EXPECT_EQ(mechanism.responseValue(), "d388dad90d4bbd760a152321f2143af7");
    EXPECT_EQ(mechanism.rspauthValue(), "ea40f60335c427b5527b84dbabcdfffd");
    EXPECT_EQ(mechanism.response(),
              "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
              "nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\","
              "response=d388dad90d4bbd760a152321f2143af7,charset=utf-8");
}

TEST(DigestMD5, QuotedValuesAreEscapedInTheResponse)
{
    XMPPDigestMD5Authentication mechanism(fd::Weak<XMPPStream>(), "pw");
    mechanism.setUsername("a\"b\\c");
    mechanism.setRealm("r");
    mechanism.setNonce("n\"");
    mechanism.setCnonce("c");
    mechanism.setDigestURI("xmpp/r");
    std::string response = mechanism.response();
    // rfind with position 0 looks for a match at the very start, so this is a prefix test; the
    // digest further on is not pinned here.
    EXPECT_EQ(response.rfind("username=\"a\\\"b\\\\c\",realm=\"r\",nonce=\"n\\\"\",", 0), 0u) << response;
    auto pairs = XMPPDigestMD5Authentication::dictionaryFromChallenge(b64(response));
    EXPECT_EQ(pairs["username"], "a\"b\\c") << "the server reads back what we meant";
    EXPECT_EQ(pairs["nonce"], "n\"");
}

// Pairs end at "&", even inside quotes, and surrounding blanks and line breaks are trimmed. The
// nonce "AB&" is therefore cut to an opening quote and AB, and the leftover quote has no "=" and
// is dropped.
TEST(PlatformToken, ChallengeParsingAndTheReply)
{
    auto pairs = XMPPXPlatformTokenAuthentication::dictionaryFromChallenge(
        b64(" method = auth.login &nonce=\"AB&\"\n& x=\"\" &bare"));
    EXPECT_EQ(pairs["method"], "auth.login");
    EXPECT_EQ(pairs["nonce"], "\"AB") << "no escapes here: the value ends at the next &";
    EXPECT_EQ(pairs["x"], "\"\"") << "two quotes alone stay";
    EXPECT_EQ(pairs.count("bare"), 0u);
    // Built from a password alone, the mechanism has no app id or token: reply gives nullopt and
    // start gives an error. The assertion comes before error() is read, which needs a failed
    // result.
    XMPPXPlatformTokenAuthentication none(fd::Weak<XMPPStream>(), "password");
    EXPECT_EQ(none.reply(7), std::nullopt);
    auto started = none.start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().localizedDescription(), "Missing platform appId and/or accessToken.");
}

TEST(Plain, CredentialsAreNulUserNulPassword)
{
    auto stream = XMPPStream::init();
    stream->setMyJID(XMPPJID::jidWithString("user@host/res"));
    // The explicit length is required, since the literal begins with a NUL and would otherwise
    // make an empty string. It counts 1 + 4 + 1 + 2 = 8 bytes, or 6 with an empty password. The
    // user is the local part of the stream's address, without host or resource.
    EXPECT_EQ(xmppauth::plainCredentials(*stream, "pw"), b64(std::string("\0user\0pw", 8)));
    EXPECT_EQ(xmppauth::plainCredentials(*stream, ""), b64(std::string("\0user\0", 6)));
}

// Checks the static name of the class and the name asked through a base reference against one
// expected value, so the two cannot drift apart. The deprecated mechanisms answer nullopt for
// both.
TEST(Mechanisms, AnObjectAnswersItsClassesName)
{
    fd::Weak<XMPPStream> none;
    struct Case {
        fd::Ref<XMPPSASLAuthentication> mechanism;
        std::optional<std::string> classes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {fd::make<XMPPDigestMD5Authentication>(none, "pw"), XMPPDigestMD5Authentication::mechanismName(), "DIGEST-MD5"},
        {fd::make<XMPPPlainAuthentication>(none, "pw"), XMPPPlainAuthentication::mechanismName(), "PLAIN"},
        {fd::make<XMPPAnonymousAuthentication>(none), XMPPAnonymousAuthentication::mechanismName(), "ANONYMOUS"},
        {XMPPXOAuth2Authentication::initWithStreamAccessToken(none, "t"), XMPPXOAuth2Authentication::mechanismName(),
         "X-OAUTH2"},
        {fd::make<XMPPXPlatformTokenAuthentication>(none, "app", "t"),
         XMPPXPlatformTokenAuthentication::mechanismName(), "X-PLATFORM-TOKEN"},
        {fd::make<XMPPDeprecatedDigestAuthentication>(none, "pw"), XMPPDeprecatedDigestAuthentication::mechanismName(),
         std::nullopt},
        {fd::make<XMPPDeprecatedPlainAuthentication>(none, "pw"), XMPPDeprecatedPlainAuthentication::mechanismName(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mechanism->instanceMechanismName(), c.expected) << c.mechanism->className();
        EXPECT_EQ(c.classes, c.expected) << c.mechanism->className();
    }
}
