// PLAIN: the user and the password in one element, readable by anyone who
// sees the bytes, so the stream starts it only once it is secure.
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPPlainAuthentication : public XMPPSASLAuthentication {
public:
    static std::optional<std::string> mechanismName() { return "PLAIN"; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }

    XMPPPlainAuthentication(fd::Weak<XMPPStream> stream, std::string_view password);

    fd::ErrorOr<void> start() override;
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    bool sendsSecretInClear() const override { return true; }
    std::string className() const override { return "XMPPPlainAuthentication"; }

private:
    fd::Weak<XMPPStream> stream_;
    std::string password_;
};

} // namespace tov
