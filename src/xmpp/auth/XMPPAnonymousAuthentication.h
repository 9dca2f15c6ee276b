// ANONYMOUS: a login without credentials, when the server allows one.
#pragma once

#include "xmpp/auth/XMPPSASLAuthentication.h"

#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMPPAnonymousAuthentication : public XMPPSASLAuthentication {
public:
    static std::optional<std::string> mechanismName() { return "ANONYMOUS"; }
    std::optional<std::string> instanceMechanismName() const override { return mechanismName(); }

    explicit XMPPAnonymousAuthentication(fd::Weak<XMPPStream> stream);
    // The password is not used.
    XMPPAnonymousAuthentication(fd::Weak<XMPPStream> stream, std::string_view password);

    fd::ErrorOr<void> start() override;
    int handleAuth(const fd::Ref<XMLElement>& element) override;
    std::string className() const override { return "XMPPAnonymousAuthentication"; }

private:
    fd::Weak<XMPPStream> stream_;
};

} // namespace tov
