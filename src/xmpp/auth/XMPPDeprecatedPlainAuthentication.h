// The legacy plain login (jabber:iq:auth): the password in the query as it
// is, so the stream starts it only once it is secure, and only when the
// setting "xmpp.stream.legacyAuthentication" is on.
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPDeprecatedPlainAuthentication : public XMPPSASLAuthentication {
public:
    // Not a SASL mechanism.
    static std::optional<std::string> mechanismName() { return std::nullopt; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }

    XMPPDeprecatedPlainAuthentication(fd::Weak<XMPPStream> stream, std::string_view password);

    fd::ErrorOr<void> start() override;
    // Succeeded on an iq of type "result", else failed.
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    std::optional<bool> shouldResendOpeningNegotiationAfterSuccessfulAuthentication() const override
    {
        return false;
    }
    bool sendsSecretInClear() const override { return true; }
    std::string className() const override { return "XMPPDeprecatedPlainAuthentication"; }

private:
    fd::Weak<XMPPStream> stream_;
    std::string password_;
};

} // namespace tov
