// The XML-to-dictionary reader: result shapes, the version document, errors,
// namespaces, encodings and refused entity tricks.
#include "support/xml/XMLReader.h"

#include "foundation/Base64.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tov {
namespace {

using fd::Value;

// Builds an expected dictionary. Short names keep the nested results in the tables below readable
// next to their XML.
Value D(std::initializer_list<std::pair<std::string_view, Value>> entries)
{
    return Value::dictionary(entries);
}

// Builds an expected array, the shape that a name takes once it occurs more than once in the same
// element.
Value A(std::initializer_list<Value> items)
{
    return Value::array(items);
}

// Expected value of an element that holds only text: T("2") is the dictionary {"text": "2"}, not
// the bare string. Attributes, by contrast, are stored as bare strings.
Value T(std::string_view text)
{
    return D({{"text", Value(text)}});
}

// One document and the dictionary it must give. The options come last with a default, so that most
// rows can leave them out.
struct ShapeCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string xml;
    Value expected;
    XMLReaderOptions options = XMLReaderOptions::None;
};

class XMLReaderShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(XMLReaderShape, ReadsTheDocumentIntoNestedDictionaries)
{
    const ShapeCase& c = GetParam();
    auto result = XMLReader::dictionaryForXMLString(c.xml, c.options);
    // Stops here on a failed read, because the result is dereferenced next.
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_TRUE(result->isEqual(c.expected)) << "got " << result->description() << "\nwant "
                                             << c.expected.description();
}

