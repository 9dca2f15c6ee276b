// ANONYMOUS: an empty auth element.
#include "xmpp/auth/XMPPAnonymousAuthentication.h"

#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPStream.h"

namespace tov {

// Sends a single auth element without credentials and takes the server's first answer as the
// verdict.
XMPPAnonymousAuthentication::XMPPAnonymousAuthentication(fd::Weak<XMPPStream> stream) : stream_(std::move(stream)) {}

XMPPAnonymousAuthentication::XMPPAnonymousAuthentication(fd::Weak<XMPPStream> stream, std::string_view)
    : stream_(std::move(stream))
{
}

fd::ErrorOr<void> XMPPAnonymousAuthentication::start()
{
    // With the stream gone nothing is sent, yet start still reports no error.
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        stream->sendAuthElement(xmppauth::saslElement("auth", "ANONYMOUS"));
    return {};
}

int XMPPAnonymousAuthentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    // There is no challenge step: an element other than "success", or a null one, ends the login
    // as failed.
    return xmppauth::isNamed(element, "success") ? XMPPAuthSucceeded : XMPPAuthFailed;
}

} // namespace tov
