// X-PLATFORM-TOKEN: the challenge's method and nonce answered with the token.
#include "xmpp/auth/XMPPXPlatformTokenAuthentication.h"

#include "foundation/Settings.h"
#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

#include <cstdlib>
#include <ctime>

namespace tov {

std::string XMPPXPlatformTokenAuthentication::defaultHost()
{
    return fd::Settings::shared().string(kXMPPPlatformTokenHostKey, "localhost");
}

XMPPXPlatformTokenAuthentication::XMPPXPlatformTokenAuthentication(fd::Weak<XMPPStream> stream,
                                                                   std::optional<std::string_view> appId,
                                                                   std::optional<std::string_view> accessToken)
    : stream_(std::move(stream))
{
    // Both texts are copied, since the views may end with the caller. An absent one stays absent
    // and makes start() fail; an empty one counts as given.
    if (appId)
        appId_ = std::string(*appId);
    if (accessToken)
        accessToken_ = std::string(*accessToken);
}

XMPPXPlatformTokenAuthentication::XMPPXPlatformTokenAuthentication(fd::Weak<XMPPStream> stream, std::string_view)
    : stream_(std::move(stream))
{
}

fd::ErrorOr<void> XMPPXPlatformTokenAuthentication::start()
{
    // Checked before anything is sent, so a login that could not answer the challenge does not
    // begin.
    if (!appId_ || !accessToken_)
        return fd::Error::withDescription(kXMPPStreamErrorDomain, static_cast<long>(XMPPStreamErrorCode::InvalidState),
                                          "Missing platform appId and/or accessToken.");
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        stream->sendAuthElement(xmppauth::saslElement("auth", "X-PLATFORM-TOKEN"));
    // Switches handleAuth to its first phase, in which only a "challenge" is accepted.
    awaitingChallenge_ = true;
    return {};
}

std::map<std::string, std::string> XMPPXPlatformTokenAuthentication::dictionaryFromChallenge(
    std::string_view base64Text)
{
    // The challenge has the form of a URL query: "method=m&nonce=n" gives two pairs. Quoted values
    // get no escape handling here.
    return xmppauth::parseChallenge(base64Text, '&', false);
}

std::optional<std::string> XMPPXPlatformTokenAuthentication::reply(int callID) const
{
    // The method and nonce exist only after handleAuth has read a challenge, so a call before that
    // gives nothing.
    if (!appId_ || !accessToken_ || !method_ || !nonce_)
        return std::nullopt;
    // With method "m", nonce "n", token "t", app id "a" and call id 7 the text is
    // "method=m&nonce=n&access_token=t&api_key=a&call_id=7&v=1.0".
    return "method=" + *method_ + "&nonce=" + *nonce_ + "&access_token=" + *accessToken_ + "&api_key=" + *appId_ +
           "&call_id=" + std::to_string(callID) + "&v=1.0";
}

int XMPPXPlatformTokenAuthentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    // Second phase, after the reply has gone out: "success" ends the login, and anything else, a
    // further challenge included, fails it.
    if (!awaitingChallenge_)
        return xmppauth::isNamed(element, "success") ? XMPPAuthSucceeded : XMPPAuthFailed;
    if (!xmppauth::isNamed(element, "challenge"))
        return XMPPAuthFailed;
    std::map<std::string, std::string> pairs = dictionaryFromChallenge(element->stringValue().value_or(""));
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto found = pairs.find(key);
        return found == pairs.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    // A key missing from the challenge leaves its field without a value, which makes reply() below
    // return nothing.
    nonce_ = value("nonce");
    method_ = value("method");
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::optional<std::string> text = reply(std::rand());
    // The element is made before the text is known to exist: if the challenge lacked a part, an
    // empty response still goes out and the server's next element decides the login.
    auto response = xmppauth::saslElement("response");
    if (text)
        response->setStringValue(NSDataXMPP::xmpp_base64Encoded(NSDataXMPP::bytesOf(*text)));
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        stream->sendAuthElement(response);
    // From here on handleAuth takes the "success" branch, so one login answers exactly one
    // challenge.
    awaitingChallenge_ = false;
    return XMPPAuthContinue;
}

} // namespace tov
