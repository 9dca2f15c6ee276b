// Typed builders and readers of elements and the strict number parses.
#include "xmpp/xml/NSNumberXMPP.h"
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLDocument.h"
#include "xmpp/xml/XMLElement.h"

#include "xmpp/ParseElement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tov {
namespace {

fd::Ref<XMLElement> parse(std::string_view text)
{
    return testing::parseElement(text);
}

TEST(XMLAccessors, BoolAttribute)
{
    struct Case {
        const char* value;
        bool expected;
    };
    // Leading blanks, a plus sign and zeros do not keep "  +007" from being true, and "TRUE "
    // shows that capitals and a trailing blank do not matter. Empty text is false.
    Case cases[] = {{"true", true}, {"1", true},    {"yes", true}, {"T", true},  {"  +007", true},
                    {"false", false}, {"0", false}, {"no", false}, {"", false}, {"TRUE ", true}};
    for (const Case& c : cases) {
        auto e = XMLNode::elementWithName("e");
        e->addAttributeWithNameStringValue("b", c.value);
        EXPECT_EQ(e->attributeBoolValueForName("b"), c.expected) << c.value;
    }
    // A missing attribute gives false unless the caller passes another default.
    EXPECT_FALSE(XMLNode::elementWithName("e")->attributeBoolValueForName("b"));
    EXPECT_TRUE(XMLNode::elementWithName("e")->attributeBoolValueForName("b", true));
}

TEST(XMLAccessors, StringAttributeAddsOrReplacesInPlaceOfTheOld)
{
    struct Case {
        const char* element;
        const char* name;
        const char* value;
        const char* xml;
    };
    // Replacing takes the old attribute out and adds the new one at the end, so setting a on a='1'
    // b='2' writes b first. A new name also goes to the end. Markup and quotes are escaped in the
    // written form and read back as given.
    const Case cases[] = {
        {"<e/>", "a", "1", "<e a=\"1\"/>"},
        {"<e a='1' b='2'/>", "a", "x", "<e b=\"2\" a=\"x\"/>"},
        {"<e a='1' b='2'/>", "c", "<&\">", "<e a=\"1\" b=\"2\" c=\"&lt;&amp;&quot;&gt;\"/>"},
        {"<e xmlns:p='urn:p' p:a='1'/>", "a", "2", "<e xmlns:p=\"urn:p\" a=\"2\"/>"}, // by local name, as ever
        {"<e a=''/>", "a", "", "<e a=\"\"/>"},
    };
    for (const Case& c : cases) {
        auto e = testing::parseElement(c.element);
        e->addAttributeWithNameStringValue(c.name, c.value);
        EXPECT_EQ(e->compactXMLString(), c.xml) << c.element;
        EXPECT_EQ(e->attributeStringValueForName(c.name), c.value) << c.element;
        auto attribute = e->attributeForName(c.name);
        ASSERT_TRUE(attribute) << c.element;
        // Compared by primitive, because two different wrappers may stand for the same node.
        EXPECT_EQ(attribute->parent()->genericPtr(), e->genericPtr());
    }
    // In a document the attribute belongs to the document as well.
    auto doc = XMLDocument::initWithXMLString("<d a='old'/>", 0);
    ASSERT_TRUE(doc.ok());
    auto root = (*doc)->rootElement();
    root->addAttributeWithNameStringValue("a", "new");
    // The replacement must be tied to the document too, not just to its element.
    EXPECT_EQ(root->attributeForName("a")->rootDocument()->genericPtr(), (*doc)->genericPtr());
    EXPECT_EQ(root->compactXMLString(), "<d a=\"new\"/>");
}

TEST(XMLAccessors, StrictAttributeGivesLimitStrictTextGivesZero)
{
    // 99999999999 is beyond 32 bits. The attribute readers answer with the nearest limit,
    // 2147483647 or 4294967295, while the text reader gives 0 for the same digits. The 64-bit
    // readers return the value unchanged.
    auto e = XMLNode::elementWithNameStringValue("n", "99999999999");
    e->addAttributeWithNameStringValue("v", "99999999999");
    EXPECT_EQ(e->attributeInt32ValueForName("v"), 2147483647);
    EXPECT_EQ(e->stringValueAsInt32(), 0);
    EXPECT_EQ(e->attributeUInt32ValueForName("v"), 4294967295u);
    EXPECT_EQ(e->stringValueAsInt64(), 99999999999);
    e->addAttributeWithNameStringValue("neg", "-99999999999");
    EXPECT_EQ(e->attributeInt32ValueForName("neg"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(e->attributeInt64ValueForName("neg"), -99999999999);
    // A missing attribute gives 0, not a limit.
    EXPECT_EQ(e->attributeUInt64ValueForName("missing"), 0u);
}

TEST(XMLAccessors, StrictParseTable)
{
    struct Case {
        std::optional<std::string_view> text;
        bool ok32;
        std::int32_t v32;
        bool okU32;
        std::uint32_t vU32;
    };
    // Leading white space and trailing letters are accepted, so " 42x" gives 42. A number out of
    // range fails but still stores the limit, and text without digits fails and stores 0. The
    // unsigned parse refuses a minus sign even in "-0" and stores 0.
    Case cases[] = {
        {"", false, 0, false, 0},
        {" 42x", true, 42, true, 42},
        {std::nullopt, false, 0, false, 0},
        {"12ab", true, 12, true, 12},
        {"-1", true, -1, false, 0},
        {"-0", true, 0, false, 0},
        {"+7", true, 7, true, 7},
        {"2147483648", false, 2147483647, true, 2147483648u},
        {"-2147483648", true, -2147483647 - 1, false, 0},
        {"4294967296", false, 2147483647, false, 4294967295u},
        {"abc", false, 0, false, 0},
        {"\t\n 5", true, 5, true, 5},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a parse that returned without writing its output would be noticed.
        std::int32_t v32 = 99;
        std::uint32_t vU32 = 99;
        EXPECT_EQ(NSNumberXMPP::xmpp_parseString(c.text, &v32), c.ok32) << c.text.value_or("(nil)");
        EXPECT_EQ(v32, c.v32) << c.text.value_or("(nil)");
        EXPECT_EQ(NSNumberXMPP::xmpp_parseString(c.text, &vU32), c.okU32) << c.text.value_or("(nil)");
        EXPECT_EQ(vU32, c.vU32) << c.text.value_or("(nil)");
    }
    std::int64_t v64 = 0;
    EXPECT_TRUE(NSNumberXMPP::xmpp_parseString("-9223372036854775808", &v64));
    EXPECT_EQ(v64, std::numeric_limits<std::int64_t>::min());
    // One above the largest signed value: the parse fails, yet the output holds the maximum.
    EXPECT_FALSE(NSNumberXMPP::xmpp_parseString("9223372036854775808", &v64));
    EXPECT_EQ(v64, std::numeric_limits<std::int64_t>::max());
    std::uint64_t u64 = 0;
    EXPECT_TRUE(NSNumberXMPP::xmpp_parseString("18446744073709551615", &u64));
    EXPECT_EQ(u64, std::numeric_limits<std::uint64_t>::max());
    // This is the largest unsigned value with a zero added, ten times too big. A parser that
    // builds the number digit by digit overflows here in the multiplication, not in the addition.
    EXPECT_FALSE(NSNumberXMPP::xmpp_parseString("184467440737095516150", &u64));
    // The unsigned rule holds in this class too: a minus sign fails and the output is set to 0.
    EXPECT_FALSE(NSNumberXMPPDeprecated::parseString("-5", &u64));
    EXPECT_EQ(u64, 0u);
    std::int32_t ni = 0;
    EXPECT_TRUE(NSNumberXMPP::xmpp_parseStringIntoNSInteger("-3", &ni));
    EXPECT_EQ(ni, -3);
}

TEST(XMLAccessors, ExtractFromData)
{
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    std::span<const std::uint8_t> two(bytes, 2);
    // The bytes are 01 02. With true the first byte is the high one, 1 * 256 + 2 = 258; with false
    // it is the low one, 2 * 256 + 1 = 513.
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt16FromData(two, 0, true), 258);
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt16FromData(two, 0, false), 513);
    // Two bytes from offset 1 would run past the end of the span, so the result is 0. A caller
    // cannot tell that from a stored zero and has to check the length itself.
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt16FromData(two, 1, true), 0);
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt8FromData(two, 1), 2);
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt8FromData(two, 2), 0);
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt32FromData(bytes, 0, true), 0x01020304u);
    EXPECT_EQ(NSNumberXMPP::xmpp_extractUInt32FromData(bytes, 0, false), 0x04030201u);
    // Offset 1 leaves three of the four bytes, one too few for a 32-bit value.
    EXPECT_EQ(NSNumberXMPPDeprecated::extractUInt32FromData(bytes, 1, true), 0u);
    int local = 0;
    // The number carries the address of the pointer, not what it points to.
    EXPECT_EQ(NSNumberXMPP::xmpp_numberWithPtr(&local).longLongValue(),
              static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&local)));
}

