// X-OAUTH2: NUL, user, NUL, access token in base64, with the service's attributes.
#include "xmpp/auth/XMPPXOAuth2Authentication.h"

#include "foundation/Settings.h"
#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

namespace tov {

std::string XMPPXOAuth2Authentication::defaultHost()
{
    return fd::Settings::shared().string(kXMPPXOAuth2HostKey, "localhost");
}

std::string XMPPXOAuth2Authentication::authNamespace()
{
    return fd::Settings::shared().string(kXMPPXOAuth2NamespaceKey, "urn:xmpp:tov:auth:oauth2");
}

fd::Ref<XMPPXOAuth2Authentication> XMPPXOAuth2Authentication::initWithStreamAccessToken(
    fd::Weak<XMPPStream> stream, std::optional<std::string_view> accessToken)
{
    // The tag picks the constructor that keeps the token; a bare string view would match the
    // password constructor, which ignores it. WithToken is private, so code outside the class goes
    // through this method.
    return fd::make<XMPPXOAuth2Authentication>(WithToken(), std::move(stream), accessToken);
}

XMPPXOAuth2Authentication::XMPPXOAuth2Authentication(WithToken, fd::Weak<XMPPStream> stream,
                                                     std::optional<std::string_view> accessToken)
    : stream_(std::move(stream))
{
    if (accessToken)
        accessToken_ = std::string(*accessToken);
}

XMPPXOAuth2Authentication::XMPPXOAuth2Authentication(fd::Weak<XMPPStream> stream, std::string_view)
    : stream_(std::move(stream))
{
    // Changing the stream's host is a side effect of construction alone; the token constructor
    // leaves the host as it is.
    if (fd::Ref<XMPPStream> s = stream_.lock())
        s->setHostName(defaultHost());
}

fd::ErrorOr<void> XMPPXOAuth2Authentication::start()
{
    // Tested before the stream, so a missing token is an error even when the stream is gone. An
    // object from the password constructor always ends here.
    if (!accessToken_)
        return fd::Error(kXMPPStreamErrorDomain, static_cast<long>(XMPPStreamErrorCode::InvalidState));
    fd::Ref<XMPPStream> stream = stream_.lock();
    if (!stream)
        return {};
    // The access token takes the place that the password has in PLAIN.
    auto auth = xmppauth::saslElement("auth", "X-OAUTH2", xmppauth::plainCredentials(*stream, *accessToken_));
    auth->addAttributeWithNameStringValue("auth:service", "oauth2");
    // Binds the "auth" prefix that "auth:service" uses; without it that attribute's prefix would
    // be undeclared.
    auth->addAttributeWithNameStringValue("xmlns:auth", authNamespace());
    stream->sendAuthElement(auth);
    return {};
}

int XMPPXOAuth2Authentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    return xmppauth::isNamed(element, "success") ? XMPPAuthSucceeded : XMPPAuthFailed;
}

} // namespace tov
