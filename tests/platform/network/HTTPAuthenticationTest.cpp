#include "network/HTTPAuthentication.h"

#include "foundation/Base64.h"
#include "network/HTTPMessage.h"
#include "network/HTTPReadStream.h"
#include "security/Digest.h"
#include "security/Hmac.h"

#include <gtest/gtest.h>

namespace tov::net {
namespace {

std::vector<std::uint8_t> authTestHex(std::string_view hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

fd::Ref<HTTPMessage> authTestChallenge(int status, std::vector<std::string> values)
{
    HTTPResponseParser parser("GET");
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Challenge\r\nContent-Length: 0\r\n";
    for (const auto& value : values)
        head += std::string(status == 407 ? "Proxy-Authenticate: " : "WWW-Authenticate: ") + value + "\r\n";
    head += "\r\n";
    parser.parseHead(head);
    return parser.response();
}

fd::Ref<HTTPMessage> authTestRequest(std::string_view url)
{
    return HTTPMessage::request("GET", *fd::URL::parse(url), HTTPVersion::V1_1);
}

TEST(HTTPAuthenticationParse, ChallengeHeaderCases)
{
    struct Case {
        const char* header;
        std::vector<std::string> schemes;
    };
    const Case cases[] = {
        {"Basic realm=\"a, b\"", {"Basic"}},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\", Basic realm=\"r\"", {"Digest", "Basic"}},
        {"NTLM", {"NTLM"}},
        {"NTLM TlRMTVNTUAACAAAA==", {"NTLM"}},
        {"Negotiate, NTLM", {"Negotiate", "NTLM"}},
        {"", {}},
        {" , ,", {}},
        {"Basic realm=\"unterminated", {"Basic"}},
        {"=\"x\", Basic", {"Basic"}},
    };
    for (const auto& c : cases) {
        const auto parsed = auth::parseChallenges(c.header);
        std::vector<std::string> schemes;
        for (const auto& p : parsed)
            schemes.push_back(p.scheme);
        EXPECT_EQ(schemes, c.schemes) << c.header;
    }
    const auto p = auth::parseChallenges("Basic Realm=\"say \\\"hi\\\", a,b\", charset=UTF-8");
    ASSERT_EQ(p.size(), 1u);
    ASSERT_NE(p[0].param("realm"), nullptr);
    EXPECT_EQ(*p[0].param("realm"), "say \"hi\", a,b");
    EXPECT_EQ(*p[0].param("charset"), "UTF-8");
    EXPECT_EQ(auth::parseChallenges("NTLM TlRMTVNTUAACAAAA==")[0].token, "TlRMTVNTUAACAAAA==");
}

TEST(HTTPAuthenticationParse, StrongestSupportedSchemeIsChosen)
{
    struct Case {
        int status;
        std::vector<std::string> headers;
        const char* method; // nullptr: no authentication object
    };
    const Case cases[] = {
        {401, {"Basic realm=\"r\""}, "Basic"},
        {401, {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""}, "Digest"},
        {401, {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", "Basic realm=\"r\""}, "Basic"},
        {401, {"Digest realm=\"r\""}, nullptr}, // no nonce
        {401, {"Basic realm=\"r\", NTLM"}, "NTLM"},
        {401, {"Negotiate"}, nullptr},
        {401, {}, nullptr},
        {407, {"Basic realm=\"proxy\""}, "Basic"},
        {200, {"Basic realm=\"r\""}, nullptr},
    };
    for (const auto& c : cases) {
        const auto response = authTestChallenge(c.status, c.headers);
        const auto a = HTTPAuthentication::fromResponse(*response);
        if (!c.method) {
            EXPECT_EQ(a, nullptr) << c.status;
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->method(), c.method);
        EXPECT_EQ(a->isProxy(), c.status == 407);
        EXPECT_TRUE(a->isValid());
    }
}

TEST(HTTPAuthenticationBasic, HeaderAndRepeatedChallenge)
{
    EXPECT_EQ(auth::basicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    const auto a = HTTPAuthentication::fromResponse(*authTestChallenge(401, {"Basic realm=\"WallyWorld\""}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->realm(), "WallyWorld");
    EXPECT_FALSE(a->requiresAccountDomain());
    // A repeated challenge before anything was sent says nothing about the credentials.
    a->updateFromResponse(*authTestChallenge(401, {"Basic realm=\"WallyWorld\""}));
    EXPECT_TRUE(a->isValid());
    auto request = authTestRequest("http://example.com/x");
    ASSERT_TRUE(a->apply(*request, {"Aladdin", "open sesame", ""}));
    EXPECT_EQ(request->headerField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    a->updateFromResponse(*authTestChallenge(401, {"Basic realm=\"WallyWorld\""}));
    ASSERT_FALSE(a->isValid());
    EXPECT_EQ(a->invalidReason()->domain(), kHTTPStreamErrorDomain);
    EXPECT_EQ(a->invalidReason()->code(), kHTTPAuthenticationBadPassword);
    EXPECT_FALSE(a->apply(*request, {"Aladdin", "x", ""}));

    const auto empty = HTTPAuthentication::fromResponse(*authTestChallenge(401, {"Basic realm=\"r\""}));
    ASSERT_TRUE(empty->apply(*request, {"", "", ""}));
    empty->updateFromResponse(*authTestChallenge(401, {"Basic realm=\"r\""}));
    EXPECT_EQ(empty->invalidReason()->code(), kHTTPAuthenticationBadUserName);
}

TEST(HTTPAuthenticationBasic, ProxyUsesProxyFields)
{
    const auto a = HTTPAuthentication::fromResponse(*authTestChallenge(407, {"Basic realm=\"proxy\""}));
    ASSERT_NE(a, nullptr);
    auto request = authTestRequest("http://example.com/");
    ASSERT_TRUE(a->apply(*request, {"u", "p", ""}));
    EXPECT_EQ(request->headerField("Proxy-Authorization"), "Basic dTpw");
    EXPECT_FALSE(request->headerField("Authorization"));
}

TEST(HTTPAuthenticationDigest, PublishedExampleResponses)
{
    auth::DigestInput in;
    in.user = "Mufasa";
    in.password = "Circle Of Life";
    in.realm = "testrealm@host.com";
    in.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    in.method = "GET";
    in.uri = "/dir/index.html";
    in.cnonce = "0a4f113b";
    in.qopAuth = true;
    in.nonceCount = 1;
    EXPECT_EQ(auth::digestResponse(in), "6629fae49393a05397450978507c4ef1");
    // Without qop the older form: MD5(HA1:nonce:HA2).
    in.qopAuth = false;
    const std::string ha1 = sec::hexDigest(sec::DigestAlgorithm::MD5, "Mufasa:testrealm@host.com:Circle Of Life");
    const std::string ha2 = sec::hexDigest(sec::DigestAlgorithm::MD5, "GET:/dir/index.html");
    EXPECT_EQ(auth::digestResponse(in),
              sec::hexDigest(sec::DigestAlgorithm::MD5, ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + ha2));
    // MD5-sess folds the nonces into HA1.
    in.qopAuth = true;
    in.algorithm = "MD5-sess";
    const std::string sess =
        sec::hexDigest(sec::DigestAlgorithm::MD5, ha1 + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:0a4f113b");
    EXPECT_EQ(auth::digestResponse(in),
              sec::hexDigest(sec::DigestAlgorithm::MD5,
                             sess + ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" + ha2));
}

TEST(HTTPAuthenticationDigest, HeaderCountsNoncesAndStaleKeepsItValid)
{
    const auto a = HTTPAuthentication::fromResponse(*authTestChallenge(
        401, {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"n1\", opaque=\"op\""}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->realm(), "testrealm@host.com");
    auto request = authTestRequest("http://example.com/dir/index.html?a=1");
    ASSERT_TRUE(a->apply(*request, {"Mu\"fasa", "pw", ""}));
    const std::string header = *request->headerField("Authorization");
    const auto parsed = auth::parseChallenges(header);
    ASSERT_EQ(parsed.size(), 1u);
    const auto& d = parsed[0];
    EXPECT_EQ(d.scheme, "Digest");
    EXPECT_EQ(*d.param("username"), "Mu\"fasa");
    EXPECT_EQ(*d.param("uri"), "/dir/index.html?a=1");
    EXPECT_EQ(*d.param("nonce"), "n1");
    EXPECT_EQ(*d.param("opaque"), "op");
    EXPECT_EQ(*d.param("qop"), "auth");
    EXPECT_EQ(*d.param("nc"), "00000001");
    auth::DigestInput in{"Mu\"fasa", "pw", "testrealm@host.com", "n1", "GET", "/dir/index.html?a=1", "",
                         *d.param("cnonce"), true, 1};
    EXPECT_EQ(*d.param("response"), auth::digestResponse(in));

    a->updateFromResponse(
        *authTestChallenge(401, {"Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"n2\", stale=true"}));
    ASSERT_TRUE(a->isValid());
    ASSERT_TRUE(a->apply(*request, {"Mu\"fasa", "pw", ""}));
    const auto again = auth::parseChallenges(*request->headerField("Authorization"));
    EXPECT_EQ(*again[0].param("nonce"), "n2");
    EXPECT_EQ(*again[0].param("nc"), "00000001");

    a->updateFromResponse(*authTestChallenge(401, {"Digest realm=\"testrealm@host.com\", nonce=\"n3\""}));
    ASSERT_FALSE(a->isValid());
    EXPECT_EQ(a->invalidReason()->code(), kHTTPAuthenticationBadPassword);
}

// The protocol's published NTLMv2 example: user "User", domain "Domain",
// password "Password", server challenge 0123456789abcdef, client challenge aa..aa, time 0.
constexpr std::string_view kAuthTestTargetInfo =
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";
constexpr std::string_view kAuthTestType2 =
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef00000000000000002400240044000000"
    "060070170000000f530065007200760065007200"
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

TEST(HTTPAuthenticationNTLM, PublishedVectors)
{
    EXPECT_EQ(sec::toHex(auth::ntowfV2("Password", "User", "Domain")), "0c868a403bfd7a93a3001ef22ef02e3f");
    const auto challenge = auth::parseNTLMChallenge(authTestHex(kAuthTestType2));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(sec::toHex(std::span(challenge->serverChallenge)), "0123456789abcdef");
    EXPECT_EQ(challenge->targetInfo, authTestHex(kAuthTestTargetInfo));
    EXPECT_EQ(challenge->flags, 0xe28a8233u);

    const std::uint8_t client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    const auto key = auth::ntowfV2("Password", "User", "Domain");
    const auto r = auth::ntlmV2Response(key, challenge->serverChallenge, client, 0, challenge->targetInfo);
    EXPECT_EQ(sec::toHex(r.lmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(sec::toHex(std::span(r.ntResponse).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(sec::toHex(r.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(HTTPAuthenticationNTLM, MalformedChallengesAreRefused)
{
    const auto good = authTestHex(kAuthTestType2);
    std::vector<std::vector<std::uint8_t>> bad = {{}, authTestHex("4e544c4d5353500002000000")};
    auto wrongType = good;
    wrongType[8] = 3;
    bad.push_back(wrongType);
    auto wrongSignature = good;
    wrongSignature[0] = 'X';
    bad.push_back(wrongSignature);
    auto infoPastEnd = good;
    infoPastEnd[44] = 0xF0; // target info offset beyond the message
    bad.push_back(infoPastEnd);
    auto infoTooLong = good;
    infoTooLong[40] = 0xFF;
    bad.push_back(infoTooLong);
    for (const auto& message : bad)
        EXPECT_FALSE(auth::parseNTLMChallenge(message)) << sec::toHex(message);
}

TEST(HTTPAuthenticationNTLM, HandshakeMessagesAndRejection)
{
    const auto a = HTTPAuthentication::fromResponse(*authTestChallenge(401, {"NTLM", "Basic realm=\"r\""}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->method(), "NTLM");
    EXPECT_TRUE(a->requiresAccountDomain());
    EXPECT_TRUE(a->requiresOrderedRequests());
    EXPECT_FALSE(a->realm());
    auto request = authTestRequest("http://example.com/");
    EXPECT_FALSE(a->apply(*request, {"", "Password", "Domain"}));

    ASSERT_TRUE(a->apply(*request, {"User", "Password", "Domain"}));
    const auto type1 = fd::base64::decode(request->headerField("Authorization")->substr(5));
    ASSERT_TRUE(type1);
    ASSERT_EQ(type1->size(), 32u);
    EXPECT_EQ((*type1)[8], 1);

    a->updateFromResponse(*authTestChallenge(401, {"NTLM " + fd::base64::encode(authTestHex(kAuthTestType2))}));
    ASSERT_TRUE(a->isValid());
    ASSERT_TRUE(a->apply(*request, {"User", "Password", "Domain"}));
    const auto type3 = fd::base64::decode(request->headerField("Authorization")->substr(5));
    ASSERT_TRUE(type3);
    ASSERT_GE(type3->size(), 64u);
    EXPECT_EQ((*type3)[8], 3);
    auto field = [&](int index) {
        const std::size_t at = 12 + 8 * static_cast<std::size_t>(index);
        const std::size_t length = (*type3)[at] | ((*type3)[at + 1] << 8);
        const std::size_t offset = (*type3)[at + 4] | ((*type3)[at + 5] << 8);
        return std::vector<std::uint8_t>(type3->begin() + static_cast<std::ptrdiff_t>(offset),
                                         type3->begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
    EXPECT_EQ(field(2), authTestHex("44006f006d00610069006e00")); // "Domain", UTF-16
    EXPECT_EQ(field(3), authTestHex("5500730065007200"));         // "User"
    // The NT response is the proof over the server challenge and its own blob: the server can check it.
    const auto nt = field(1);
    ASSERT_GT(nt.size(), 16u);
    const std::vector<std::uint8_t> blob(nt.begin() + 16, nt.end());
    std::vector<std::uint8_t> signedBytes = authTestHex("0123456789abcdef");
    signedBytes.insert(signedBytes.end(), blob.begin(), blob.end());
    const auto proof = sec::hmac(sec::DigestAlgorithm::MD5, auth::ntowfV2("Password", "User", "Domain"), signedBytes);
    EXPECT_EQ(std::vector<std::uint8_t>(nt.begin(), nt.begin() + 16), proof);

    // A bare challenge after the answer: refused.
    a->updateFromResponse(*authTestChallenge(401, {"NTLM"}));
    ASSERT_FALSE(a->isValid());
    EXPECT_EQ(a->invalidReason()->code(), kHTTPAuthenticationBadPassword);
}

TEST(HTTPAuthenticationNTLM, NegotiateAnsweredWithGarbageIsInvalid)
{
    const auto a = HTTPAuthentication::fromResponse(*authTestChallenge(401, {"NTLM"}));
    auto request = authTestRequest("http://example.com/");
    ASSERT_TRUE(a->apply(*request, {"User", "Password", ""}));
    a->updateFromResponse(*authTestChallenge(401, {"NTLM AAAA"}));
    EXPECT_FALSE(a->isValid());
}

} // namespace
} // namespace tov::net