TEST(XMLAccessors, IntAndRealRules)
{
    auto e = parse("<e i=' -12abc' big='99999999999' r='2.5e1x' f='1e40' empty=''>  17 </e>");
    // Integer reading skips leading blanks and stops at the first character that is not a digit,
    // so " -12abc" gives -12. A value too big for the type becomes the maximum.
    EXPECT_EQ(e->attributeIntValueForName("i"), -12);
    EXPECT_EQ(e->attributeIntValueForName("big"), 2147483647);
    // The exponent is part of the number and the x ends it: 2.5 times 10 is 25.
    EXPECT_DOUBLE_EQ(e->attributeDoubleValueForName("r"), 25.0);
    // 1e40 lies above the largest float, about 3.4e38, so the result is infinity.
    EXPECT_TRUE(std::isinf(e->attributeFloatValueForName("f")));
    EXPECT_EQ(e->attributeIntValueForName("missing"), 0);
    // The default is for a missing attribute, not for one without a usable value: empty with
    // default 5 gives 0, missing with default 5 gives 5. The string reader keeps the same rule.
    EXPECT_EQ(e->attributeIntValueForName("empty", 5), 0);
    EXPECT_EQ(e->attributeIntValueForName("missing", 5), 5);
    EXPECT_DOUBLE_EQ(e->attributeDoubleValueForName("missing", 1.5), 1.5);
    EXPECT_EQ(e->attributeStringValueForName("missing", "d"), "d");
    EXPECT_EQ(e->attributeStringValueForName("empty", "d"), "");
    EXPECT_EQ(e->stringValueAsInt(), 17);
    EXPECT_EQ(e->stringValueAsNSUInteger(), 17u);
    // Without a default, a missing attribute gives no string at all, which a caller can tell from
    // an empty one.
    EXPECT_FALSE(e->attributeStringValueForName("missing"));
    EXPECT_EQ(e->attributeNumberIntValueForName("i").intValue(), -12);
    EXPECT_TRUE(e->attributeNumberBoolValueForName("missing", true).boolValue());
}

