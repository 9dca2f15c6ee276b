// Property elements of the chat message stanza.
#include "chat/NSXMLProperty.h"

#include "xmpp/xml/XMLElement.h"

namespace tov {

// Builds one property element from a name and value, and reads such an element back by walking its
// children and handing both texts to a callback.
fd::Ref<XMLElement> NSXMLProperty::propertyElement(std::string_view value, std::string_view name)
{
    auto property = XMLElement::elementWithName("property");
    property->addChild(XMLElement::elementWithNameObjectValue("name", fd::Value(name)));
    auto valueElement = XMLElement::elementWithNameObjectValue("value", fd::Value(value));
    valueElement->addAttributeWithNameStringValue("type", "string");
    property->addChild(valueElement);
    return property;
}

void NSXMLProperty::parserElement(const fd::Ref<XMLElement>& property, const Callback& callback)
{
    if (!property || !callback)
        return;
    std::optional<std::string> name;
    std::optional<std::string> value;
    for (const auto& node : property->children()) {
        // Text and other non-element nodes, such as whitespace between the tags, carry no pair and
        // are passed over.
        if (node->kind() != XMLNodeKind::Element)
            continue;
        auto child = node;
        auto childName = child->name();
        if (childName == "name")
            name = child->stringValue();
        else if (childName == "value")
            value = child->stringValue();
    }
    // Called even when a child is absent: an empty optional tells a missing child from one with
    // empty text.
    callback(name, value);
}

} // namespace tov
