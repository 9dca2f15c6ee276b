// The "presence" stanza.
#include "xmpp/core/XMPPPresence.h"

#include "foundation/Conversions.h"
#include "foundation/RuntimeDefinition.h"
#include "foundation/Text.h"

namespace tov {

// Builds presence stanzas and reads them back. The builders end in one call that creates the
// element, two more entry points take an existing element or XML text, and the readers look their
// value up in the element on each call.
TOV_DEFINE_OBJECT(XMPPPresence);

// What a presence knows has to live in its XML element: a field added to the class stops the build
// here.
static_assert(sizeof(XMPPPresence) == sizeof(XMPPElement),
              "Adding instance variables to XMPPPresence is not supported");

fd::Ref<XMPPPresence> XMPPPresence::presence()
{
    return presenceWithType(std::nullopt, nullptr);
}

fd::Ref<XMPPPresence> XMPPPresence::presenceWithType(Text type)
{
    return presenceWithType(type, nullptr);
}

fd::Ref<XMPPPresence> XMPPPresence::presenceWithType(Text type, const fd::Ref<XMPPJID>& to)
{
    return build<XMPPPresence>("presence", type, to, std::nullopt, nullptr);
}

fd::Ref<XMPPPresence> XMPPPresence::presenceFromElement(const fd::Ref<XMLElement>& element)
{
    return retype<XMPPPresence>(element);
}

fd::ErrorOr<fd::Ref<XMPPPresence>> XMPPPresence::initWithXMLString(std::string_view text)
{
    return parsedAs<XMPPPresence>(text);
}

std::string XMPPPresence::type() const
{
    std::optional<std::string> t = attributeStringValueForName("type");
    return t ? fd::text::lowercase(*t) : std::string("available");
}

std::optional<std::string> XMPPPresence::show() const
{
    return childText("show");
}

std::optional<std::string> XMPPPresence::status() const
{
    return childText("status");
}

int XMPPPresence::priority() const
{
    return fd::textIntValue(childText("priority").value_or(""));
}

int XMPPPresence::intShow() const
{
    // A missing child equals none of the literals and falls through to 3. The comparison is exact,
    // so "DND" gives 3 as well.
    std::optional<std::string> s = show();
    if (s == "dnd")
        return 0;
    if (s == "xa")
        return 1;
    if (s == "away")
        return 2;
    if (s == "chat")
        return 4;
    return 3;
}

bool XMPPPresence::isErrorPresence() const
{
    // Since type() lowercases the attribute, "Error" counts too.
    return type() == "error";
}

} // namespace tov