// Character data collects until an element ends and goes to that element. In "<a>x<b>y</b></a>"
// the end of "b" takes "xy" and nothing is left for "a", which gets no "text" key. In the indented
// row the line break after the last child is left over, and trimming makes it "". A repeated name
// turns the stored value into an array: b="1" followed by two "b" children gives the string "1",
// then two dictionaries. A non-empty or empty text replaces whatever already stands under "text".
const ShapeCase kShapes[] = {
    {"AttributeRepeatedChildrenEmptyChild", R"(<a x="1"><b>2</b><b>3</b><c/></a>)",
     D({{"a", D({{"x", "1"}, {"b", A({T("2"), T("3")})}, {"c", D({})}})}})},
    {"ThreeSiblingsStayInOrder", "<a><b>1</b><b>2</b><b>3</b></a>", D({{"a", D({{"b", A({T("1"), T("2"), T("3")})}})}})},
    {"SingleChildStaysADictionary", "<a><b>1</b></a>", D({{"a", D({{"b", T("1")}})}})},
    {"ChildNamedLikeAnAttribute", R"(<a b="1"><b>2</b></a>)", D({{"a", D({{"b", A({Value("1"), T("2")})}})}})},
    {"ChildNamedLikeAnAttributeTwice", R"(<a b="1"><b>2</b><b>3</b></a>)",
     D({{"a", D({{"b", A({Value("1"), T("2"), T("3")})}})}})},
    {"MixedContentGoesToTheChild", "<a>x<b>y</b></a>", D({{"a", D({{"b", T("xy")}})}})},
    {"TextAfterTheLastChildStaysWithTheParent", "<a><b>y</b>z</a>", D({{"a", D({{"b", T("y")}, {"text", "z"}})}})},
    {"IndentedParentGetsEmptyText", "<a>\n  <b> one </b>\n  <c>two</c>\n</a>\n",
     D({{"a", D({{"b", T("one")}, {"c", T("two")}, {"text", ""}})}})},
    {"InnerWhiteSpaceIsKept", "<a>\n\t two  words \r\n</a>", D({{"a", T("two  words")}})},
    {"WhiteSpaceOnlyGivesEmptyText", "<a> \n </a>", D({{"a", T("")}})},
    {"EmptyElementHasNoText", "<a></a>", D({{"a", D({})}})},
    {"UnicodeSpacesAreTrimmed", "<a>\xC2\xA0x\xE3\x80\x80</a>", D({{"a", T("x")}})},
    {"TextReplacesAnAttributeNamedText", R"(<a text="attr">body</a>)", D({{"a", T("body")}})},
    {"TextReplacesAChildNamedText", "<a><text>1</text>2</a>", D({{"a", T("2")}})},
    {"WithoutTextAChildNamedTextStaysUnderItsName", "<a><text>1</text></a>", D({{"a", D({{"text", T("1")}})}})},
    {"WithoutTextAnAttributeAndChildrenNamedTextStay", R"(<a text="v"><text/><text>2</text></a>)",
     D({{"a", D({{"text", A({Value("v"), D({}), T("2")})}})}})},
    {"NonAsciiTextAndAttributes", "<a k=\"ü\">中文 text</a>", D({{"a", D({{"k", "ü"}, {"text", "中文 text"}})}})},
    {"EntitiesAndCharacterReferences", R"(<a k="1 &amp; 2 &#38;&#x26;&lt;">&lt;&amp;&#x4E2D;&#20013;&quot;</a>)",
     D({{"a", D({{"k", "1 & 2 &&<"}, {"text", "<&中中\""}})}})},
    {"CdataIsCharacterData", "<a><![CDATA[<raw> & ]]>x</a>", D({{"a", T("<raw> & x")}})},
    {"CommentsAndInstructionsAreSkipped", "<?xml version=\"1.0\"?><!-- c --><a><!-- in --><?pi x?><b/></a>",
     D({{"a", D({{"b", D({})}})}})},
    {"DoctypeWithoutEntitiesIsRead", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>ok</a>", D({{"a", T("ok")}})},
    {"NamesAsWrittenWithoutNamespaceProcessing", R"(<p:a xmlns:p="urn:x" p:k="v"><p:b/></p:a>)",
     D({{"p:a", D({{"xmlns:p", "urn:x"}, {"p:k", "v"}, {"p:b", D({})}})}})},
    {"DefaultNamespaceDeclarationIsAnAttribute", R"(<a xmlns="urn:d"><b/></a>)",
     D({{"a", D({{"xmlns", "urn:d"}, {"b", D({})}})}})},
    {"LocalNamesWithNamespaceProcessing", R"(<p:a xmlns:p="urn:x" p:k="v"><p:b/><b/></p:a>)",
     D({{"a", D({{"k", "v"}, {"b", A({D({}), D({})})}})}}), XMLReaderOptions::ProcessNamespaces},
    {"UndeclaredPrefixIsAPlainNameWithoutProcessing", "<p:a>1</p:a>", D({{"p:a", T("1")}})},
    {"OtherOptionBitsAreIgnored", "<a>1</a>", D({{"a", T("1")}}),
     static_cast<XMLReaderOptions>(0xFFF0u) | XMLReaderOptions::ReportNamespacePrefixes},
};

// Uses each row's name in place of an index, so a failing test names its case.
INSTANTIATE_TEST_SUITE_P(Cases, XMLReaderShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XMLReader, ReadsTheVersionDocument)
{
    // Indentation surrounds each child, the address sits on a line of its own and the log has a
    // line break in the middle, which together test what trimming removes and what it keeps.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<quobraflex>\n"
                            "  <iphone>\n"
                            "    <versionCode>2.1</versionCode>\n"
                            "    <downloadUrl>\n      downloads.example.org/tov/ios\n    </downloadUrl>\n"
                            "    <updateLog>修复了若干问题\n新增作业提醒</updateLog>\n"
                            "    <update>false</update>\n"
                            "  </iphone>\n"
                            "</quobraflex>\n";
    std::vector<std::uint8_t> bytes(xml.begin(), xml.end());
    auto result = XMLReader::dictionaryForXMLData(bytes);
    ASSERT_TRUE(result.ok()) << result.error().description();
    // The document element is the only key at the top; its own content lies one level below.
    ASSERT_EQ(result->size(), 1u);
    const Value& iphone = (*result)["quobraflex"]["iphone"];
    ASSERT_TRUE(iphone.isDictionary());
    EXPECT_EQ(iphone["versionCode"]["text"].text(), "2.1");
    // Trimming removes the line breaks and indentation around the address.
    EXPECT_EQ(iphone["downloadUrl"]["text"].text(), "downloads.example.org/tov/ios");
    // The line break between the two lines is inside the text and so remains.
    EXPECT_EQ(iphone["updateLog"]["text"].text(), "修复了若干问题\n新增作业提醒");
    EXPECT_EQ(iphone["update"]["text"].text(), "false");
    // White space follows the last child before the closing tag, so the parent stores an empty
    // text of its own beside its children.
    EXPECT_EQ(iphone["text"].text(), "");
    EXPECT_EQ((*result)["quobraflex"]["text"].text(), "");
}

// Found by fuzzing: no character data follows the document element's last
// child, so it stores no text, and its child "text" (holding the ">" read
// before it) is what it holds under that name.
TEST(XMLReader, AChildNamedTextInAnElementWithoutText)
{
    auto input = fd::base64::decode(
        "kDxjPn4+PGNSLz4+PGNSLz48Y2NjUkMvPj4+PGNjYzUvPjxjYy8+PmNjYz4+PGNSLz4+PGNSLz48Y2NjUkMvPg0NDQ0+DQ0NDQ0NDQ0NPGNj"
        "Lz4+PHRleHQvPmNhY2M1Lz48Y2MvPjwvYz4AAAAAAAAvAQAAAAAAAAA+PGNjLz4+Y2NjPj48Y1IvPj48Y1IvPjxjY2NSQwAAALAAAAAAAAAA"
        "AAAAAAAAAJA8Yw==");
    ASSERT_TRUE(input.has_value());
    // The first byte is the options, as the fuzz target reads them.
    auto result = XMLReader::dictionaryForXMLData(std::span(*input).subspan(1),
                                                  static_cast<XMLReaderOptions>(input->front()));
    ASSERT_TRUE(result.ok()) << result.error().description();
    // Refers into the result, which must stay alive while it is read.
    const Value& c = (*result)["c"];
    EXPECT_TRUE(c[kXMLReaderTextNodeKey].isEqual(T(">"))) << c.description();
    // The text after it went to the next child to end.
    EXPECT_TRUE(c["cc"].at(2).isEqual(T("cacc5/>"))) << c.description();
}

TEST(XMLReader, ReadsTheDeclaredEncodingOfData)
{
    // The byte E9 is "é" in ISO-8859-1 but not valid UTF-8 in this position, so the read succeeds
    // only if the declared encoding is honoured. The expected strings are UTF-8, which shows that
    // text and attribute values are both converted.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a k=\"\xE9\">caf\xE9</a>";
    auto result = XMLReader::dictionaryForXMLData(std::vector<std::uint8_t>(xml.begin(), xml.end()));
    ASSERT_TRUE(result.ok()) << result.error().description();
    EXPECT_TRUE(result->isEqual(D({{"a", D({{"k", "é"}, {"text", "café"}})}}))) << result->description();
}

// Uses an instance directly, where the other tests go through the static functions.
TEST(XMLReader, AReaderRunsItsOwnParse)
{
    XMLReader reader;
    const std::string xml = "<a><b>1</b></a>";
    // The span only views the string's bytes, so the string must outlive the call.
    auto result = reader.objectWithData(
        std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), XMLReaderOptions::None);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->isEqual(D({{"a", D({{"b", T("1")}})}})));
}

