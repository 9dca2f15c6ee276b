// Reading documents with the in-place XML parser: tree, texts, attributes,
// walks, errors and malformed input.
#include "support/xml/InPlaceXML.h"
#include "support/xml/InPlaceXML_Compression.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tov {
namespace {

using X = InPlaceXML;
using Names = std::vector<std::string>;

// Collects the direct children in document order by following the sibling links from the first
// child. A null element gives an empty list, so a lookup that found nothing can be passed in. The
// pointers are borrowed from the parser, which must outlive them.
std::vector<const InPlaceXMLElement*> children(const InPlaceXMLElement* e)
{
    std::vector<const InPlaceXMLElement*> out;
    for (const InPlaceXMLElement* c = e ? e->firstChild : nullptr; c; c = c->nextSibling)
        out.push_back(c);
    return out;
}

// Copies the names into strings, so that a whole child list can be compared in one expectation,
// order and repeats included.
Names childNames(const InPlaceXMLElement* e)
{
    Names out;
    for (const InPlaceXMLElement* c : children(e))
        out.emplace_back(X::elementName(c));
    return out;
}

// Records the text of each match in the order the walk reports it. A match without text adds an
// empty string instead of being left out, so the length of the result is the number of matches.
Names queryTexts(const InPlaceXMLElement* from, std::string_view query)
{
    Names out;
    X::iterateElementsForQuery(query, from,
                               [&](const InPlaceXMLElement* e) { out.emplace_back(X::textForElement(e)); });
    return out;
}

TEST(InPlaceXMLParse, BuildsTheTree)
{
    // One document covers the declaration and doctype before the root, both quote styles, padded
    // text, a repeated child name and a self-closing child. The line breaks between the children
    // must not turn into text of the root.
    auto xml = X::inPlaceXMLWithXMLString("<?xml version=\"1.0\"?>\n<!DOCTYPE root>\n"
                                          "<root a=\"1\" b='two'>\n"
                                          "  <item id=\"x\">Hello</item>\n"
                                          "  <item id=\"y\">  World \n</item>\n"
                                          "  <other/>\n"
                                          "</root>\n");
    const InPlaceXMLElement* root = xml->rootXMLElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(X::elementName(root), "root");
    EXPECT_EQ(root->text, nullptr); // it has children
    EXPECT_EQ(root->parentElement, nullptr);
    EXPECT_EQ(childNames(root), (Names{"item", "item", "other"}));

    auto kids = children(root);
    EXPECT_EQ(X::textForElement(kids[0]), "Hello");
    // White space is trimmed at both ends: the source holds two spaces before the word and a space
    // and a line feed after it.
    EXPECT_EQ(X::textForElement(kids[1]), "World");
    EXPECT_EQ(kids[2]->text, nullptr); // self-closing
    // The links are checked backwards and upwards too, since the helper above follows only the
    // forward ones.
    EXPECT_EQ(kids[1]->previousSibling, kids[0]);
    EXPECT_EQ(kids[2]->parentElement, root);
    EXPECT_EQ(root->lastChild, kids[2]);
    EXPECT_EQ(X::valueOfAttributeNamed("id", kids[1]), "y");

    // The callback gets the name and value beside the record. Comparing the name with
    // attributeName shows that both ways of reading agree, and the vector keeps the order in which
    // the attributes were written.
    std::vector<std::pair<std::string, std::string>> attributes;
    X::iterateAttributesOfElement(root,
                                  [&](const InPlaceXMLAttribute* a, std::string_view name, std::string_view value) {
                                      EXPECT_EQ(X::attributeName(a), name);
                                      attributes.emplace_back(name, value);
                                  });
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two"}}));
}

TEST(InPlaceXMLParse, TextsNamesAndAttributesAsWritten)
{
    struct Case {
        const char* document;
        const char* name;
        const char* text; // nullptr: none
        // Expected name and value pairs, in document order; an attribute with an empty value is
        // listed with "" and not dropped.
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    // Names, texts and values are views of what the document holds, with only trimming and CDATA
    // joining applied. Trimming comes after the joining: in the "keep" row the spaces inside the
    // CDATA section are removed as well, while the inner pieces "pre", "<x>&" and "post" join
    // without a gap.
    const Case cases[] = {
        {"<a>\n  text \t\n</a>", "a", "text", {}},
        // Only space, "/" and line feed end a name: a tab stays in it.
        {"<a\tb=\"1\">x</a>", "a\tb=\"1\"", "x", {}},
        {"<a\nb='1'>x</a>", "a", "x", {{"b", "1"}}},
        // Entities are not decoded.
        {"<a t=\"&amp;&#65;\">&lt;b&gt;</a>", "a", "&lt;b&gt;", {{"t", "&amp;&#65;"}}},
        {"<a k = \"v\" e=\"\">x</a>", "a", "x", {{"k", "v"}, {"e", ""}}},
        // A name without a value takes the next quoted value.
        {"<a flag k=\"v\">x</a>", "a", "x", {{"flag", "v"}}},
        // CDATA joins the text; a "<" inside it is not a tag.
        {"<a>pre<![CDATA[<x>&]]>post</a>", "a", "pre<x>&post", {}},
        {"<a><![CDATA[x]]><![CDATA[y]]></a>", "a", "xy", {}},
        {"<a> <![CDATA[ keep ]]> </a>", "a", "keep", {}},
        // CDATA inside a value is taken as it is, quotes and ">" included.
        {"<a v=\"x<![CDATA[\"q\">]]>y\">t</a>", "a", "t", {{"v", "x\"q\">y"}}},
        {"<a>x<!-- note -->y</a>", "a", "x<!-- note -->y", {}},
        {"<a></a>", "a", "", {}},
    };
    for (const Case& c : cases) {
        // Adds the document to each failure message, since the loop's expectations all share the
        // same lines.
        SCOPED_TRACE(c.document);
        auto xml = X::inPlaceXMLWithXMLString(c.document);
        const InPlaceXMLElement* e = xml->rootXMLElement();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(X::elementName(e), c.name);
        if (c.text)
            EXPECT_EQ(X::textForElement(e), c.text);
        else
            EXPECT_EQ(e->text, nullptr);
        std::vector<std::pair<std::string, std::string>> attributes;
        X::iterateAttributesOfElement(
            e, [&](auto, std::string_view n, std::string_view v) { attributes.emplace_back(n, v); });
        EXPECT_EQ(attributes, c.attributes);
    }
}

TEST(InPlaceXMLParse, StructureOfOddDocuments)
{
    // Checks only the root's name and its direct children; deeper elements, such as the "c" inside
    // the unclosed "b", do not appear in the expected list.
    struct Case {
        const char* document;
        const char* root;
        Names rootChildren;
    };
    // A closing tag only moves the current element to its parent. In "<a><b>1</a><c/></b>" the
    // "</a>" closes "b", so "a" is current again and "c" becomes its second child. When nothing is
    // open, a closing tag has no effect, and an element that follows a closed root, like the last
    // "b" of "<a></a></a></a><b/>", does not become its child.
    const Case cases[] = {
        // A self-closing element does not become the current element.
        {"<r><e/><f>x</f></r>", "r", {"e", "f"}},
        {"<r><e a='1'/><f/></r>", "r", {"e", "f"}},
        // Comments are skipped, tags inside them too.
        {"<r><!-- <fake/> --><a>1</a></r>", "r", {"a"}},
        // Unclosed elements stay open.
        {"<a><b><c>text", "a", {"b"}},
        // Stray closing tags move up or clear the current element.
        {"</x><a>1</a>", "a", {}},
        {"<a></a></a></a><b/>", "a", {}},
        // The closing tag's name is not compared.
        {"<a><b>1</a><c/></b>", "a", {"b", "c"}},
        {"<r><![CDATA[a]]><k>1</k></r>", "r", {"k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        auto xml = X::inPlaceXMLWithXMLString(c.document);
        ASSERT_NE(xml->rootXMLElement(), nullptr);
        EXPECT_EQ(X::elementName(xml->rootXMLElement()), c.root);
        EXPECT_EQ(childNames(xml->rootXMLElement()), c.rootChildren);
    }
}

TEST(InPlaceXMLParse, UnterminatedConstructsEndAtTheEnd)
{
    // The sanitizers watch that nothing is read past the copied document.
    struct Case {
        const char* document;
        const char* rootName; // nullptr: no element
        // A null pointer expects that the element has no text at all, while "" expects a text
        // lookup that yields an empty string.
        const char* rootText;
    };
    // A tag that has begun counts as an element even when the input stops there: "<a" gives "a",
    // and a lone "<" gives an element with an empty name. Comments, CDATA, instructions and
    // closing tags create none, so those rows leave the parser without a root.
    const Case cases[] = {
        // A comment's "<" does not end the text before it.
        {"<a>x<!-- never closed", "a", "x<!-- never closed"},
        {"<a><![CDATA[abc", "a", "abc"},
        {"<a><![CDATA[", "a", ""},
        {"<a b=\"unterminated>text", "a", "text"},
        {"<a b='x", "a", nullptr},
        {"<a b=\"<![CDATA[", "a", nullptr},
        {"<a", "a", nullptr},
        {"<", "", nullptr},
        {"<!--", nullptr, nullptr},
        {"<![CDATA[x]]>", nullptr, nullptr},
        {"<?xml", nullptr, nullptr},
        {"</", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Read only in the rows that expect no element, where the missing root must be reported as
        // a decode failure.
        fd::Error error;
        auto xml = X::inPlaceXMLWithXMLString(c.document, &error);
        const InPlaceXMLElement* root = xml->rootXMLElement();
        // The parser object is returned even when decoding fails, which is why the root can be
        // read from it without a check.
        if (!c.rootName) {
            EXPECT_EQ(root, nullptr);
            EXPECT_EQ(error.code(), kInPlaceXMLDecodeFailure);
            continue;
        }
        // Stops before the name and text are read through a null root.
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(X::elementName(root), c.rootName);
        if (c.rootText)
            EXPECT_EQ(X::textForElement(root), c.rootText);
        else
            EXPECT_EQ(root->text, nullptr);
    }
    // The table checks only the text of this document. Here the value is checked too: without a
    // closing quote it ends at the ">", which still closes the tag, so "text" remains the
    // element's content.
    auto quoted = X::inPlaceXMLWithXMLString("<a b=\"unterminated>text");
    EXPECT_EQ(X::valueOfAttributeNamed("b", quoted->rootXMLElement()), "unterminated");
}

TEST(InPlaceXMLParse, LargeDocumentsSpanManyRecordChunks)
{
    // Builds 1,001 elements and 2,000 attributes, far more than the other documents here, so that
    // links between records are followed across a large tree.
    std::string doc = "<list>";
    for (int i = 0; i < 1000; ++i)
        doc += "<i n=\"" + std::to_string(i) + "\" m=\"x\">" + std::to_string(i * 2) + "</i>";
    doc += "</list>";
    auto xml = X::inPlaceXMLWithXMLString(doc);
    int count = 0;
    // The counter doubles as the expected index: the eighth match must have n="7" and the text
    // "14". A lost, repeated or misplaced element therefore shows at the first position that is
    // off.
    X::iterateElementsForQuery("i", xml->rootXMLElement(), [&](const InPlaceXMLElement* e) {
        EXPECT_EQ(X::valueOfAttributeNamed("n", e), std::to_string(count));
        EXPECT_EQ(X::textForElement(e), std::to_string(count * 2));
        ++count;
    });
    // Without this a walk that matches nothing would pass, as the expectations in the callback
    // would not run.
    EXPECT_EQ(count, 1000);
}

TEST(InPlaceXMLWalk, QueriesFollowChildNames)
{
    // Two groups named "g" let a query by name be told apart from one by "*", and the "a" elements
    // stand on both sides of "b" to show that other names are skipped.
    auto xml = X::inPlaceXMLWithXMLString("<r>"
                                          "<a>1</a><b>2</b><a>3</a>"
                                          "<g><i>4</i><j>5</j><i>6</i></g>"
                                          "<g><i>7</i></g>"
                                          "</r>");
    const InPlaceXMLElement* r = xml->rootXMLElement();
    struct Case {
        const char* query;
        Names texts;
    };
    // A name that is not the last picks the first child of that name and goes on from there, so
    // "g.i" gives 4 and 6 but not 7. A "*" in that place goes on from each child instead and
    // reaches 7 as well. A step that finds nothing ends the walk without a callback, as in "a.x",
    // where "a" has only text.
    const Case cases[] = {
        {"a", {"1", "3"}}, // a final name: only siblings of that name
        {"b", {"2"}},
        {"g.i", {"4", "6"}},      // the first g only
        {"*.i", {"4", "6", "7"}}, // "*" walks the rest from every child
        {"g.*", {"4", "5", "6"}}, // a final "*": every child
        {"missing", {}},
        {"g.missing.i", {}},
        {"a.x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(queryTexts(r, c.query), c.texts);
    }
    // A lone "*" stays on one level: both "g" elements are reported, but not the "i" and "j"
    // inside them.
    Names all;
    X::iterateElementsForQuery("*", r, [&](const InPlaceXMLElement* e) { all.emplace_back(X::elementName(e)); });
    EXPECT_EQ(all, (Names{"a", "b", "a", "g", "g"}));
    // A null starting element is accepted and reports nothing; the callback fails the test if it
    // runs.
    X::iterateElementsForQuery("a", nullptr, [](const InPlaceXMLElement*) { ADD_FAILURE(); });
}

TEST(InPlaceXMLRead, LookupsAndTheirErrors)
{
    // Each element serves a failing lookup: "e" has an empty value, the first "a" has no text, and
    // the root has children in place of text.
    auto xml = X::inPlaceXMLWithXMLString("<r k=\"v\" e=\"\"><a/><b>t</b><a x=\"1\"/></r>");
    const InPlaceXMLElement* r = xml->rootXMLElement();
    const InPlaceXMLElement* a = X::childElementNamed("a", r);
    ASSERT_NE(a, nullptr);
    // The search starts after the given element and passes over "b", so it finds the second "a";
    // from there no other is left and the result is null.
    const InPlaceXMLElement* secondA = X::nextSiblingNamed("a", a);
    ASSERT_NE(secondA, nullptr);
    EXPECT_EQ(X::valueOfAttributeNamed("x", secondA), "1");
    EXPECT_EQ(X::nextSiblingNamed("a", secondA), nullptr);

    struct Case {
        const char* what;
        // The lookup to run; it must hand the given error on, since the loop checks nothing else
        // about the call.
        std::function<void(fd::Error*)> call;
        // Written as plain numbers, so that a renumbered constant fails here. They index the
        // messages checked in the texts test.
        long code;
    };
    // The error alone does not tell a missing attribute from an empty one: "z" and "e" both report
    // 10. The returned optional does, being empty for "z" and holding "" for "e". Null elements
    // and empty names have codes of their own, 4 and 11, so a wrong argument can be told from a
    // search that found nothing.
    const Case cases[] = {
        {"element name of nothing", [](fd::Error* e) { EXPECT_EQ(X::elementName(nullptr, e), ""); }, 4},
        {"text of nothing", [](fd::Error* e) { X::textForElement(nullptr, e); }, 4},
        {"text of a parent", [&](fd::Error* e) { EXPECT_EQ(X::textForElement(r, e), ""); }, 7},
        {"text of an empty element", [&](fd::Error* e) { X::textForElement(a, e); }, 7},
        {"attribute name of nothing", [](fd::Error* e) { X::attributeName(nullptr, e); }, 8},
        {"attribute value of nothing", [](fd::Error* e) { X::attributeValue(nullptr, e); }, 8},
        {"empty attribute value", [&](fd::Error* e) { X::attributeValue(r->firstAttribute->next, e); }, 10},
        {"attribute not there", [&](fd::Error* e) { EXPECT_EQ(X::valueOfAttributeNamed("z", r, e), std::nullopt); },
         10},
        {"attribute with empty value", [&](fd::Error* e) { EXPECT_EQ(X::valueOfAttributeNamed("e", r, e), ""); }, 10},
        {"attribute of nothing", [](fd::Error* e) { X::valueOfAttributeNamed("k", nullptr, e); }, 4},
        {"attribute without name", [&](fd::Error* e) { X::valueOfAttributeNamed("", r, e); }, 11},
        {"child not there", [&](fd::Error* e) { EXPECT_EQ(X::childElementNamed("z", r, e), nullptr); }, 6},
        {"child of nothing", [](fd::Error* e) { X::childElementNamed("a", nullptr, e); }, 4},
        {"child without name", [&](fd::Error* e) { X::childElementNamed("", r, e); }, 11},
        {"sibling not there", [&](fd::Error* e) { X::nextSiblingNamed("b", secondA, e); }, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a domain and code that no lookup uses, so a call that leaves the error alone
        // fails the domain check instead of passing on old contents.
        fd::Error error("none", -1);
        c.call(&error);
        EXPECT_EQ(error.domain(), kInPlaceXMLErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), X::errorTextForCode(c.code));
    }
    // Found values write no error.
    fd::Error untouched("none", -1);
    EXPECT_EQ(X::valueOfAttributeNamed("k", r, &untouched), "v");
    EXPECT_EQ(X::textForElement(X::childElementNamed("b", r), &untouched), "t");
    EXPECT_EQ(untouched.domain(), "none");
}

TEST(InPlaceXMLErrors, TextsAndLoading)
{
    // The last two rows lie just outside the known codes, at 12 and -1, and must fall back to the
    // generic text.
    const std::pair<long, const char*> texts[] = {
        {0, "Data is nil"},
        {1, "Decode failure"},
        {2, "Unable to allocate memory"},
        {3, "File not found in bundle"},
        {4, "Element is nil"},
        {5, "Element name is nil"},
        {6, "Element not found"},
        {7, "Element text is nil"},
        {8, "Attribute is nil"},
        {9, "Attribute name is nil"},
        {10, "Attribute not found"},
        {11, "Parameter name is nil"},
        {12, "No Error Description!"},
        {-1, "No Error Description!"},
    };
    for (auto [code, text] : texts)
        EXPECT_EQ(X::errorTextForCode(code), text) << code;

    // Extra entries from the caller are kept, and the description for the code is still there
    // beside them.
    fd::Error withInfo = X::errorWithCode(6, fd::Value::dictionary({{"extra", fd::Value(1)}}));
    EXPECT_EQ(withInfo.userInfo()["extra"].intValue(), 1);
    EXPECT_EQ(withInfo.localizedDescription(), "Element not found");

    fd::Error error;
    // Empty input and input without any tag are told apart: the first reports that there is no
    // data, the second, further down, that decoding failed. Both return a parser without a root.
    auto empty = X::inPlaceXMLWithXMLData("", &error);
    EXPECT_EQ(empty->rootXMLElement(), nullptr);
    EXPECT_EQ(error.domain(), kInPlaceXMLErrorDomain);
    EXPECT_EQ(error.code(), kInPlaceXMLDataIsNil);

    auto textOnly = X::inPlaceXMLWithXMLData("just text", &error);
    EXPECT_EQ(error.code(), kInPlaceXMLDecodeFailure);
    // Without an out-parameter the parser is answered all the same.
    EXPECT_EQ(X::inPlaceXMLWithXMLString("just text")->rootXMLElement(), nullptr);

    // Decoding again replaces the tree.
    auto xml = X::inPlaceXMLWithXMLString("<a/>");
    // The root has to be read again after this call, since the element it named before belongs to
    // the replaced tree.
    xml->decodeData("<b><c/></b>");
    EXPECT_EQ(X::elementName(xml->rootXMLElement()), "b");
}

// Points TOV_RESOURCES at its own temporary folder for as long as it lives, then restores the
// earlier state. The variable belongs to the whole process, so an instance must be created before
// files are loaded and must not overlap in lifetime with tests that expect another folder.
class ResourceFolder {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change.
    ResourceFolder()
    {
        if (const char* old = std::getenv("TOV_RESOURCES"))
            previous_ = old;
        setenv("TOV_RESOURCES", dir_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable has stopped naming the temporary
    // folder by the time dir_ goes away. A variable that was not set is removed again, not left
    // empty.
    ~ResourceFolder()
    {
        if (previous_)
            setenv("TOV_RESOURCES", previous_->c_str(), 1);
        else
            unsetenv("TOV_RESOURCES");
    }
    // Binary mode keeps compressed bytes as they are on every platform. The stream is a temporary
    // and closes at the end of the statement, so the file is complete when the next load reads it.
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    }

private:
    testing::TempDir dir_;
    // Empty when the variable was not set, which differs from a variable set to an empty string.
    std::optional<std::string> previous_;
};

TEST(InPlaceXMLFiles, ResourcesPlainAndCompressed)
{
    ResourceFolder resources;
    resources.write("plain.xml", "<doc><v>1</v></doc>");
    // The dereference needs the compression to have succeeded; the different value, 2, shows which
    // of the two files was read.
    resources.write("packed.xml.gz", *InPlaceXML_Compression::gzipDeflate("<doc><v>2</v></doc>"));

    // Shared by both successful loads, so the check after them proves that neither wrote an error.
    fd::Error error("none", -1);
    auto plain = X::inPlaceXMLWithXMLFile("plain.xml", &error);
    EXPECT_EQ(X::textForElement(X::childElementNamed("v", plain->rootXMLElement())), "1");
    // Here the extension is a separate argument, and the two together name "packed.xml.gz". The
    // broken file below is asked for by its full name instead.
    auto packed = X::inPlaceXMLWithXMLFile("packed.xml", "gz", &error);
    EXPECT_EQ(X::textForElement(X::childElementNamed("v", packed->rootXMLElement())), "2");
    EXPECT_EQ(error.domain(), "none");

    // A load that fails still returns a parser, without a root. The requested name travels in the
    // error's user info, so a caller can say which file was absent.
    auto missing = X::inPlaceXMLWithXMLFile("missing.xml", &error);
    EXPECT_EQ(missing->rootXMLElement(), nullptr);
    EXPECT_EQ(error.code(), kInPlaceXMLFileNotFound);
    EXPECT_EQ(error.userInfo()["NSFilePath"].text(), "missing.xml");

    // A broken compressed file reads as no data.
    resources.write("broken.xml.gz", "not gzip at all");
    // The file exists this time, so the error must not be the one for a missing file: unpacking
    // yields nothing and the decoder reports absent data.
    X::inPlaceXMLWithXMLFile("broken.xml.gz", &error);
    EXPECT_EQ(error.code(), kInPlaceXMLDataIsNil);
}

} // namespace
} // namespace tov
