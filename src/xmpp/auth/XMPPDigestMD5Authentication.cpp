// DIGEST-MD5: the challenge, the response and the server's proof.
#include "xmpp/auth/XMPPDigestMD5Authentication.h"

#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/auth/XMPPAuthSupport.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

#include <strings.h>

namespace tov {

namespace {

// A value for a quoted string: backslash before '"' and '\'.
std::string quoted(std::string_view value)
{
    // The surrounding quotes are part of the result: the three characters a"b come out as "a\"b".
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string md5Hex(std::string_view text)
{
    return NSDataXMPP::xmpp_hexStringValue(NSDataXMPP::xmpp_md5Digest(NSDataXMPP::bytesOf(text)));
}

} // namespace

XMPPDigestMD5Authentication::XMPPDigestMD5Authentication(fd::Weak<XMPPStream> stream, std::string_view password)
    : stream_(std::move(stream)), password_(std::string(password))
{
}

fd::ErrorOr<void> XMPPDigestMD5Authentication::start()
{
    if (fd::Ref<XMPPStream> stream = stream_.lock())
        stream->sendAuthElement(xmppauth::saslElement("auth", "DIGEST-MD5"));
    // Tells handleAuth that the next element must be the first challenge; start must therefore run
    // before handleAuth.
    awaitingChallenge_ = true;
    return {};
}

std::map<std::string, std::string> XMPPDigestMD5Authentication::dictionaryFromChallenge(std::string_view base64Text)
{
    // The escapes flag keeps a quoted list whole: qop="auth,auth-int" stays one pair although it
    // holds the separator.
    return xmppauth::parseChallenge(base64Text, ',', true);
}

int XMPPDigestMD5Authentication::handleAuth(const fd::Ref<XMLElement>& element)
{
    // Runs in two phases split by awaitingChallenge_: the first challenge is answered with the
    // digest, and what follows must bring the server's proof and then "success".
    fd::Ref<XMPPStream> stream = stream_.lock();
    if (!stream || !element)
        return XMPPAuthFailed;
    std::string text = element->stringValue().value_or("");
    if (awaitingChallenge_) {
        if (!xmppauth::isNamed(element, "challenge"))
            return XMPPAuthFailed;
        std::map<std::string, std::string> pairs = dictionaryFromChallenge(text);
        // An absent key gives nothing rather than empty text, which lets the realm fallback below
        // tell "not sent" from "sent empty".
        auto value = [&](const char* key) -> Text {
            auto found = pairs.find(key);
            return found == pairs.end() ? Text() : Text(found->second);
        };
        // These three overwrite what the setters stored before, even with nothing when the
        // challenge lacks the key.
        realm_ = value("realm");
        nonce_ = value("nonce");
        qop_ = value("qop");
        fd::Ref<XMPPJID> jid = stream->myJID();
        std::string domain = jid ? jid->domain().value_or("") : "";
        // The domain of the address wins over the host name of the connection. With domain
        // "example.org" the digest URI becomes "xmpp/example.org".
        std::string host = domain.empty() ? stream->hostName().value_or("") : domain;
        if (!realm_)
            realm_ = host;
        digestURI_ = "xmpp/" + host;
        // A cnonce set beforehand is kept. It must not change after this, because rspauthValue
        // hashes the same one again when the server's proof is checked.
        if (!cnonce_)
            cnonce_ = XMPPStream::generateUUID();
        username_ = jid ? jid->user() : Text();
        // response() reads only the fields, so realm, nonce, cnonce, digest URI and user must all
        // be set by now.
        std::string body = response();
        stream->sendAuthElement(
            xmppauth::saslElement("response", std::nullopt, NSDataXMPP::xmpp_base64Encoded(NSDataXMPP::bytesOf(body))));
        awaitingChallenge_ = false;
        return XMPPAuthContinue;
    }
    if (xmppauth::isNamed(element, "challenge")) {
        // A second challenge is accepted only as the carrier of the proof. It is answered with an
        // empty response, and the flag lets a later "success" without data pass.
        if (!isServerProof(dictionaryFromChallenge(text)))
            return XMPPAuthFailed;
        serverProved_ = true;
        stream->sendAuthElement(xmppauth::saslElement("response"));
        return XMPPAuthContinue;
    }
    if (!xmppauth::isNamed(element, "success"))
        return XMPPAuthFailed;
    // The proof may also ride on the success itself.
    if (!serverProved_ && !text.empty() && isServerProof(dictionaryFromChallenge(text)))
        serverProved_ = true;
    return serverProved_ ? XMPPAuthSucceeded : XMPPAuthFailed;
}

bool XMPPDigestMD5Authentication::isServerProof(const std::map<std::string, std::string>& pairs) const
{
    auto found = pairs.find("rspauth");
    if (found == pairs.end())
        return false;
    std::string expected = rspauthValue();
    // strcasecmp stops at a NUL byte, so the sizes are compared first. Letter case is ignored
    // because the value is hex.
    return found->second.size() == expected.size() && strcasecmp(found->second.c_str(), expected.c_str()) == 0;
}

std::string XMPPDigestMD5Authentication::hexA1() const
{
    std::string credentials = username_.value_or("") + ":" + realm_.value_or("") + ":" + password_.value_or("");
    NSDataXMPP::Bytes a1 = NSDataXMPP::xmpp_md5Digest(NSDataXMPP::bytesOf(credentials));
    std::string rest = ":" + nonce_.value_or("") + ":" + cnonce_.value_or("");
    // The first digest goes in as its 16 raw bytes, not as hex; only the outer digest is turned
    // into text. The hashed user and realm are the unescaped values, unlike those response()
    // writes.
    a1.insert(a1.end(), rest.begin(), rest.end());
    return NSDataXMPP::xmpp_hexStringValue(NSDataXMPP::xmpp_md5Digest(a1));
}

std::string XMPPDigestMD5Authentication::digestValue(std::string_view a2Method) const
{
    // For "AUTHENTICATE" the hashed text is "AUTHENTICATE:xmpp/example.org"; for the empty method
    // it is ":xmpp/example.org", with the colon kept.
    std::string ha2 = md5Hex(std::string(a2Method) + ":" + digestURI_.value_or(""));
    // The count 00000001 and "auth" must equal the nc and qop that response() writes, or the two
    // sides hash different texts.
    return md5Hex(hexA1() + ":" + nonce_.value_or("") + ":00000001:" + cnonce_.value_or("") + ":auth:" + ha2);
}

std::string XMPPDigestMD5Authentication::responseValue() const
{
    return digestValue("AUTHENTICATE");
}

std::string XMPPDigestMD5Authentication::rspauthValue() const
{
    // The empty method is the only difference from responseValue, so a server cannot prove itself
    // by sending the client's own value back.
    return digestValue("");
}

std::string XMPPDigestMD5Authentication::response() const
{
    return "username=" + quoted(username_.value_or("")) + ",realm=" + quoted(realm_.value_or("")) +
           ",nonce=" + quoted(nonce_.value_or("")) + ",cnonce=" + quoted(cnonce_.value_or("")) +
           ",nc=00000001,qop=auth,digest-uri=" + quoted(digestURI_.value_or("")) + ",response=" + responseValue() +
           ",charset=utf-8";
}

} // namespace tov
