// The two legacy logins: one query, answered by one iq.
#include "xmpp/auth/XMPPDeprecatedDigestAuthentication.h"
#include "xmpp/auth/XMPPDeprecatedPlainAuthentication.h"

#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

namespace tov {

namespace {

// Sends the query: user, resource (a new UUID when the address has none),
// then the secret under its name.
void sendLegacyQuery(XMPPStream& stream, const char* secretName, std::string_view secret)
{
    fd::Ref<XMPPJID> jid = stream.myJID();
    std::optional<std::string> resource = jid ? jid->resource() : std::nullopt;
    // An empty resource counts as missing, so either case takes a generated one. A stream without
    // an address still sends the query, with empty text as the user.
    if (!resource || resource->empty())
        resource = XMPPStream::generateUUID();
    auto query = XMLElement::elementWithNameXmlns("query", xmppauth::kLegacyAuthNamespace);
    query->addChild(XMLElement::elementWithNameStringValue("username", jid ? jid->user().value_or("") : ""));
    query->addChild(XMLElement::elementWithNameStringValue("resource", resource.value_or("")));
    query->addChild(XMLElement::elementWithNameStringValue(secretName, secret));
    // Nothing of this iq is remembered here, so legacyResult can judge the answer only by its name
    // and type.
    stream.sendAuthElement(XMPPIQ::iqWithType("set", query));
}

// Only the server's positive answer logs in: anything else that comes while
// the login waits (an error, a stray element) fails it.
int legacyResult(const fd::Ref<XMLElement>& element)
{
    // The null test has to come first, since the other two tests go through the element. An iq
    // without a type compares unequal to "result" and so fails.
    bool accepted = element && element->name() == "iq" && element->attributeStringValueForName("type") == "result";
    return accepted ? XMPPAuthSucceeded : XMPPAuthFailed;
}

} // namespace

XMPPDeprecatedPlainAuthentication::XMPPDeprecatedPlainAuthentication(fd::Weak<XMPPStream> stream,
                                                                     std::string_view password)
    : stream_(std::move(stream)), password_(password)
{
}

fd::ErrorOr<void> XMPPDeprecatedPlainAuthentication::start()
{
    // With the stream gone nothing is sent, and start still reports no error.
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        sendLegacyQuery(*stream, "password", password_);
    return {};
}

int XMPPDeprecatedPlainAuthentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    return legacyResult(element);
}

XMPPDeprecatedDigestAuthentication::XMPPDeprecatedDigestAuthentication(fd::Weak<XMPPStream> stream,
                                                                       std::string_view password)
    : stream_(std::move(stream)), password_(password)
{
}

fd::ErrorOr<void> XMPPDeprecatedDigestAuthentication::start()
{
    fd::Ref<XMPPStream> stream = stream_.lock();
    if (!stream)
        return {};
    fd::Ref<XMLElement> root = stream->rootElement();
    // The id is the one on the root element of the current stream, so the digest holds for this
    // stream only. A missing root or id counts as empty text.
    std::string streamID = root ? root->attributeStringValueForName("id").value_or("") : "";
    // The password follows the id with nothing between them: id "ab" and password "cd" hash the
    // bytes of "abcd". The 20 bytes of SHA-1 become 40 hex digits.
    std::string digest = NSDataXMPP::xmpp_hexStringValue(
        NSDataXMPP::xmpp_sha1Digest(NSDataXMPP::bytesOf(streamID + password_)));
    // "digest" is also the field that supportsDeprecatedDigestAuthentication looks for in the
    // server's answer, so the two names must stay the same.
    sendLegacyQuery(*stream, "digest", digest);
    return {};
}

int XMPPDeprecatedDigestAuthentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    return legacyResult(element);
}

} // namespace tov
