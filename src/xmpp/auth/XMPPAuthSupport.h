// What the login mechanisms share: their wire elements and the challenge
// texts they parse. Private to the library.
#pragma once

#include "foundation/Object.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class XMLElement;
class XMPPStream;

namespace xmppauth {

inline constexpr const char* kSASLNamespace = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr const char* kLegacyAuthNamespace = "jabber:iq:auth";

// An element in the SASL namespace with the "mechanism" attribute and the
// text, each when given.
fd::Ref<XMLElement> saslElement(std::string_view name, std::optional<std::string_view> mechanism = std::nullopt,
                                std::optional<std::string_view> text = std::nullopt);
bool isNamed(const fd::Ref<XMLElement>& element, std::string_view name);
// The base64 text of the UTF-8 bytes: NUL, the user of the stream's address, NUL, the secret.
std::string plainCredentials(XMPPStream& stream, std::string_view secret);

// The key-value pairs of a base64 challenge text split at `separator`:
// keys and values trimmed, a value in double quotes taken without them
// (and, with `escapes`, with its backslash escapes undone; a separator
// inside the quotes then belongs to the value). A later key replaces an
// earlier one; a piece without "=" is skipped; bytes that are not UTF-8
// give no pairs.
std::map<std::string, std::string> parseChallenge(std::string_view base64Text, char separator, bool escapes);

} // namespace xmppauth
} // namespace tov