TEST(XMLReader, ManyDistinctChildNamesAreAllKept)
{
    // The hundred names differ, and "n7" comes once more at the end, far from its first
    // occurrence.
    std::string xml = "<a>";
    for (int i = 0; i < 100; ++i)
        xml += "<n" + std::to_string(i) + ">" + std::to_string(i) + "</n" + std::to_string(i) + ">";
    xml += "<n7>again</n7></a>";
    auto result = XMLReader::dictionaryForXMLString(xml);
    ASSERT_TRUE(result.ok());
    const Value& a = (*result)["a"];
    // The repeat adds no key, since it joins the first "n7" in an array. No "text" key appears
    // either, because nothing stands between the last child and the closing tag; otherwise the
    // count would be 101.
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(a["n42"]["text"].text(), "42");
    EXPECT_TRUE(a["n7"].isEqual(A({T("7"), T("again")})));
}

// Nests elements of one name without any text: a depth of 2 gives "<e><e></e></e>", and the
// innermost element reads as an empty dictionary.
std::string nested(int depth)
{
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<e>";
    for (int i = 0; i < depth; ++i)
        xml += "</e>";
    return xml;
}

TEST(XMLReader, NestingIsBounded)
{
    // The limit itself is still accepted; one level more is refused below.
    auto deepest = XMLReader::dictionaryForXMLString(nested(XMLReader::kMaxDepth));
    ASSERT_TRUE(deepest.ok()) << deepest.error().description();
    const Value* v = &*deepest;
    int depth = 0;
    // Steps down one level per turn and ends at the innermost element, which has no "e". For a
    // single "<e></e>" the first step reaches the empty dictionary and the count is 1, so the
    // count equals the nesting depth.
    while ((*v)["e"].isDictionary()) {
        v = &(*v)["e"];
        ++depth;
    }
    EXPECT_EQ(depth, XMLReader::kMaxDepth);

    // One level past the limit checks the boundary, and 100,000 levels check that very deep input
    // ends in an ordinary error too.
    for (int depth : {XMLReader::kMaxDepth + 1, 100000}) {
        auto tooDeep = XMLReader::dictionaryForXMLString(nested(depth));
        ASSERT_FALSE(tooDeep.ok()) << depth;
        EXPECT_EQ(tooDeep.error().domain(), kXMLParserErrorDomain);
    }
}

// One document that must be refused, with the code it must give where that is fixed.
struct BadCase {
    const char* name;
    std::string xml;
    long code; // 0: any code
    XMLReaderOptions options = XMLReaderOptions::None;
};

class XMLReaderBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(XMLReaderBad, GivesTheParserError)
{
    const BadCase& c = GetParam();
    auto result = XMLReader::dictionaryForXMLString(c.xml, c.options);
    // The description is read only when the assertion fails, which is when the result holds a
    // value.
    ASSERT_FALSE(result.ok()) << result->description();
    EXPECT_EQ(result.error().domain(), kXMLParserErrorDomain);
    if (c.code != 0) {
        EXPECT_EQ(result.error().code(), c.code) << result.error().description();
    }
    // Checked in every row, also where the code is left open, so each refusal comes with a
    // readable message.
    EXPECT_FALSE(result.error().localizedDescription().empty());
}

// Error codes are compared as long, so the enumerators are converted once here for use in the
// table.
constexpr long kMismatch = static_cast<long>(XMLParserErrorCode::TagNameMismatch);
constexpr long kEmpty = static_cast<long>(XMLParserErrorCode::DocumentEmpty);
// The code for a parse that the reader stops itself, as opposed to an error in the document's
// syntax.
constexpr long kAborted = static_cast<long>(XMLParserErrorCode::Aborted);

// Rows with the code 0 fix only that the read fails. The expansion row would grow to 1,000
// characters: ten for "x", 100 for "y", 1,000 for "z". It is stopped at the declarations, not by
// its size, as the single "hi" entity gets the same code. The unparsed entity row shows that a
// declaration is enough, since nothing in its document refers to it. Asking for external entities
// does not change the outcome.
const BadCase kBad[] = {
    {"MismatchedTags", "<a><b></a></b>", kMismatch},
    {"EmptyData", "", kEmpty},
    {"WhiteSpaceOnly", "  \n ", kEmpty},
    {"PlainText", "hello", kEmpty},
    {"UnclosedElement", "<a><b>1</b>", 0},
    {"TwoDocumentElements", "<a/><b/>", 0},
    {"DuplicateAttribute", R"(<a k="1" k="2"/>)", 0},
    {"UndeclaredEntity", "<a>&nope;</a>", 0},
    {"InvalidUtf8", "<a>\xFF\xFE</a>", 0},
    {"UndeclaredPrefixWithNamespaceProcessing", "<p:a>1</p:a>", 0, XMLReaderOptions::ProcessNamespaces},
    // Entity tricks: refused whatever the options say.
    {"EntityExpansion",
     "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\">"
     "<!ENTITY z \"&y;&y;&y;&y;&y;&y;&y;&y;&y;&y;\">]><a>&z;</a>",
     kAborted},
    {"InternalEntity", "<!DOCTYPE a [<!ENTITY x \"hi\">]><a>&x;</a>", kAborted},
    {"ExternalFileEntity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>", kAborted,
     XMLReaderOptions::ResolveExternalEntities},
    {"ExternalNetworkEntity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>&x;</a>", kAborted,
     XMLReaderOptions::ResolveExternalEntities},
    {"ParameterEntity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><a/>", kAborted,
     XMLReaderOptions::ResolveExternalEntities},
    {"UnparsedEntity", "<!DOCTYPE a [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><a/>", kAborted},
    {"EntityInAttribute", "<!DOCTYPE a [<!ENTITY x \"hi\">]><a k=\"&x;\"/>", kAborted},
    {"UndeclaredEntityBehindExternalSubset", "<!DOCTYPE a SYSTEM \"file:///etc/hostname\"><a>&x;</a>", 0,
     XMLReaderOptions::ResolveExternalEntities},
};

INSTANTIATE_TEST_SUITE_P(Cases, XMLReaderBad, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

// The external subset here is a real, readable file, so an absent "k" cannot be put down to a
// missing one.
TEST(XMLReader, NeverLoadsTheExternalSubset)
{
    testing::TempDir dir;
    const auto dtd = dir.path() / "defaults.dtd";
    // Declares a default value for the attribute "k" on "a". If the file were loaded, "a" would
    // gain k="from-the-dtd" and the comparison below would fail.
    std::ofstream(dtd) << "<!ATTLIST a k CDATA \"from-the-dtd\">\n";
    const std::string xml = "<!DOCTYPE a SYSTEM \"" + dtd.string() + "\"><a>ok</a>";
    // The document reads the same with and without the option that asks for external entities, and
    // the reference to the file is not itself an error.
    for (auto options : {XMLReaderOptions::None, XMLReaderOptions::ResolveExternalEntities}) {
        auto result = XMLReader::dictionaryForXMLString(xml, options);
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_TRUE(result->isEqual(D({{"a", T("ok")}}))) << result->description();
    }
}

} // namespace
} // namespace tov