TEST(XMLAccessors, AttributeWriters)
{
    auto e = XMLNode::elementWithName("e");
    e->addAttributeWithNameBoolValue("b", true);
    e->addAttributeWithNameIntValue("i", -4);
    // The float must be written as the short 0.1, not with the extra digits it would show when
    // widened to a double.
    e->addAttributeWithNameFloatValue("f", 0.1f);
    e->addAttributeWithNameDoubleValue("d", 2.5);
    e->addAttributeWithNameUnsignedIntegerValue("u", 4000000000u);
    e->addAttributeWithNameNumberValue("n", fd::Value(true));
    e->addAttributeWithNameObjectValue("o", fd::Value("text"));
    // An array has no text form, so no attribute is added. That is why the dictionary ends up with
    // seven entries.
    e->addAttributeWithNameObjectValue("none", fd::Value::array({}));
    // Replacing i moves it from second place to the end of the written element.
    e->addAttributeWithNameStringValue("i", "replaced");
    EXPECT_EQ(e->XMLString(), "<e b=\"1\" f=\"0.1\" d=\"2.5\" u=\"4000000000\" n=\"1\" o=\"text\" i=\"replaced\"></e>");
    auto dict = e->attributesAsDictionary();
    EXPECT_EQ(dict.size(), 7u);
    EXPECT_EQ(dict["u"], "4000000000");
}

