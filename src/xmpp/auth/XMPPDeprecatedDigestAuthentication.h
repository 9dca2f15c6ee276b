// The legacy digest login (jabber:iq:auth): SHA-1 of the stream id and the
// password; only when the setting "xmpp.stream.legacyAuthentication" is on.
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPDeprecatedDigestAuthentication : public XMPPSASLAuthentication {
public:
    // Not a SASL mechanism.
    static std::optional<std::string> mechanismName() { return std::nullopt; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }

    XMPPDeprecatedDigestAuthentication(fd::Weak<XMPPStream> stream, std::string_view password);

    fd::ErrorOr<void> start() override;
    // Succeeded on an iq of type "result", else failed.
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    std::optional<bool> shouldResendOpeningNegotiationAfterSuccessfulAuthentication() const override
    {
        return false;
    }
    std::string className() const override { return "XMPPDeprecatedDigestAuthentication"; }

private:
    fd::Weak<XMPPStream> stream_;
    std::string password_;
};

} // namespace tov
