// Answers to a server's (401) or proxy's (407) challenge: Basic, Digest (MD5,
// MD5-sess, qop "auth", stale nonces) and NTLM version 2. One object follows
// one challenge through its attempts: made from the first challenge, told of
// each repeated one (which may make it invalid: wrong user name or password),
// and asked to put the answer into the next request's head.
//
// NTLM takes two round trips on one connection: the first answer is the
// negotiate message, the second (after the server's challenge) the
// authenticate message; the caller keeps the connection between them.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::net {

class HTTPMessage;

inline constexpr const char* kHTTPAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kHTTPAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kHTTPAuthenticationSchemeNTLM = "NTLM";

// Keys of a credentials dictionary.
inline constexpr const char* kHTTPAuthenticationUsername = "kCFHTTPAuthenticationUsername";
inline constexpr const char* kHTTPAuthenticationPassword = "kCFHTTPAuthenticationPassword";
inline constexpr const char* kHTTPAuthenticationAccountDomain = "kCFHTTPAuthenticationAccountDomain";

// Why an authentication is no longer valid (kHTTPStreamErrorDomain).
inline constexpr long kHTTPAuthenticationTypeUnsupported = -1000;
inline constexpr long kHTTPAuthenticationBadUserName = -1001;
inline constexpr long kHTTPAuthenticationBadPassword = -1002;

struct HTTPCredentials {
    std::string user;
    std::string password;
    // NTLM's account domain; empty for the other schemes.
    std::string domain;
};

class HTTPAuthentication : public fd::Object {
public:
    // The strongest supported challenge of a 401 ("WWW-Authenticate") or 407
    // ("Proxy-Authenticate") response; null when there is none.
    static fd::Ref<HTTPAuthentication> fromResponse(const HTTPMessage& response);

    struct Challenge;
    explicit HTTPAuthentication(bool proxy);
    ~HTTPAuthentication() override;

    // "Basic", "Digest" or "NTLM".
    const std::string& method() const { return method_; }
    bool isProxy() const { return proxy_; }
    // The challenge's realm; none for NTLM.
    const std::optional<std::string>& realm() const { return realm_; }
    bool requiresAccountDomain() const;
    bool requiresUserNameAndPassword() const { return true; }
    // NTLM: the answers must go out on the connection that was challenged.
    bool requiresOrderedRequests() const;

    // A later 401 or 407 on a request this object answered. A fresh Digest
    // nonce marked stale, or NTLM's challenge after its negotiate message,
    // keep it valid; any other repeated challenge means the credentials were
    // refused.
    void updateFromResponse(const HTTPMessage& response);
    // Nothing when valid; else why not (-1001 or -1002, or -1000).
    std::optional<fd::Error> invalidReason() const;
    bool isValid() const { return !invalidReason(); }

    // Sets "Authorization" (or "Proxy-Authorization") on the request. False
    // when the object is invalid or cannot answer (an empty user name for NTLM).
    bool apply(HTTPMessage& request, const HTTPCredentials& credentials);

private:
    bool applyDigest(HTTPMessage& request, const HTTPCredentials& credentials);
    bool applyNTLM(HTTPMessage& request, const HTTPCredentials& credentials);
    void takeChallenge(const Challenge& challenge);

    bool proxy_;
    std::string method_;
    std::optional<std::string> realm_;
    // Digest
    std::string nonce_;
    std::string opaque_;
    std::string algorithm_;
    bool qopAuth_ = false;
    unsigned nonceCount_ = 0;
    // NTLM: 0 nothing sent, 1 negotiate sent, 2 challenge received, 3 authenticate sent.
    int ntlmStage_ = 0;
    std::vector<std::uint8_t> ntlmChallenge_;
    int applied_ = 0;
    std::optional<long> invalid_;
    std::string lastUser_;
};

namespace auth {

// One challenge of a header value: its scheme and parameters (names lower-cased).
struct ChallengeParam {
    std::string name;
    std::string value;
};
struct ParsedChallenge {
    std::string scheme;
    // NTLM's base64 token after the scheme, if any.
    std::string token;
    std::vector<ChallengeParam> params;
    const std::string* param(std::string_view name) const;
};
// Every challenge of one or more comma-joined header values.
std::vector<ParsedChallenge> parseChallenges(std::string_view headerValue);

std::string basicAuthorization(std::string_view user, std::string_view password);

struct DigestInput {
    std::string user, password, realm, nonce, method, uri, algorithm, cnonce;
    bool qopAuth = false;
    unsigned nonceCount = 1;
};
// The 32 hexadecimal digits of the "response" parameter.
std::string digestResponse(const DigestInput& input);

// NTLM messages.
std::vector<std::uint8_t> ntlmNegotiate();
struct NTLMChallenge {
    std::uint32_t flags = 0;
    std::uint8_t serverChallenge[8] = {};
    std::vector<std::uint8_t> targetInfo;
};
std::optional<NTLMChallenge> parseNTLMChallenge(std::span<const std::uint8_t> message);
// NTOWFv2: HMAC-MD5 of the MD4 of the UTF-16 password, over upper-cased user and domain.
std::vector<std::uint8_t> ntowfV2(std::string_view password, std::string_view user, std::string_view domain);
struct NTLMv2Response {
    std::vector<std::uint8_t> lmResponse;  // 24 bytes
    std::vector<std::uint8_t> ntResponse;  // NTProofStr, then the client blob
    std::vector<std::uint8_t> sessionBaseKey;
};
NTLMv2Response ntlmV2Response(std::span<const std::uint8_t> responseKey, const std::uint8_t serverChallenge[8],
                              const std::uint8_t clientChallenge[8], std::uint64_t timestamp,
                              std::span<const std::uint8_t> targetInfo);
std::vector<std::uint8_t> ntlmAuthenticate(const NTLMChallenge& challenge, const HTTPCredentials& credentials,
                                           std::string_view workstation, const std::uint8_t clientChallenge[8],
                                           std::uint64_t timestamp);

} // namespace auth

} // namespace tov::net
