// An element of the XML tree: children, attributes, namespace declarations
// and lookup by name, plus the builders and typed readers the XMPP code
// works with (XMLElementXMPP.cpp).
#pragma once

#include "foundation/Value.h"
#include "xmpp/xml/XMLNode.h"

#include <cstdint>
#include <map>

struct _xmlAttr;

namespace tov {

class XMLElement : public XMLNode {
public:
    XMLElement() = default;
    XMLElement(void* primitive, fd::Ref<XMLNode> owner) : XMLNode(primitive, std::move(owner)) {}

    // Wraps an element primitive; nullptr for none.
    static fd::Ref<XMLElement> nodeWithElementPrimitive(_xmlNode* primitive, fd::Ref<XMLNode> owner);
    // Only the typed form wraps primitives as elements.
    static fd::Ref<XMLNode> nodeWithPrimitive(_xmlNode*, fd::Ref<XMLNode>) = delete;

    // Parses the text as a document and keeps its root element, detached, as
    // a new owning element. Text with a document type declaration is refused.
    static fd::ErrorOr<fd::Ref<XMLElement>> initWithXMLString(std::string_view text);

    // ---- children (content children: elements, text, CDATA, comments, processing instructions) ----
    void addChild(const fd::Ref<XMLNode>& child);
    // The index counts content children; equal to their number appends.
    void insertChild(const fd::Ref<XMLNode>& child, std::uint32_t index);
    void removeChildAtIndex(std::uint32_t index);
    void setChildren(const NodeList& children);

    // ---- attributes ----
    void addAttribute(const fd::Ref<XMLNode>& attribute);
    void removeAttributeForName(std::string_view name);
    std::vector<fd::Ref<XMLAttributeNode>> attributes() const;
    // "p:x" finds an attribute stored as x whose binding has the prefix p.
    fd::Ref<XMLAttributeNode> attributeForName(std::string_view name) const;
    void setAttributes(const NodeList& attributes);

    // ---- namespace declarations ----
    void addNamespace(const fd::Ref<XMLNode>& ns);
    void removeNamespaceForPrefix(std::optional<std::string_view> prefix);
    std::vector<fd::Ref<XMLNamespaceNode>> namespaces() const;
    // A non-empty prefix: this element's own declaration; empty or nullopt:
    // the declaration that binds the element, wherever it stands.
    fd::Ref<XMLNamespaceNode> namespaceForPrefix(std::optional<std::string_view> prefix) const;
    void setNamespaces(const NodeList& namespaces);
    fd::Ref<XMLNamespaceNode> resolveNamespaceForName(std::optional<std::string_view> name) const;
    std::optional<std::string> resolvePrefixForNamespaceURI(std::string_view uri) const;

    // ---- lookup ----
    std::vector<fd::Ref<XMLElement>> elementsForName(std::optional<std::string_view> name) const;
    std::vector<fd::Ref<XMLElement>> elementsForLocalName(std::optional<std::string_view> localName,
                                                          std::optional<std::string_view> uri) const;

    // ==== builders and readers of the XMPP code ====
    static fd::Ref<XMLElement> elementWithNameXmlns(std::string_view name, std::optional<std::string_view> ns);
    // The number's decimal text as content.
    static fd::Ref<XMLElement> elementWithNameNumberValue(std::string_view name, const fd::Value& number);
    // Text as content; a number as its decimal text; an XML node by its
    // string value; anything else gives an empty element.
    static fd::Ref<XMLElement> elementWithNameObjectValue(std::string_view name, const fd::Value& value);

    void addAttributeWithNameStringValue(std::string_view name, std::string_view value);
    void addAttributeWithNameNumberValue(std::string_view name, const fd::Value& number);
    void addAttributeWithNameIntValue(std::string_view name, int value);
    // Written "1" or "0".
    void addAttributeWithNameBoolValue(std::string_view name, bool value);
    void addAttributeWithNameFloatValue(std::string_view name, float value);
    void addAttributeWithNameDoubleValue(std::string_view name, double value);
    void addAttributeWithNameIntegerValue(std::string_view name, std::int32_t value);
    void addAttributeWithNameUnsignedIntegerValue(std::string_view name, std::uint32_t value);
    // Text, a number, or an XML node's string value; anything else adds nothing.
    void addAttributeWithNameObjectValue(std::string_view name, const fd::Value& value);

    // Replaces the default namespace declaration and binds the element to it.
    void setXmlns(std::optional<std::string_view> ns);
    std::optional<std::string> xmlns() const;
    void addNamespaceWithPrefix(std::string_view prefix, std::string_view uri);
    std::optional<std::string> namespaceStringValueForPrefix(std::optional<std::string_view> prefix) const;
    std::string namespaceStringValueForPrefix(std::optional<std::string_view> prefix,
                                              std::string_view defaultValue) const;

