// The "message" stanza.
#include "xmpp/core/XMPPMessage.h"

#include "foundation/RuntimeDefinition.h"
#include "xmpp/xml/XMLAttributeNode.h"

namespace tov {

// Builds, re-types and reads "message" stanzas. The short builders all end in the four-argument
// one, and the text readers fetch the named child on each call. The adders append children to the
// wrapped node, so a change is visible to every other view of the same element. The predicates
// combine the type with the presence of children, and the error reader depends on them.
TOV_DEFINE_OBJECT(XMPPMessage);

// Each re-typed view is a fresh object around a shared node, so data kept in the C++ object would
// not follow the stanza.
static_assert(sizeof(XMPPMessage) == sizeof(XMPPElement),
              "Adding instance variables to XMPPMessage is not supported");

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID,
                                                  const fd::Ref<XMLElement>& child)
{
    return build<XMPPMessage>("message", type, to, elementID, child);
}

fd::Ref<XMPPMessage> XMPPMessage::message()
{
    return messageWithType(std::nullopt, nullptr, std::nullopt, nullptr);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type)
{
    return messageWithType(type, nullptr, std::nullopt, nullptr);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, const fd::Ref<XMPPJID>& to)
{
    return messageWithType(type, to, std::nullopt, nullptr);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID)
{
    return messageWithType(type, to, elementID, nullptr);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, Text elementID)
{
    return messageWithType(type, nullptr, elementID, nullptr);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, Text elementID, const fd::Ref<XMLElement>& child)
{
    return messageWithType(type, nullptr, elementID, child);
}

fd::Ref<XMPPMessage> XMPPMessage::messageWithType(Text type, const fd::Ref<XMLElement>& child)
{
    return messageWithType(type, nullptr, std::nullopt, child);
}

fd::Ref<XMPPMessage> XMPPMessage::messageFromElement(const fd::Ref<XMLElement>& element)
{
    return retype<XMPPMessage>(element);
}

fd::ErrorOr<fd::Ref<XMPPMessage>> XMPPMessage::initWithXMLString(std::string_view text)
{
    return parsedAs<XMPPMessage>(text);
}

std::optional<std::string> XMPPMessage::type() const
{
    // The letter case is kept, unlike the iq reader, so type="Chat" is not a chat message to
    // isChatMessage.
    return attributeStringValueForName("type");
}

std::optional<std::string> XMPPMessage::subject() const
{
    return childText("subject");
}

std::optional<std::string> XMPPMessage::body() const
{
    return childText("body");
}

std::optional<std::string> XMPPMessage::thread() const
{
    return childText("thread");
}

std::optional<std::string> XMPPMessage::bodyForLanguage(Text language) const
{
    // A missing and an empty language mean the same request: a body that names no language.
    bool wantNone = !language || language->empty();
    for (const fd::Ref<XMLElement>& body : elementsForName("body")) {
        std::optional<std::string> lang = body->attributeStringValueForName("xml:lang");
        // Plain "lang" is consulted when "xml:lang" is absent; an "xml:lang" that is present but
        // empty is final and counts as no language.
        if (!lang)
            lang = body->attributeStringValueForName("lang");
        // The comparison is exact: asking for "en" matches neither "en-US" nor "EN", and there is
        // no fallback to a body without a language.
        bool match = wantNone ? (!lang || lang->empty()) : lang == *language;
        if (match)
            return body->stringValue();
    }
    return std::nullopt;
}

// Appends without looking for an existing subject, so calling it twice leaves two children. The
// body and thread adders work the same way.
void XMPPMessage::addSubject(std::string_view subject)
{
    addChild(elementWithNameStringValue("subject", subject));
}

void XMPPMessage::addBody(std::string_view body)
{
    addChild(elementWithNameStringValue("body", body));
}

void XMPPMessage::addBody(std::string_view body, std::string_view language)
{
    fd::Ref<XMLElement> element = elementWithNameStringValue("body", body);
    // An empty language writes no attribute, so the body is then found by bodyForLanguage with
    // nullopt.
    if (element && !language.empty())
        element->addAttributeWithNameStringValue("xml:lang", language);
    addChild(element);
}

void XMPPMessage::addThread(std::string_view thread)
{
    addChild(elementWithNameStringValue("thread", thread));
}

bool XMPPMessage::isChatMessage() const
{
    return type() == "chat";
}

bool XMPPMessage::isErrorMessage() const
{
    return type() == "error";
}

bool XMPPMessage::isMessageWithBody() const
{
    // Tests presence, not content: an empty "body" element counts.
    return elementForName("body") != nullptr;
}

bool XMPPMessage::isChatMessageWithBody() const
{
    return isChatMessage() && isMessageWithBody();
}

std::optional<fd::Error> XMPPMessage::errorMessage() const
{
    if (!isErrorMessage())
        return std::nullopt;
    fd::Ref<XMLElement> error = elementForName("error");
    // An error message without an "error" child still yields an error, with code 0 and an empty
    // description. Nullopt is kept for messages whose type is not "error".
    long code = error ? error->attributeIntValueForName("code") : 0;
    std::string description = error ? error->compactXMLString() : std::string();
    return fd::Error::withDescription(kXMPPStanzaErrorDomain, code, description);
}

} // namespace tov