TEST(XMLAccessors, ValueBuilders)
{
    EXPECT_EQ(XMLElement::elementWithNameNumberValue("n", fd::Value(42))->XMLString(), "<n>42</n>");
    EXPECT_EQ(XMLElement::elementWithNameObjectValue("s", fd::Value("a&b"))->XMLString(), "<s>a&amp;b</s>");
    auto inner = XMLNode::elementWithNameStringValue("x", "inside");
    // A node given as value contributes its string value, not its markup: the x tags disappear and
    // the text stays.
    EXPECT_EQ(XMLElement::elementWithNameObjectValue("o", fd::Value(fd::Ref<fd::Object>(inner)))->XMLString(),
              "<o>inside</o>");
    // A value without a text form still gives an element, but an empty one.
    EXPECT_EQ(XMLElement::elementWithNameObjectValue("z", fd::Value::array({}))->XMLString(), "<z></z>");
    auto q = XMLElement::elementWithNameXmlns("query", "jabber:iq:roster");
    EXPECT_EQ(q->xmlns(), "jabber:iq:roster");
    EXPECT_EQ(q->compactXMLString(), "<query xmlns=\"jabber:iq:roster\"/>");
    // Setting the namespace again replaces the declaration, so the element does not end up with
    // two.
    q->setXmlns("urn:other");
    EXPECT_EQ(q->compactXMLString(), "<query xmlns=\"urn:other\"/>");
}

TEST(XMLAccessors, ChildrenByNameAndNamespace)
{
    // Three children are called x: two declare a namespace of their own and the last takes
    // jabber:client from its parent. A lookup by name alone returns the first of them.
    auto e = parse("<m xmlns='jabber:client'><x xmlns='urn:a:1'/><x xmlns='urn:b'/><body>hi</body><x/></m>");
    EXPECT_EQ(e->elementForNameXmlns("x", "urn:b")->xmlns(), "urn:b");
    EXPECT_EQ(e->elementForName("x")->xmlns(), "urn:a:1");
    EXPECT_EQ(e->elementForNameXmlnsPrefix("x", "urn:b")->xmlns(), "urn:b");
    EXPECT_EQ(e->elementsForXmlns("urn:b").size(), 1u);
    // The prefix is matched against the start of the namespace name, so "urn:" finds both urn:a:1
    // and urn:b.
    EXPECT_EQ(e->elementsForXmlnsPrefix("urn:").size(), 2u);
    EXPECT_EQ(e->elementForName("body")->stringValue(), "hi");
    e->removeElementForNameXmlns("x", "urn:b");
    EXPECT_TRUE(e->elementsForXmlns("urn:b").empty());
    // Removes every remaining x at once, the one in urn:a:1 and the one that inherits its
    // namespace.
    e->removeElementsForName("x");
    EXPECT_FALSE(e->elementForName("x"));
    e->removeElementForName("body");
    EXPECT_EQ(e->compactXMLString(), "<m xmlns=\"jabber:client\"/>");
}

TEST(XMLAccessors, DefaultNamespaceLookupFindsStoredName)
{
    auto e = XMLNode::elementWithName("m");
    // The child is built and then attached, not parsed. It must be found with its namespace and by
    // its bare name, and a different namespace must not match.
    e->addChild(XMLElement::elementWithNameXmlns("x", "urn:x"));
    EXPECT_TRUE(e->elementForNameXmlns("x", "urn:x"));
    EXPECT_TRUE(e->elementForName("x"));
    EXPECT_FALSE(e->elementForNameXmlns("x", "urn:other"));
}

TEST(XMLAccessors, NamespaceHelpers)
{
    auto e = XMLNode::elementWithName("e");
    e->addNamespaceWithPrefix("p", "urn:p");
    EXPECT_EQ(e->namespaceStringValueForPrefix("p"), "urn:p");
    EXPECT_FALSE(e->namespaceStringValueForPrefix("q"));
    EXPECT_EQ(e->namespaceStringValueForPrefix("q", "dflt"), "dflt");
    // A declaration with a prefix is not a default namespace, so xmlns() still has no value.
    EXPECT_FALSE(e->xmlns());
}

} // namespace
} // namespace tov