    // Pretty printed / compact, both with empty elements as one tag.
    std::string prettyXMLString() const;
    std::string compactXMLString() const;

    fd::Ref<XMLElement> elementForName(std::optional<std::string_view> name) const;
    fd::Ref<XMLElement> elementForNameXmlns(std::string_view name, std::optional<std::string_view> ns) const;
    fd::Ref<XMLElement> elementForNameXmlnsPrefix(std::string_view name, std::string_view nsPrefix) const;
    std::vector<fd::Ref<XMLElement>> elementsForXmlns(std::string_view ns) const;
    std::vector<fd::Ref<XMLElement>> elementsForXmlnsPrefix(std::string_view nsPrefix) const;
    void removeElementForName(std::string_view name);
    void removeElementsForName(std::string_view name);
    void removeElementForNameXmlns(std::string_view name, std::optional<std::string_view> ns);
    void removeElementForNameXmlnsPrefix(std::string_view name, std::string_view nsPrefix);

    // Attribute readers: a missing attribute gives nullopt, 0, false or 0.0.
    std::optional<std::string> attributeStringValueForName(std::string_view name) const;
    int attributeIntValueForName(std::string_view name) const;
    // "true"/"1" yes, "false"/"0" no, else the boolean-prefix rule.
    bool attributeBoolValueForName(std::string_view name) const;
    float attributeFloatValueForName(std::string_view name) const;
    double attributeDoubleValueForName(std::string_view name) const;
    // The strict parse's value whatever its answer (the type's limit when out of range).
    std::int32_t attributeInt32ValueForName(std::string_view name) const;
    std::uint32_t attributeUInt32ValueForName(std::string_view name) const;
    std::int64_t attributeInt64ValueForName(std::string_view name) const;
    std::uint64_t attributeUInt64ValueForName(std::string_view name) const;
    std::int32_t attributeIntegerValueForName(std::string_view name) const;
    std::uint32_t attributeUnsignedIntegerValueForName(std::string_view name) const;
    fd::Value attributeNumberIntValueForName(std::string_view name) const;
    fd::Value attributeNumberBoolValueForName(std::string_view name) const;
    fd::Value attributeNumberFloatValueForName(std::string_view name) const;
    fd::Value attributeNumberDoubleValueForName(std::string_view name) const;
    fd::Value attributeNumberInt32ValueForName(std::string_view name) const;
    fd::Value attributeNumberUInt32ValueForName(std::string_view name) const;
    fd::Value attributeNumberInt64ValueForName(std::string_view name) const;
    fd::Value attributeNumberUInt64ValueForName(std::string_view name) const;
    fd::Value attributeNumberIntegerValueForName(std::string_view name) const;
    fd::Value attributeNumberUnsignedIntegerValueForName(std::string_view name) const;
    // The default only when the attribute is missing.
    int attributeIntValueForName(std::string_view name, int defaultValue) const;
    bool attributeBoolValueForName(std::string_view name, bool defaultValue) const;
    float attributeFloatValueForName(std::string_view name, float defaultValue) const;
    double attributeDoubleValueForName(std::string_view name, double defaultValue) const;
    std::string attributeStringValueForName(std::string_view name, std::string_view defaultValue) const;
    fd::Value attributeNumberIntValueForName(std::string_view name, int defaultValue) const;
    fd::Value attributeNumberBoolValueForName(std::string_view name, bool defaultValue) const;
    // Name to text; a later attribute of the same name wins.
    std::map<std::string, std::string> attributesAsDictionary() const;

    // The element's text as a value: integer, boolean-prefix and real rules;
    // the strict forms give 0 when the strict parse refuses.
    int stringValueAsInt() const;
    bool stringValueAsBool() const;
    float stringValueAsFloat() const;
    double stringValueAsDouble() const;
    std::int32_t stringValueAsInt32() const;
    std::uint32_t stringValueAsUInt32() const;
    std::int64_t stringValueAsInt64() const;
    std::uint64_t stringValueAsUInt64() const;
    std::int32_t stringValueAsNSInteger() const;
    std::uint32_t stringValueAsNSUInteger() const;

private:
    fd::Ref<XMLElement> selfElement() const;
    static constexpr std::size_t kAllElements = static_cast<std::size_t>(-1);
    // The children that match, the first `most` of them.
    std::vector<fd::Ref<XMLElement>> elementsMatching(std::string_view fullName, std::string_view localName,
                                                      std::string_view prefix, std::optional<std::string_view> uri,
                                                      std::size_t most = kAllElements) const;
    std::vector<fd::Ref<XMLElement>> elementsNamed(std::optional<std::string_view> name, std::size_t most) const;
    // The attribute attributeForName() wraps, without a wrapper.
    _xmlAttr* attributeNamed(std::string_view name) const;
    void removeElement(const fd::Ref<XMLElement>& child);
};

} // namespace tov
