// The login mechanisms' shared elements and challenge parsing.
#include "xmpp/auth/XMPPAuthSupport.h"

#include "foundation/Text.h"
#include "xmpp/auth/NSDataXMPP.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/xml/XMLElement.h"

namespace tov::xmppauth {

// Builds the SASL elements that login mechanisms send and reads what servers answer. Challenges
// are base64 text holding key=value pieces; parseChallenge decodes them and splits them on the
// caller's separator, with optional handling of quoted strings and backslash escapes.
fd::Ref<XMLElement> saslElement(std::string_view name, std::optional<std::string_view> mechanism,
                                std::optional<std::string_view> text)
{
    auto element = XMLElement::elementWithNameXmlns(name, kSASLNamespace);
    if (mechanism)
        element->addAttributeWithNameStringValue("mechanism", *mechanism);
    if (text)
        element->setStringValue(*text);
    return element;
}

bool isNamed(const fd::Ref<XMLElement>& element, std::string_view name)
{
    return element && element->name() == name;
}

std::string plainCredentials(XMPPStream& stream, std::string_view secret)
{
    fd::Ref<XMPPJID> jid = stream.myJID();
    std::string text;
    // Appended as a char, since the literal "\0" would add nothing. User "ann" with secret "pw"
    // makes 7 bytes, encoded as "AGFubgBwdw==". Without a JID or user part the name is left empty.
    text += '\0';
    text += jid ? jid->user().value_or("") : "";
    text += '\0';
    text += secret;
    return NSDataXMPP::xmpp_base64Encoded(NSDataXMPP::bytesOf(text));
}

namespace {

bool isTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::map<std::string, std::string> parseChallenge(std::string_view base64Text, char separator, bool escapes)
{
    std::map<std::string, std::string> pairs;
    NSDataXMPP::Bytes bytes = NSDataXMPP::xmpp_base64Decoded(base64Text);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Text that is not valid UTF-8 gives an empty map, the same result as a challenge without
    // pairs.
    if (!fd::text::isValidUtf8(text))
        return pairs;
    std::size_t i = 0;
    // After a trailing separator i equals the size; the search then finds nothing and the loop
    // ends.
    while (i <= text.size()) {
        // Whichever comes first decides: "=" ends a key, while a separator means the piece has
        // none and is skipped.
        std::size_t equals = text.find_first_of(std::string{'=', separator}, i);
        if (equals == std::string_view::npos || text[equals] == separator) {
            // A piece without "=".
            if (equals == std::string_view::npos)
                break;
            i = equals + 1;
            continue;
        }
        std::string key(trim(text.substr(i, equals - i)));
        std::size_t start = equals + 1;
        while (start < text.size() && isTrimmed(text[start]))
            ++start;
        std::string value;
        std::size_t end;
        // Quoting hides separators. In realm="a,b",qop=auth split on commas, the value runs from 7
        // to the closing quote at 10, the next comma is found at 11, and parsing resumes at 12
        // with qop.
        if (escapes && start < text.size() && text[start] == '"') {
            // A quoted string: up to the closing quote, escapes undone.
            std::size_t j = start + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // The character after a backslash is taken literally, so \" does not close the
                // string. A backslash at the very end is kept.
                if (text[j] == '\\' && j + 1 < text.size())
                    ++j;
                value += text[j];
            }
            end = text.find(separator, j);
        } else {
            // Just the separator ends an unquoted value, so "=" inside it survives: s=abc==,i=5
            // gives "abc==" for s.
            end = text.find(separator, start);
            std::string_view raw = trim(text.substr(start, end == std::string_view::npos ? end : end - start));
            if (raw.size() > 2 && raw.front() == '"' && raw.back() == '"')
                raw = raw.substr(1, raw.size() - 2);
            value = raw;
        }
        // When a key occurs twice, the later value replaces the earlier one.
        pairs[key] = std::move(value);
        if (end == std::string_view::npos)
            break;
        i = end + 1;
    }
    return pairs;
}

} // namespace tov::xmppauth
