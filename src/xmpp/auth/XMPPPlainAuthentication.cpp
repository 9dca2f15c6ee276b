// PLAIN: NUL, user, NUL, password in base64.
#include "xmpp/auth/XMPPPlainAuthentication.h"

#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPStream.h"

namespace tov {

XMPPPlainAuthentication::XMPPPlainAuthentication(fd::Weak<XMPPStream> stream, std::string_view password)
    : stream_(std::move(stream)), password_(password)
{
}

fd::ErrorOr<void> XMPPPlainAuthentication::start()
{
    // The user comes from the stream's address, so the credentials are built only while the stream
    // is held.
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        stream->sendAuthElement(xmppauth::saslElement("auth", "PLAIN", xmppauth::plainCredentials(*stream, password_)));
    return {};
}

int XMPPPlainAuthentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    // PLAIN has a single step, so even a "challenge" ends the login as failed, and
    // XMPPAuthContinue is not a possible answer.
    return xmppauth::isNamed(element, "success") ? XMPPAuthSucceeded : XMPPAuthFailed;
}

} // namespace tov
