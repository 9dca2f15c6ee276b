// X-OAUTH2: the user and an access token in one element, like PLAIN, so the
// stream starts it only once it is secure. The service's host and its
// authentication namespace are the settings "xmpp.auth.xoauth2.host" and
// "xmpp.auth.xoauth2.namespace".
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPXOAuth2Authentication : public XMPPSASLAuthentication {
    struct WithToken {
        explicit WithToken() = default;
    };

public:
    static std::optional<std::string> mechanismName() { return "X-OAUTH2"; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }
    static std::string defaultHost();
    static std::string authNamespace();

    static fd::Ref<XMPPXOAuth2Authentication> initWithStreamAccessToken(fd::Weak<XMPPStream> stream,
                                                                         std::optional<std::string_view> accessToken);
    // Keeps no token, and points the stream at the service's host.
    XMPPXOAuth2Authentication(fd::Weak<XMPPStream> stream, std::string_view password);
    XMPPXOAuth2Authentication(WithToken, fd::Weak<XMPPStream> stream, std::optional<std::string_view> accessToken);

    // Fails with code 1 without a token.
    fd::ErrorOr<void> start() override;
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    bool sendsSecretInClear() const override { return true; }
    std::string className() const override { return "XMPPXOAuth2Authentication"; }

private:
    // Internal state of one login attempt, not part of the interface.
    fd::Weak<XMPPStream> stream_;
    std::optional<std::string> accessToken_;
};

} // namespace tov
