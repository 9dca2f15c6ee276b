// Readers shared by the stanza kinds, re-typing, copying and coding.
#include "xmpp/core/XMPPElement.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/RuntimeDefinition.h"
#include "xmpp/core/XMPPJID.h"

#include <typeinfo>

namespace tov {

// Gives stanzas their shared behaviour on top of a plain XML element. The address readers fetch an
// attribute as text and parse it into a JID on each call, and the comparisons build on those
// readers. Building goes the other way: a plain element is assembled first and then re-typed by
// the header's templates. Copying and decoding likewise produce a plain element and make a stanza
// object wrap its node, so the node carries all the state.
TOV_DEFINE_OBJECT(XMPPElement);

// Stanzas add nothing to the element beyond the coding interface's table pointer.
static_assert(sizeof(XMPPElement) == sizeof(XMLElement) + sizeof(fd::Coding),
              "Adding instance variables to XMPPElement is not supported");

std::optional<std::string> XMPPElement::elementID() const
{
    return attributeStringValueForName("id");
}

std::optional<std::string> XMPPElement::toStr() const
{
    return attributeStringValueForName("to");
}

std::optional<std::string> XMPPElement::fromStr() const
{
    return attributeStringValueForName("from");
}

// Parses the attribute anew on each call, so a caller that needs the JID several times should keep
// the result.
fd::Ref<XMPPJID> XMPPElement::to() const
{
    std::optional<std::string> s = toStr();
    return s ? XMPPJID::jidWithString(*s) : nullptr;
}

fd::Ref<XMPPJID> XMPPElement::from() const
{
    std::optional<std::string> s = fromStr();
    return s ? XMPPJID::jidWithString(*s) : nullptr;
}

bool XMPPElement::isTo(const fd::Ref<XMPPJID>& jid) const
{
    return isTo(jid, XMPPJIDCompareFull);
}

bool XMPPElement::isTo(const fd::Ref<XMPPJID>& jid, unsigned options) const
{
    // A stanza without a usable "to" matches no JID, whatever the options, even when the JID
    // passed in is null as well.
    fd::Ref<XMPPJID> mine = to();
    return mine && mine->isEqualToJID(jid, options);
}

bool XMPPElement::isFrom(const fd::Ref<XMPPJID>& jid) const
{
    return isFrom(jid, XMPPJIDCompareFull);
}

bool XMPPElement::isFrom(const fd::Ref<XMPPJID>& jid, unsigned options) const
{
    fd::Ref<XMPPJID> mine = from();
    return mine && mine->isEqualToJID(jid, options);
}

bool XMPPElement::isToOrFrom(const fd::Ref<XMPPJID>& jid) const
{
    return isToOrFrom(jid, XMPPJIDCompareFull);
}

bool XMPPElement::isToOrFrom(const fd::Ref<XMPPJID>& jid, unsigned options) const
{
    return isTo(jid, options) || isFrom(jid, options);
}

bool XMPPElement::isTo(const fd::Ref<XMPPJID>& to, const fd::Ref<XMPPJID>& from) const
{
    return isTo(to, from, XMPPJIDCompareFull);
}

bool XMPPElement::isTo(const fd::Ref<XMPPJID>& to, const fd::Ref<XMPPJID>& from, unsigned options) const
{
    return isTo(to, options) && isFrom(from, options);
}

// The node is cloned by the base class first; the clone is then put under the same class as the
// receiver, so copying an iq through a base reference still yields an iq.
fd::Ref<XMLNode> XMPPElement::copy() const
{
    fd::Ref<XMLNode> plain = XMLElement::copy();
    if (!plain)
        return nullptr;
    // A fresh stanza of the receiver's class over the copy.
    fd::Ref<fd::Object> made = objectClass()->create();
    // If the runtime class does not create a stanza, the caller still gets the plain copy rather
    // than null.
    auto stanza = std::dynamic_pointer_cast<XMPPElement>(made);
    if (!stanza)
        return plain;
    stanza->wrapSameAs(*plain);
    return stanza;
}

void XMPPElement::encodeWithCoder(fd::KeyedArchiver& coder) const
{
    coder.encodeObject(fd::Value(compactXMLString()), "xmlString");
}

// On a missing key, a value that is not text, or text that does not parse, this returns without
// wrapping anything and reports no error.
void XMPPElement::initWithCoder(fd::KeyedUnarchiver& coder)
{
    fd::Value text = coder.decodeObject("xmlString");
    if (!text.isText())
        return;
    fd::ErrorOr<fd::Ref<XMLElement>> element = XMLElement::initWithXMLString(text.text());
    if (element)
        wrapSameAs(**element);
}

fd::Ref<XMLElement> XMPPElement::buildElement(std::string_view name, std::optional<std::string_view> type,
                                              const fd::Ref<XMPPJID>& to, std::optional<std::string_view> elementID,
                                              const fd::Ref<XMLElement>& child)
{
    // Attributes are added in a fixed order, type, to, id, which decides their order in the
    // serialized text. Absent parts leave no empty attribute behind.
    fd::Ref<XMLElement> element = elementWithName(name);
    if (!element)
        return nullptr;
    if (type)
        element->addAttributeWithNameStringValue("type", *type);
    if (to)
        element->addAttributeWithNameStringValue("to", to->full());
    if (elementID)
        element->addAttributeWithNameStringValue("id", *elementID);
    if (child)
        element->addChild(child);
    return element;
}

std::optional<std::string> XMPPElement::childText(std::string_view name) const
{
    // A missing child gives nullopt, so callers can tell it from a child that is there.
    fd::Ref<XMLElement> child = elementForName(name);
    return child ? child->stringValue() : std::nullopt;
}

} // namespace tov
