// X-PLATFORM-TOKEN: an app id and an access token answer the server's
// nonce. The service's host is the setting "xmpp.auth.platformToken.host".
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPXPlatformTokenAuthentication : public XMPPSASLAuthentication {
public:
    static std::optional<std::string> mechanismName() { return "X-PLATFORM-TOKEN"; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }
    static std::string defaultHost();

    XMPPXPlatformTokenAuthentication(fd::Weak<XMPPStream> stream, std::optional<std::string_view> appId,
                                     std::optional<std::string_view> accessToken);
    // Keeps neither.
    XMPPXPlatformTokenAuthentication(fd::Weak<XMPPStream> stream, std::string_view password);

    // Fails with code 1 "Missing platform appId and/or accessToken." without both.
    fd::ErrorOr<void> start() override;
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    // The access token goes to the server as it is.
    bool sendsSecretInClear() const override { return true; }
    std::string className() const override { return "XMPPXPlatformTokenAuthentication"; }

    // The pairs of a challenge's base64 text, split at "&".
    static std::map<std::string, std::string> dictionaryFromChallenge(std::string_view base64Text);
    // The reply text before base64; nothing when a part is missing.
    std::optional<std::string> reply(int callID) const;

private:
    // Internal state of one login attempt, not part of the interface.
    fd::Weak<XMPPStream> stream_;
    bool awaitingChallenge_ = false;
    std::optional<std::string> appId_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> nonce_;
    std::optional<std::string> method_;
};

} // namespace tov
