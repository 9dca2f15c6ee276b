// The "iq" stanza.
#include "xmpp/core/XMPPIQ.h"

#include "foundation/RuntimeDefinition.h"
#include "foundation/Text.h"

namespace tov {

// Builds, re-types and reads "iq" stanzas. The shorter builders fill the parts they lack with
// nullopt or null and end in the four-argument one, which hands over to the base class. The type
// predicates go through the lower-casing type reader, and both child readers share one search over
// the children.
TOV_DEFINE_OBJECT(XMPPIQ);

// Re-typing creates a new object that takes over just the element's node and owner, so a field
// added here would start out empty in every new view of the same stanza.
static_assert(sizeof(XMPPIQ) == sizeof(XMPPElement), "Adding instance variables to XMPPIQ is not supported");

namespace {

// The first child element whose name is (or is not) "error", in any case.
fd::Ref<XMLElement> firstChild(const XMLElement& iq, bool error)
{
    // Children that are not elements, such as text nodes, fail the cast, get no name and are
    // skipped. For an iq holding text, "query" and "Error" in that order, error == false answers
    // "query" and error == true answers "Error".
    for (const fd::Ref<XMLNode>& c : iq.children()) {
        auto e = std::dynamic_pointer_cast<XMLElement>(c);
        std::optional<std::string> name = e ? e->name() : std::nullopt;
        if (name && fd::text::caseInsensitiveEquals(*name, "error") == error)
            return e;
    }
    return nullptr;
}

} // namespace

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID,
                                   const fd::Ref<XMLElement>& child)
{
    return build<XMPPIQ>("iq", type, to, elementID, child);
}

fd::Ref<XMPPIQ> XMPPIQ::iq()
{
    return iqWithType(std::nullopt, nullptr, std::nullopt, nullptr);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type)
{
    return iqWithType(type, nullptr, std::nullopt, nullptr);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, const fd::Ref<XMPPJID>& to)
{
    return iqWithType(type, to, std::nullopt, nullptr);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID)
{
    return iqWithType(type, to, elementID, nullptr);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, Text elementID)
{
    return iqWithType(type, nullptr, elementID, nullptr);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, Text elementID, const fd::Ref<XMLElement>& child)
{
    return iqWithType(type, nullptr, elementID, child);
}

fd::Ref<XMPPIQ> XMPPIQ::iqWithType(Text type, const fd::Ref<XMLElement>& child)
{
    return iqWithType(type, nullptr, std::nullopt, child);
}

// Changes made through the result show in the element passed in, since both wrap one node. A null
// element gives null.
fd::Ref<XMPPIQ> XMPPIQ::iqFromElement(const fd::Ref<XMLElement>& element)
{
    return retype<XMPPIQ>(element);
}

fd::ErrorOr<fd::Ref<XMPPIQ>> XMPPIQ::initWithXMLString(std::string_view text)
{
    return parsedAs<XMPPIQ>(text);
}

std::optional<std::string> XMPPIQ::type() const
{
    // Lower-casing here lets the predicates below compare with plain literals: type="GET" counts
    // as a get. A missing type stays nullopt and equals none of them.
    std::optional<std::string> t = attributeStringValueForName("type");
    return t ? std::optional<std::string>(fd::text::lowercase(*t)) : std::nullopt;
}

bool XMPPIQ::isGetIQ() const
{
    return type() == "get";
}

bool XMPPIQ::isSetIQ() const
{
    return type() == "set";
}

bool XMPPIQ::isResultIQ() const
{
    return type() == "result";
}

bool XMPPIQ::isErrorIQ() const
{
    return type() == "error";
}

bool XMPPIQ::requiresResponse() const
{
    // Only get and set ask for an answer; a result, an error or an iq without a type does not.
    return isGetIQ() || isSetIQ();
}

fd::Ref<XMLElement> XMPPIQ::childElement() const
{
    return firstChild(*this, false);
}

fd::Ref<XMLElement> XMPPIQ::childErrorElement() const
{
    return firstChild(*this, true);
}

} // namespace tov
