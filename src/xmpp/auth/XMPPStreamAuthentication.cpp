// The stream's login-mechanism methods: which mechanisms the server offers,
// the logins without a password, and the token service's app id.
#include "xmpp/core/XMPPStreamImpl.h"

#include "xmpp/auth/XMPPAnonymousAuthentication.h"
#include "xmpp/auth/XMPPDeprecatedDigestAuthentication.h"
#include "xmpp/auth/XMPPDeprecatedPlainAuthentication.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/auth/XMPPPlainAuthentication.h"
#include "xmpp/auth/XMPPXOAuth2Authentication.h"
#include "xmpp/auth/XMPPXPlatformTokenAuthentication.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/xml/XMLElement.h"

namespace tov {

bool XMPPStream::supportsDigestMD5Authentication() const
{
    // The dereference relies on mechanismName() holding a value, as it does here; the legacy
    // classes return nothing and need the separate test further down.
    return supportsAuthenticationMechanism(*XMPPDigestMD5Authentication::mechanismName());
}

bool XMPPStream::supportsPlainAuthentication() const
{
    return supportsAuthenticationMechanism(*XMPPPlainAuthentication::mechanismName());
}

bool XMPPStream::supportsAnonymousAuthentication() const
{
    return supportsAuthenticationMechanism(*XMPPAnonymousAuthentication::mechanismName());
}

bool XMPPStream::supportsXOAuth2Authentication() const
{
    return supportsAuthenticationMechanism(*XMPPXOAuth2Authentication::mechanismName());
}

bool XMPPStream::supportsXPlatformTokenAuthentication() const
{
    return supportsAuthenticationMechanism(*XMPPXPlatformTokenAuthentication::mechanismName());
}

namespace {

// Whether the answer to the legacy query (the root's last "iq" child) offers
// the field, while legacy logins are allowed.
bool legacyQueryOffers(const XMPPStream::Impl& d, const char* field)
{
    // The comparison relies on the order of the state values: every state up to and including the
    // TLS handshake answers no, even if a root element is there.
    if (d.state <= XMPPStreamStateTLSHandshake || !d.rootElement || !d.legacyAuthenticationEnabled())
        return false;
    std::vector<fd::Ref<XMLElement>> iqs = d.rootElement->elementsForName("iq");
    if (iqs.empty())
        return false;
    // Only the last iq is looked at, so an earlier one that offered the field does not count once
    // another has followed.
    fd::Ref<XMLElement> query = iqs.back()->elementForNameXmlns("query", kXMPPNamespaceAuth);
    // The presence of the child is enough; its content is not read.
    return query && query->elementForName(field);
}

} // namespace

bool XMPPStream::supportsDeprecatedDigestAuthentication() const
{
    // State, root element and setting are all read inside one get call, so the answer comes from a
    // single look at them.
    return d_->get([&] { return legacyQueryOffers(*d_, "digest"); });
}

bool XMPPStream::supportsDeprecatedPlainAuthentication() const
{
    return d_->get([&] { return legacyQueryOffers(*d_, "password"); });
}

fd::ErrorOr<void> XMPPStream::authenticateAnonymously()
{
    fd::ErrorOr<void> result;
    // The block writes to the local result by reference, so this relies on sync returning only
    // after the block has run.
    d_->sync([&] {
        // The check sits in the same block as the start, and an unsupported mechanism returns
        // before any login object is made.
        if (!supportsAnonymousAuthentication()) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported,
                                     "The server does not support anonymous authentication.");
            return;
        }
        result = d_->authenticateOnQueue(fd::make<XMPPAnonymousAuthentication>(self()));
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::authenticateWithOAuth2AccessToken(std::string_view accessToken)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        if (!supportsXOAuth2Authentication()) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported,
                                     "The server does not support X-OAUTH2 authentication.");
            return;
        }
        // The factory is used because the plain two-argument constructor would drop the token. The
        // object copies the token into its own string, so the caller's view need not outlive this
        // call.
        result = d_->authenticateOnQueue(
            XMPPXOAuth2Authentication::initWithStreamAccessToken(self(), std::optional<std::string_view>(accessToken)));
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::authenticateWithPlatformAccessToken(std::string_view accessToken)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        if (!supportsXPlatformTokenAuthentication()) {
            result = xmppStreamError(XMPPStreamErrorCode::Unsupported,
                                     "The server does not support X-PLATFORM-TOKEN authentication.");
            return;
        }
        // Without an app id this stays empty and the mechanism's start() reports the missing part,
        // rather than this method.
        std::optional<std::string_view> appId;
        // The view points into the stream's own stored string. That is enough, since the
        // constructor copies the text while the block is still running.
        if (d_->platformAppId)
            appId = *d_->platformAppId;
        result = d_->authenticateOnQueue(fd::make<XMPPXPlatformTokenAuthentication>(
            self(), appId, std::optional<std::string_view>(accessToken)));
    });
    return result;
}

std::optional<std::string> XMPPStream::platformAppId() const
{
    return d_->get([&] { return d_->platformAppId; });
}

void XMPPStream::setPlatformAppId(std::optional<std::string_view> appId)
{
    // The text is copied before the block is queued, because the caller's view may be gone when
    // the block runs. Passing nothing clears the stored id.
    std::optional<std::string> copy = appId ? std::optional<std::string>(*appId) : std::nullopt;
    d_->async([copy = std::move(copy)](Impl& d) { d.platformAppId = copy; });
}

fd::Ref<XMPPStream> XMPPStream::initWithPlatformAppId(std::string_view appId)
{
    // The service's host serves both as the whole address, with no user part, and as the host to
    // connect to. No user is needed because the mechanism's reply carries only the token and the
    // app id. Without the setting the host is "localhost".
    fd::Ref<XMPPStream> stream = init();
    std::string host = XMPPXPlatformTokenAuthentication::defaultHost();
    stream->setPlatformAppId(appId);
    stream->setMyJID(XMPPJID::jidWithString(host));
    stream->setHostName(host);
    return stream;
}

} // namespace tov
