// DIGEST-MD5 (RFC 2831) with qop "auth" and no authorisation identity. The
// server proves it knows the password too: its "rspauth" must be the value
// RFC 2831 defines, and "success" counts only once that proof has come
// (in a challenge before it or in its own data).
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPDigestMD5Authentication : public XMPPSASLAuthentication {
public:
    static std::optional<std::string> mechanismName() { return "DIGEST-MD5"; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }

    XMPPDigestMD5Authentication(fd::Weak<XMPPStream> stream, std::string_view password);

    fd::ErrorOr<void> start() override;
    int handleAuth(const fd::Ref<XMLElement>& element) override;

    using Text = std::optional<std::string>;
    const Text& realm() const { return realm_; }
    void setRealm(Text value) { realm_ = std::move(value); }
    const Text& nonce() const { return nonce_; }
    void setNonce(Text value) { nonce_ = std::move(value); }
    const Text& qop() const { return qop_; }
    void setQop(Text value) { qop_ = std::move(value); }
    const Text& cnonce() const { return cnonce_; }
    void setCnonce(Text value) { cnonce_ = std::move(value); }
    const Text& digestURI() const { return digestURI_; }
    void setDigestURI(Text value) { digestURI_ = std::move(value); }
    const Text& username() const { return username_; }
    void setUsername(Text value) { username_ = std::move(value); }
    const Text& password() const { return password_; }
    void setPassword(Text value) { password_ = std::move(value); }

    // The pairs of a challenge's base64 text; quoted values may hold commas
    // and backslash escapes.
    static std::map<std::string, std::string> dictionaryFromChallenge(std::string_view base64Text);
    // The response text before base64, from the fields.
    std::string response() const;
    // The "response" value, and the "rspauth" value the server must send.
    std::string responseValue() const;
    std::string rspauthValue() const;

    std::string className() const override { return "XMPPDigestMD5Authentication"; }

private:
    // The lower-case hex of MD5(A1) and of MD5(A2) for the given method.
    std::string hexA1() const;
    std::string digestValue(std::string_view a2Method) const;
    bool isServerProof(const std::map<std::string, std::string>& pairs) const;

    // Internal state of one login attempt, not part of the interface.
    fd::Weak<XMPPStream> stream_;
    bool awaitingChallenge_ = false;
    bool serverProved_ = false;
    // Behind the properties above.
    Text realm_, nonce_, qop_, cnonce_, digestURI_, username_, password_;
};

} // namespace tov
