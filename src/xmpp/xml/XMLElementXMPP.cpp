// The builders and typed readers that the XMPP code uses on elements: values
// and namespaces in, children by name and namespace, attributes and text read
// back with fixed parse rules and defaults.
#include "foundation/Conversions.h"
#include "xmpp/xml/NSNumberXMPP.h"
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLNamespaceNode.h"
#include "xmpp/xml/XMLPrimitives.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tov {

namespace {

// Tries text first, then number, then node, so a value has one fixed reading. A node without text
// of its own still counts as a value and gives ""; nullopt is left for values of none of these
// kinds, and callers use that difference to skip an attribute or leave an element empty.
std::optional<std::string> textOfObject(const fd::Value& value)
{
    if (value.isText())
        return std::string(value.text());
    if (value.isNumber())
        return value.stringValue();
    if (auto node = value.objectAs<XMLNode>())
        return node->stringValue().value_or("");
    return std::nullopt;
}

// Writes the shortest digits that read back as the same float, and does so without regard to the
// locale. 0.1f becomes "0.1", where widening it to double first would bring out the digits of the
// rounding error.
std::string floatText(float f)
{
    // The shortest form of a float is far below 64 characters, so the error branch below, which
    // answers "", is a fallback.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Narrows with defined results over the whole range of double. A cast of a finite double that a
// float cannot hold is undefined in C++, so such values become infinities here: 1e39 gives
// +infinity and -1e39 gives -infinity.
float toFloat(double d)
{
    // NaN compares false with both limits below and would fall through to the cast, so it is
    // handled first.
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    if (d > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Settles the four exact spellings here and leaves other text to fd::textBoolValue. The comparison
// is case sensitive: "true" is decided by the first test, "TRUE" goes on to the conversion.
bool boolWithTable(std::string_view s)
{
    if (s == "true" || s == "1")
        return true;
    if (s == "false" || s == "0")
        return false;
    return fd::textBoolValue(s);
}

// Ignores the parser's verdict and returns what it left in `value`, which starts at 0. Text that
// fails to parse can therefore still give a number if the parser stored one before it gave up. The
// attribute readers use this rule; the text readers use strictOrZero.
template <class T> T strictValue(const std::optional<std::string>& text)
{
    T value = 0;
    NSNumberXMPP::xmpp_parseString(text ? std::optional<std::string_view>(*text) : std::nullopt, &value);
    return value;
}

// Same parser as strictValue, but a reported failure discards what was stored and gives 0. Keep
// the two apart: they can differ for the same malformed text.
template <class T> T strictOrZero(const std::optional<std::string>& text)
{
    T value = 0;
    if (!NSNumberXMPP::xmpp_parseString(text ? std::optional<std::string_view>(*text) : std::nullopt, &value))
        return 0;
    return value;
}

// An absent string matches no prefix, not even the empty one, so children without a namespace are
// left out of prefix searches.
bool startsWith(const std::optional<std::string>& s, std::string_view prefix)
{
    return s && s->starts_with(prefix);
}

} // namespace

// ---- builders -----------------------------------------------------------------

fd::Ref<XMLElement> XMLElement::elementWithNameXmlns(std::string_view name, std::optional<std::string_view> ns)
{
    // A missing `ns` is still passed on, and setXmlns turns it into a declaration with an empty
    // URI. Use elementWithName for an element that should carry no declaration.
    fd::Ref<XMLElement> e = elementWithName(name);
    if (e)
        e->setXmlns(ns);
    return e;
}

fd::Ref<XMLElement> XMLElement::elementWithNameNumberValue(std::string_view name, const fd::Value& number)
{
    // The number's own text form decides the digits, as it does in
    // addAttributeWithNameNumberValue.
    return elementWithNameStringValue(name, number.stringValue());
}

fd::Ref<XMLElement> XMLElement::elementWithNameObjectValue(std::string_view name, const fd::Value& value)
{
    // A value without a text form still gives an element, only without text. This differs from
    // addAttributeWithNameObjectValue, which adds nothing in that case.
    if (std::optional<std::string> text = textOfObject(value))
        return elementWithNameStringValue(name, *text);
    return elementWithName(name);
}

fd::Value XMLNode::objectValue() const
{
    // Keeps "no text" apart from "empty text": the first becomes an empty fd::Value, the second a
    // text value "".
    std::optional<std::string> text = stringValue();
    return text ? fd::Value(*text) : fd::Value();
}

void XMLNode::setObjectValue(const fd::Value& value)
{
    // A value without a text form clears the node's text; it does not leave the old text standing.
    setStringValue(textOfObject(value).value_or(""));
}

void XMLElement::addAttributeWithNameStringValue(std::string_view name, std::string_view value)
{
    // What addAttribute does with a new attribute, without the wrapper that
    // would be made for it and dropped at once: stanzas are built this way.
    xmlNodePtr element = livingNode();
    // A wrapper whose primitive is gone has no element to add to, so the call does nothing.
    if (!element)
        return;
    std::string n(name), v(value);
    // The attribute is made without a parent before the old one is touched. If the allocation
    // fails, the return below leaves an existing attribute of that name as it was.
    xmlAttrPtr attr = xmlNewProp(nullptr, x(n), x(v));
    if (!attr)
        return;
    // Takes out an attribute of the same name first, so that the element does not end up with two.
    // The new one goes to the end, so replacing a value can also change the attribute order.
    removeAttributeForName(xmlprim::view(attr->name));
    appendAttribute(element, attr);
}

void XMLElement::addAttributeWithNameNumberValue(std::string_view name, const fd::Value& number)
{
    addAttributeWithNameStringValue(name, number.stringValue());
}

void XMLElement::addAttributeWithNameIntValue(std::string_view name, int value)
{
    addAttributeWithNameStringValue(name, std::to_string(value));
}

// Writes "1" or "0", both of which boolWithTable recognises directly, so the value survives a
// round trip through attributeBoolValueForName.
void XMLElement::addAttributeWithNameBoolValue(std::string_view name, bool value)
{
    addAttributeWithNameStringValue(name, value ? "1" : "0");
}

// Goes through floatText and not through the double overload, which would print the widened value
// with digits the float never had.
void XMLElement::addAttributeWithNameFloatValue(std::string_view name, float value)
{
    addAttributeWithNameStringValue(name, floatText(value));
}

// Takes the number path, so a double gets the text form that fd::Value gives its numbers, not that
// of floatText.
void XMLElement::addAttributeWithNameDoubleValue(std::string_view name, double value)
{
    addAttributeWithNameNumberValue(name, fd::Value(value));
}

void XMLElement::addAttributeWithNameIntegerValue(std::string_view name, std::int32_t value)
{
    addAttributeWithNameStringValue(name, std::to_string(value));
}

void XMLElement::addAttributeWithNameUnsignedIntegerValue(std::string_view name, std::uint32_t value)
{
    addAttributeWithNameStringValue(name, std::to_string(value));
}

// Without a text form no attribute is written, and one that already has this name keeps its value.
void XMLElement::addAttributeWithNameObjectValue(std::string_view name, const fd::Value& value)
{
    if (std::optional<std::string> text = textOfObject(value))
        addAttributeWithNameStringValue(name, *text);
}

// ---- namespaces -----------------------------------------------------------------

void XMLElement::setXmlns(std::optional<std::string_view> ns)
{
    // The empty prefix marks the default namespace. Passing nullopt does not remove a declaration:
    // it adds one with the URI "".
    addNamespace(namespaceWithName("", ns.value_or("")));
}

std::optional<std::string> XMLElement::xmlns() const
{
    // Asks for the declaration with the empty prefix, the kind setXmlns adds. Without one the
    // answer is nullopt, which the searches below treat as matching no namespace.
    fd::Ref<XMLNamespaceNode> ns = namespaceForPrefix("");
    return ns ? ns->stringValue() : std::nullopt;
}

void XMLElement::addNamespaceWithPrefix(std::string_view prefix, std::string_view uri)
{
    addNamespace(namespaceWithName(prefix, uri));
}

std::optional<std::string> XMLElement::namespaceStringValueForPrefix(std::optional<std::string_view> prefix) const
{
    fd::Ref<XMLNamespaceNode> ns = namespaceForPrefix(prefix);
    return ns ? ns->stringValue() : std::nullopt;
}

// The default stands in only for a missing declaration. A declaration that exists but has no URI
// gives "", so callers can tell that case from their default.
std::string XMLElement::namespaceStringValueForPrefix(std::optional<std::string_view> prefix,
                                                      std::string_view defaultValue) const
{
    fd::Ref<XMLNamespaceNode> ns = namespaceForPrefix(prefix);
    if (!ns)
        return std::string(defaultValue);
    return ns->stringValue().value_or("");
}

std::string XMLElement::prettyXMLString() const
{
    // Adds line breaks and indentation for reading. Use compactXMLString where the added white
    // space would count as content.
    return XMLStringWithOptions(kXMLNodePrettyPrint | kXMLNodeCompactEmptyElement).value_or("");
}

std::string XMLElement::compactXMLString() const
{
    // Shares the empty-element option with prettyXMLString, so the two forms differ in layout
    // only.
    return XMLStringWithOptions(kXMLNodeCompactEmptyElement).value_or("");
}

// ---- children by name and namespace ----------------------------------------------

fd::Ref<XMLElement> XMLElement::elementForName(std::optional<std::string_view> name) const
{
    // Takes the first match in the returned list, or nullptr when there is none.
    auto list = elementsNamed(name, 1);
    return list.empty() ? nullptr : list.front();
}

fd::Ref<XMLElement> XMLElement::elementForNameXmlns(std::string_view name, std::optional<std::string_view> ns) const
{
    // Searches by local name, so a prefix on the child does not matter. elementForNameXmlnsPrefix
    // compares the name as name() gives it instead.
    auto list = elementsForLocalName(name, ns);
    return list.empty() ? nullptr : list.front();
}

fd::Ref<XMLElement> XMLElement::elementForNameXmlnsPrefix(std::string_view name, std::string_view nsPrefix) const
{
    for (const fd::Ref<XMLNode>& c : children()) {
        // Text, comments and other nodes fail the cast and are skipped by the null test that
        // follows.
        auto e = std::dynamic_pointer_cast<XMLElement>(c);
        // The name is compared as name() gives it, not split into prefix and local part. The
        // namespace needs only to begin with `nsPrefix`, so "urn:x:" would match both "urn:x:1"
        // and "urn:x:2"; the first such child in document order wins.
        if (e && e->kind() == XMLNodeKind::Element && e->name() == name && startsWith(e->xmlns(), nsPrefix))
            return e;
    }
    return nullptr;
}

std::vector<fd::Ref<XMLElement>> XMLElement::elementsForXmlns(std::string_view ns) const
{
    std::vector<fd::Ref<XMLElement>> out;
    for (const fd::Ref<XMLNode>& c : children()) {
        auto e = std::dynamic_pointer_cast<XMLElement>(c);
        // An absent namespace is not equal to any string, so searching for "" does not find
        // children that declare no namespace.
        if (e && e->xmlns() == ns)
            out.push_back(e);
    }
    return out;
}

// The prefix counterpart of elementsForXmlns: it keeps document order and gives an empty list when
// nothing matches. An empty `nsPrefix` selects the children that have some default namespace.
std::vector<fd::Ref<XMLElement>> XMLElement::elementsForXmlnsPrefix(std::string_view nsPrefix) const
{
    std::vector<fd::Ref<XMLElement>> out;
    for (const fd::Ref<XMLNode>& c : children()) {
        auto e = std::dynamic_pointer_cast<XMLElement>(c);
        if (e && startsWith(e->xmlns(), nsPrefix))
            out.push_back(e);
    }
    return out;
}

void XMLElement::removeElementForName(std::string_view name)
{
    // Removes one child at most, the one elementForName finds; others with the same name stay.
    removeElement(elementForName(name));
}

void XMLElement::removeElementsForName(std::string_view name)
{
    // Loops over the list of matches and not over the tree's sibling links, which removeElement
    // changes on the way.
    for (const fd::Ref<XMLElement>& e : elementsForName(name))
        removeElement(e);
}

void XMLElement::removeElementForNameXmlns(std::string_view name, std::optional<std::string_view> ns)
{
    // Uses the same lookup as elementForNameXmlns, so what that call would return is what goes.
    removeElement(elementForNameXmlns(name, ns));
}

void XMLElement::removeElementForNameXmlnsPrefix(std::string_view name, std::string_view nsPrefix)
{
    removeElement(elementForNameXmlnsPrefix(name, nsPrefix));
}

// ---- attribute readers ----------------------------------------------------------

std::optional<std::string> XMLElement::attributeStringValueForName(std::string_view name) const
{
    // Read in place: a stanza's addresses and id are asked for often.
    return xmlprim::attributeText(attributeNamed(name));
}

// A missing attribute is read as "", so it gives the same number as an empty one. Use the overload
// with a default to tell them apart.
int XMLElement::attributeIntValueForName(std::string_view name) const
{
    return fd::textIntValue(attributeStringValueForName(name).value_or(""));
}

// Missing means false, and a present value goes through boolWithTable.
bool XMLElement::attributeBoolValueForName(std::string_view name) const
{
    std::optional<std::string> s = attributeStringValueForName(name);
    return s && boolWithTable(*s);
}

float XMLElement::attributeFloatValueForName(std::string_view name) const
{
    // Reads as double and narrows afterwards, so a number too large for a float arrives as
    // infinity.
    return toFloat(attributeDoubleValueForName(name));
}

double XMLElement::attributeDoubleValueForName(std::string_view name) const
{
    return fd::textDoubleValue(attributeStringValueForName(name).value_or(""));
}

// The fixed-width readers share strictValue, and a missing attribute reaches the parser as
// nullopt. They can return a value the parser stored while reporting failure, unlike the
// stringValueAs... readers.
std::int32_t XMLElement::attributeInt32ValueForName(std::string_view name) const
{
    return strictValue<std::int32_t>(attributeStringValueForName(name));
}

std::uint32_t XMLElement::attributeUInt32ValueForName(std::string_view name) const
{
    return strictValue<std::uint32_t>(attributeStringValueForName(name));
}

std::int64_t XMLElement::attributeInt64ValueForName(std::string_view name) const
{
    return strictValue<std::int64_t>(attributeStringValueForName(name));
}

std::uint64_t XMLElement::attributeUInt64ValueForName(std::string_view name) const
{
    return strictValue<std::uint64_t>(attributeStringValueForName(name));
}

// "Integer" is fixed at 32 bits here, whatever the platform's word size. The unsigned reader below
// follows the same rule.
std::int32_t XMLElement::attributeIntegerValueForName(std::string_view name) const
{
    return attributeInt32ValueForName(name);
}

std::uint32_t XMLElement::attributeUnsignedIntegerValueForName(std::string_view name) const
{
    return attributeUInt32ValueForName(name);
}

// The attributeNumber... readers box the result of the plain reader of the same type. They have no
// way of their own to say "missing": an absent attribute becomes the boxed fallback of that
// reader.
fd::Value XMLElement::attributeNumberIntValueForName(std::string_view name) const
{
    return fd::Value(attributeIntValueForName(name));
}

fd::Value XMLElement::attributeNumberBoolValueForName(std::string_view name) const
{
    return fd::Value(attributeBoolValueForName(name));
}

fd::Value XMLElement::attributeNumberFloatValueForName(std::string_view name) const
{
    return fd::Value(attributeFloatValueForName(name));
}

fd::Value XMLElement::attributeNumberDoubleValueForName(std::string_view name) const
{
    return fd::Value(attributeDoubleValueForName(name));
}

fd::Value XMLElement::attributeNumberInt32ValueForName(std::string_view name) const
{
    return fd::Value(attributeInt32ValueForName(name));
}

fd::Value XMLElement::attributeNumberUInt32ValueForName(std::string_view name) const
{
    return fd::Value(attributeUInt32ValueForName(name));
}

fd::Value XMLElement::attributeNumberInt64ValueForName(std::string_view name) const
{
    return fd::Value(attributeInt64ValueForName(name));
}

fd::Value XMLElement::attributeNumberUInt64ValueForName(std::string_view name) const
{
    return fd::Value(attributeUInt64ValueForName(name));
}

fd::Value XMLElement::attributeNumberIntegerValueForName(std::string_view name) const
{
    return fd::Value(attributeIntegerValueForName(name));
}

fd::Value XMLElement::attributeNumberUnsignedIntegerValueForName(std::string_view name) const
{
    return fd::Value(attributeUnsignedIntegerValueForName(name));
}

// The default covers a missing attribute and nothing else. An attribute that is present but empty
// or not a number goes to fd::textIntValue, and its answer is returned even if it is not the
// default.
int XMLElement::attributeIntValueForName(std::string_view name, int defaultValue) const
{
    std::optional<std::string> s = attributeStringValueForName(name);
    return s ? fd::textIntValue(*s) : defaultValue;
}

// Sends the text straight to fd::textBoolValue, without the table of exact spellings that the
// overload without default consults first.
bool XMLElement::attributeBoolValueForName(std::string_view name, bool defaultValue) const
{
    std::optional<std::string> s = attributeStringValueForName(name);
    return s ? fd::textBoolValue(*s) : defaultValue;
}

// The default is returned as given, while text from the attribute passes through toFloat and its
// range rules.
float XMLElement::attributeFloatValueForName(std::string_view name, float defaultValue) const
{
    std::optional<std::string> s = attributeStringValueForName(name);
    return s ? toFloat(fd::textDoubleValue(*s)) : defaultValue;
}

double XMLElement::attributeDoubleValueForName(std::string_view name, double defaultValue) const
{
    std::optional<std::string> s = attributeStringValueForName(name);
    return s ? fd::textDoubleValue(*s) : defaultValue;
}

// Looks for the attribute itself and not for its text, so an attribute that exists without text
// gives "" and not the default.
std::string XMLElement::attributeStringValueForName(std::string_view name, std::string_view defaultValue) const
{
    xmlAttrPtr a = attributeNamed(name);
    if (!a)
        return std::string(defaultValue);
    return xmlprim::attributeText(a).value_or("");
}

fd::Value XMLElement::attributeNumberIntValueForName(std::string_view name, int defaultValue) const
{
    return fd::Value(attributeIntValueForName(name, defaultValue));
}

fd::Value XMLElement::attributeNumberBoolValueForName(std::string_view name, bool defaultValue) const
{
    return fd::Value(attributeBoolValueForName(name, defaultValue));
}

// The map is ordered by name, so document order is lost. Should two attributes share a name, the
// later one overwrites the earlier; missing names and values are stored as "".
std::map<std::string, std::string> XMLElement::attributesAsDictionary() const
{
    std::map<std::string, std::string> out;
    for (const fd::Ref<XMLAttributeNode>& a : attributes())
        out[a->name().value_or("")] = a->stringValue().value_or("");
    return out;
}

// ---- text readers -----------------------------------------------------------------

int XMLElement::stringValueAsInt() const
{
    // Missing text is converted as "", so a wrapper whose primitive is gone gives the same number
    // as an empty element.
    return fd::textIntValue(stringValue().value_or(""));
}

// Leaves the whole decision to fd::textBoolValue; the table of exact spellings is for attributes
// only.
bool XMLElement::stringValueAsBool() const
{
    return fd::textBoolValue(stringValue().value_or(""));
}

float XMLElement::stringValueAsFloat() const
{
    // Narrows through toFloat like the attribute reader, with the same infinities for numbers out
    // of range.
    return toFloat(stringValueAsDouble());
}

double XMLElement::stringValueAsDouble() const
{
    return fd::textDoubleValue(stringValue().value_or(""));
}

// The fixed-width text readers share strictOrZero: text the parser rejects gives 0, which callers
// cannot tell from a real "0".
std::int32_t XMLElement::stringValueAsInt32() const
{
    return strictOrZero<std::int32_t>(stringValue());
}

std::uint32_t XMLElement::stringValueAsUInt32() const
{
    return strictOrZero<std::uint32_t>(stringValue());
}

std::int64_t XMLElement::stringValueAsInt64() const
{
    return strictOrZero<std::int64_t>(stringValue());
}

std::uint64_t XMLElement::stringValueAsUInt64() const
{
    return strictOrZero<std::uint64_t>(stringValue());
}

// Stays at 32 bits, in line with attributeIntegerValueForName, so attribute and text readers cover
// the same range.
std::int32_t XMLElement::stringValueAsNSInteger() const
{
    return stringValueAsInt32();
}

std::uint32_t XMLElement::stringValueAsNSUInteger() const
{
    return stringValueAsUInt32();
}

} // namespace tov
