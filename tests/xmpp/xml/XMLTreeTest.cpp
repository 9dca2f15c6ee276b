// The XML element tree: creation, serialisation, children, attributes,
// namespaces, lookup, paths, XPath, documents and ownership of primitives.
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLDocument.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLInvalidNode.h"
#include "xmpp/xml/XMLNamespaceNode.h"
#include "xmpp/xml/XMLPrimitives.h"

#include "xmpp/ParseElement.h"

#include <gtest/gtest.h>

#include <thread>

namespace tov {
namespace {

// Records assertion messages while alive.
class Assertions {
public:
    Assertions()
    {
        // Swaps in a handler that records messages and keeps the one it replaces. The handler
        // holds a bare this, so the destructor must put the old one back before the object is
        // gone.
        previous_ = setXMLAssertionHandler([this](std::string_view m) { messages.emplace_back(m); });
    }
    ~Assertions() { setXMLAssertionHandler(previous_); }
    std::vector<std::string> messages;

private:
    XMLAssertionHandler previous_;
};

fd::Ref<XMLElement> parseXML(std::string_view text)
{
    return testing::parseElement(text);
}

TEST(XMLTree, PlainInitIsInvalidNode)
{
    // Creating an element without a name gives a placeholder of kind Invalid. Its readers answer
    // with nothing, zero or empty text, and its setters and detach are accepted without effect, so
    // callers need no special case.
    fd::Ref<XMLNode> node = XMLElement::init();
    ASSERT_TRUE(std::dynamic_pointer_cast<XMLInvalidNode>(node));
    EXPECT_EQ(node->kind(), XMLNodeKind::Invalid);
    EXPECT_TRUE(node->children().empty());
    EXPECT_EQ(node->XMLString(), "");
    EXPECT_EQ(node->XPath(), "");
    EXPECT_EQ(node->prefix(), "");
    EXPECT_FALSE(node->name());
    EXPECT_FALSE(node->stringValue());
    EXPECT_FALSE(node->parent());
    EXPECT_EQ(node->childCount(), 0u);
    EXPECT_EQ(node->index(), 0u);
    EXPECT_FALSE(node->childAtIndex(0));
    // A search on the placeholder succeeds with an empty result; it does not report an error.
    auto found = node->nodesForXPath("//a");
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty());
    node->setStringValue("x");
    node->setStringValue("&amp;", XMLEntities::Resolve);
    node->setObjectValue(fd::Value("x"));
    node->detach();
    EXPECT_EQ(node->XMLString(), "");
    EXPECT_TRUE(node->objectValue().isNil());
    EXPECT_FALSE(node->canonicalXMLStringPreservingComments(true));
    // Here too the answer is an empty success, while a real element answers an XQuery with an
    // error.
    auto objects = node->objectsForXQuery("//a", fd::Value::dictionary({{"k", fd::Value("v")}}));
    ASSERT_TRUE(objects.ok());
    EXPECT_TRUE(objects->empty());
}

TEST(XMLTree, EmptyElementWithAndWithoutCompactOption)
{
    auto e = XMLNode::elementWithName("a");
    EXPECT_EQ(e->XMLString(), "<a></a>");
    EXPECT_EQ(e->XMLStringWithOptions(kXMLNodeCompactEmptyElement), "<a/>");
    EXPECT_EQ(e->compactXMLString(), "<a/>");
}

// A stanza written compact: text stays UTF-8, markup in text and attributes
// is escaped, namespaces and prefixes are written, a nested empty element is
// one tag; with no empty element it reads as the full form does.
TEST(XMLTree, CompactFormOfBuiltAndParsedElements)
{
    auto message = XMLElement::elementWithNameXmlns("message", "jabber:client");
    message->addAttributeWithNameStringValue("to", "bob@localhost/b");
    message->addAttributeWithNameStringValue("note", "a<b & \"c\"");
    // The carriage return has to be written as a character reference. An XML parser turns a raw
    // one into a line feed, so the text would not read back the same.
    message->addChild(XMLNode::elementWithNameStringValue("body", "明天上午九点 <ok> & \r done"));
    auto receipt = XMLElement::elementWithNameXmlns("request", "urn:xmpp:receipts");
    message->addChild(receipt);

    auto spaced = XMLNode::elementWithName("x:item");
    spaced->addNamespace(XMLNode::namespaceWithName("x", "urn:x"));
    spaced->addChild(XMLNode::elementWithNameStringValue("x:v", "1"));

    // hasEmpty marks an element with an empty one inside, where the full and the compact form
    // differ. For the others, XMLString must give the compact text as well.
    struct Case {
        fd::Ref<XMLElement> element;
        std::string compact;
        bool hasEmpty;
    };
    const Case cases[] = {
        {message,
         "<message xmlns=\"jabber:client\" to=\"bob@localhost/b\" note=\"a&lt;b &amp; &quot;c&quot;\">"
         "<body>明天上午九点 &lt;ok&gt; &amp; &#13; done</body><request xmlns=\"urn:xmpp:receipts\"/></message>",
         true},
        {spaced, "<x:item xmlns:x=\"urn:x\"><x:v>1</x:v></x:item>", false},
        {testing::parseElement("<iq type='get' id='r1'><query xmlns='jabber:iq:roster'>é</query></iq>"),
         "<iq type=\"get\" id=\"r1\"><query xmlns=\"jabber:iq:roster\">é</query></iq>", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.element);
        EXPECT_EQ(c.element->compactXMLString(), c.compact);
        EXPECT_EQ(c.element->XMLStringWithOptions(kXMLNodeCompactEmptyElement), c.compact);
        if (!c.hasEmpty) {
            EXPECT_EQ(c.element->XMLString(), c.compact);
        }
        // Twice in a row, as each stanza is written: the same text.
        EXPECT_EQ(c.element->compactXMLString(), c.compact);
    }
}

// Namespace names and attribute values are written as attribute values must
// be: markup, quotes and white space escaped, what the parser kept as a
// reference kept so, whether read or built. The compact text reads back to
// the same text.
TEST(XMLTree, NamespaceNamesAndAttributeValuesReadBack)
{
    auto built = XMLNode::elementWithName("a");
    // References in the given name are resolved first, then the result is escaped. A bare &, &amp;
    // and &#38; each end up as &#38;, while the unknown &bad; stays as text and is written
    // &#38;bad;.
    built->addNamespace(XMLNode::namespaceWithName("", "x<y&z\"q'\n&amp;&#38;&bad;"));
    // Valid number references become their characters, é and 中. Zero is not an XML character, so
    // &#0; is kept as plain text with its ampersand escaped.
    built->addNamespace(XMLNode::namespaceWithName("p", "urn:p\t&#233;&#x4E2D;&#0;"));
    auto set = XMLNode::namespaceWithName("q", "urn:q");
    // The setter takes its text literally, so &lt; is written &#38;lt;. A name given at creation
    // has its references resolved instead.
    set->setStringValue("1 & 2\n<3> &lt;");
    built->addNamespace(set);
    // Attribute values and namespace names differ in writing: an attribute has &amp; and &gt;, a
    // namespace name has &#38; and a plain >. Both write line feed, tab and carriage return as
    // references, since a parser would turn raw ones into blanks.
    built->addAttributeWithNameStringValue("v", "<&\"'\n\t\r>");
    auto uri = XMLNode::elementWithNameURI("e", "a&b<c");
    struct Case {
        fd::Ref<XMLElement> element;
        std::string compact;
    };
    const Case cases[] = {
        {parseXML("<message to='b@localhost'><request xmlns='&amp; &lt;hts'/><body>x</body></message>"),
         "<message to=\"b@localhost\"><request xmlns=\"&#38; &lt;hts\"/><body>x</body></message>"},
        {parseXML("<a xmlns='&lt;&gt;&quot;' xmlns:p='&#10;&#9;&#13;&apos;'/>"),
         "<a xmlns=\"&lt;>&quot;\" xmlns:p=\"&#10;&#9;&#13;'\"/>"},
        {parseXML("<a xmlns:p=\"it's\" b='&lt;&amp;&quot;&#10;&#9;&#13;'/>"),
         "<a xmlns:p=\"it's\" b=\"&lt;&amp;&quot;&#10;&#9;&#13;\"/>"},
        {built, "<a xmlns=\"x&lt;y&#38;z&quot;q'&#10;&#38;&#38;&#38;bad;\" xmlns:p=\"urn:p&#9;é中&#38;#0;\" "
                "xmlns:q=\"1 &#38; 2&#10;&lt;3> &#38;lt;\" v=\"&lt;&amp;&quot;'&#10;&#9;&#13;&gt;\"/>"},
        {uri, "<e xmlns=\"a&#38;b&lt;c\"/>"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.element);
        const std::string compact = c.element->compactXMLString();
        EXPECT_EQ(compact, c.compact);
        // A copy keeps the names as they are written.
        EXPECT_EQ(std::dynamic_pointer_cast<XMLElement>(c.element->copy())->compactXMLString(), compact);
        // The text is parsed and written once more. Escaping something twice, or leaving something
        // unescaped, would change the second text or stop the parse.
        auto again = XMLElement::initWithXMLString(compact);
        if (!again.ok()) {
            // Notes the failure and goes on, so one case that does not parse does not hide the
            // results of the others.
            ADD_FAILURE() << "does not read back: " << compact;
            continue;
        }
        EXPECT_EQ((*again)->compactXMLString(), compact);
    }
}

TEST(XMLTree, KindsOfCreatedNodes)
{
    struct Case {
        fd::Ref<XMLNode> node;
        XMLNodeKind kind;
        const char* xml;
    };
    // Escaping depends on the kind of node: < and & in text, the double quote in an attribute. An
    // empty namespace prefix makes the default declaration, and text keeps the blanks around it.
    Case cases[] = {
        {XMLNode::elementWithNameStringValue("b", "x<y&z"), XMLNodeKind::Element, "<b>x&lt;y&amp;z</b>"},
        {XMLNode::attributeWithName("k", "v\"1"), XMLNodeKind::Attribute, "k=\"v&quot;1\""},
        {XMLNode::namespaceWithName("p", "urn:p"), XMLNodeKind::Namespace, "xmlns:p=\"urn:p\""},
        {XMLNode::namespaceWithName("", "urn:d"), XMLNodeKind::Namespace, "xmlns=\"urn:d\""},
        {XMLNode::processingInstructionWithName("pi", "data"), XMLNodeKind::ProcessingInstruction, "<?pi data?>"},
        {XMLNode::commentWithStringValue("note"), XMLNodeKind::Comment, "<!--note-->"},
        {XMLNode::textWithStringValue(" a&b "), XMLNodeKind::Text, " a&amp;b "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.node);
        EXPECT_EQ(c.node->kind(), c.kind);
        EXPECT_EQ(c.node->XMLString(), c.xml);
    }
}

TEST(XMLTree, StringValueEscapesAndReplacesChildren)
{
    auto e = parseXML("<a>one<b>two</b></a>");
    EXPECT_EQ(e->stringValue(), "onetwo");
    // Held across the next call, to see what becomes of a wrapper when its node is freed.
    auto b = std::dynamic_pointer_cast<XMLElement>(e->childAtIndex(1));
    // The new text replaces the whole content, so the old text and b both go and one text child is
    // left.
    e->setStringValue("1 < 2 & 中文");
    EXPECT_EQ(e->childCount(), 1u);
    EXPECT_EQ(e->stringValue(), "1 < 2 & 中文");
    EXPECT_EQ(e->XMLString(), "<a>1 &lt; 2 &amp; 中文</a>");
    // The wrapper of the freed child is inert.
    EXPECT_EQ(b->kind(), XMLNodeKind::Invalid);
    EXPECT_FALSE(b->name());
    EXPECT_EQ(b->XMLString(), "");
}

TEST(XMLTree, TextNodeStringValueIsNotEscapedTwice)
{
    auto t = XMLNode::textWithStringValue("x");
    // The text is stored as given and escaped when written, so reading it back gives the same
    // characters.
    t->setStringValue("a&b<c");
    EXPECT_EQ(t->stringValue(), "a&b<c");
    EXPECT_EQ(t->XMLString(), "a&amp;b&lt;c");
    auto c = XMLNode::commentWithStringValue("x");
    // A comment has no references, so its ampersand is written plain.
    c->setStringValue("n&m");
    EXPECT_EQ(c->XMLString(), "<!--n&m-->");
}

TEST(XMLTree, SetStringValueResolvingEntities)
{
    struct Case {
        const char* value;
        const char* text;
    };
    // Named and number references are decoded in one pass, so &amp;lt; gives the text &lt; and not
    // a bracket. Zero, the surrogate D800, anything above 10FFFF, unknown names and incomplete
    // references stay as they were written.
    const Case cases[] = {
        {"a &amp; b &lt;c&gt; &quot;&apos;", "a & b <c> \"'"},
        {"&#60;&#x4E2D;&#x1F600;", "<\u4E2D\U0001F600"},
        {"&#0; &#xD800; &#x110000; &#; &#x; &#12a;", "&#0; &#xD800; &#x110000; &#; &#x; &#12a;"},
        {"&unknown; & alone &amp", "&unknown; & alone &amp"},
        {"&amp;lt;", "&lt;"},
    };
    for (const Case& c : cases) {
        auto e = XMLNode::elementWithName("a");
        e->setStringValue(c.value, XMLEntities::Resolve);
        EXPECT_EQ(e->stringValue(), c.text) << c.value;
        // Reading back shows that the ampersands left in the text were escaped on output; an
        // unknown reference written raw would not parse to the same text.
        auto parsed = XMLElement::initWithXMLString(e->XMLString());
        ASSERT_TRUE(parsed.ok()) << e->XMLString();
        EXPECT_EQ((*parsed)->stringValue(), c.text) << c.value;
        // The same value set as plain text must come back undecoded, on an element that already
        // holds the decoded form.
        e->setStringValue(c.value, XMLEntities::AsText);
        EXPECT_EQ(e->stringValue(), c.value);
    }

    // Text, attribute and namespace nodes take the decoded text as well.
    auto t = XMLNode::textWithStringValue("x");
    t->setStringValue("1 &lt; 2", XMLEntities::Resolve);
    EXPECT_EQ(t->stringValue(), "1 < 2");
    auto attr = XMLNode::attributeWithName("n", "old");
    attr->setStringValue("&quot;q&quot;", XMLEntities::Resolve);
    EXPECT_EQ(attr->stringValue(), "\"q\"");
    auto ns = XMLNode::namespaceWithName("p", "urn:old");
    // &#x3A; is the colon, so the stored name is urn:a:b.
    ns->setStringValue("urn:a&#x3A;b", XMLEntities::Resolve);
    EXPECT_EQ(ns->stringValue(), "urn:a:b");

    // A document's own internal entities are decoded, one level; external ones never.
    auto doc = XMLDocument::initWithXMLString(
        "<!DOCTYPE r [<!ENTITY i 'inner &amp;'><!ENTITY e SYSTEM 'file:///etc/hostname'>]><r/>", 0);
    ASSERT_TRUE(doc.ok());
    auto root = (*doc)->rootElement();
    // i is replaced by its declared text, whose own &amp; is left alone: that is the one level. e
    // is declared as external, so its reference stays in the text.
    root->setStringValue("&i;|&e;", XMLEntities::Resolve);
    EXPECT_EQ(root->stringValue(), "inner &amp;|&e;");
}

TEST(XMLTree, ElementStringValueIsOneTextChildOfTheText)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view value;
        const char* text;  // read back; nullptr for no child at all
        const char* inner; // serialised between the tags
    };
    // The values are string views with a length, so the zero byte really reaches the setter. The
    // text ends there: "cut\0after" becomes "cut", and a lone zero byte leaves no child.
    const Case cases[] = {
        {""sv, nullptr, ""},
        {"plain"sv, "plain", "plain"},
        {"1 < 2 & 3 > 0"sv, "1 < 2 & 3 > 0", "1 &lt; 2 &amp; 3 &gt; 0"},
        {"\"q\" 'a'"sv, "\"q\" 'a'", "\"q\" 'a'"},
        {"&amp; &#60; &x;"sv, "&amp; &#60; &x;", "&amp;amp; &amp;#60; &amp;x;"},
        {"cr\r\nlf\ttab"sv, "cr\r\nlf\ttab", "cr&#13;\nlf\ttab"},
        {"明天上午九点 😀"sv, "明天上午九点 😀", "明天上午九点 😀"},
        {"cut\0after"sv, "cut", "cut"},
        {"\0"sv, nullptr, ""},
    };
    // A lone element, one with children to replace, one in a document without
    // declarations and one in a document that declares entities.
    auto plainDoc = XMLDocument::initWithXMLString("<r><old/>x</r>", 0);
    auto dtdDoc = XMLDocument::initWithXMLString("<!DOCTYPE r [<!ENTITY i 'inner'>]><r>old</r>", 0);
    ASSERT_TRUE(plainDoc.ok());
    ASSERT_TRUE(dtdDoc.ok());
    const fd::Ref<XMLElement> elements[] = {XMLNode::elementWithName("r"), parseXML("<r>a<b/>c</r>"),
                                            (*plainDoc)->rootElement(), (*dtdDoc)->rootElement()};
    for (const fd::Ref<XMLElement>& e : elements)
        for (const Case& c : cases) {
            // The elements are reused from case to case, so each value also has to clear what the
            // one before it left.
            e->setStringValue(c.value);
            SCOPED_TRACE(std::string(c.value) + " in " + e->XMLString());
            // Empty text means no child at all, not an empty text node.
            ASSERT_EQ(e->childCount(), c.text ? 1u : 0u);
            EXPECT_EQ(e->stringValue(), c.text ? c.text : "");
            EXPECT_EQ(e->XMLString(), c.text ? "<r>" + std::string(c.inner) + "</r>" : "<r></r>");
            if (!c.text)
                continue;
            auto child = e->childAtIndex(0);
            EXPECT_EQ(child->kind(), XMLNodeKind::Text);
            EXPECT_EQ(child->parent()->genericPtr(), e->genericPtr());
            auto doc = e->rootDocument();
            auto childDoc = child->rootDocument();
            // The text child must belong to the same document as its element. For an element
            // without a document, both sides are null.
            EXPECT_EQ(childDoc ? childDoc->genericPtr() : nullptr, doc ? doc->genericPtr() : nullptr);
            // The carriage return in "cr\r\nlf" survives this round because it was written as
            // &#13;.
            auto parsed = XMLElement::initWithXMLString(e->XMLString());
            ASSERT_TRUE(parsed.ok());
            EXPECT_EQ((*parsed)->stringValue(), c.text);
        }
}

// The stream writes a stanza's compact text straight into its send buffer:
// byte for byte what compactXMLString gives, after what the buffer held.
TEST(XMLTree, CompactTextAppendedToBytesIsTheCompactString)
{
    auto built = XMLNode::elementWithName("message");
    built->addAttributeWithNameStringValue("type", "chat");
    built->addAttributeWithNameStringValue("to", "b@localhost/r");
    built->addChild(XMLNode::elementWithNameStringValue("body", "1 < 2 & \"q\"\r 明天 😀"));
    auto parsed =
        parseXML("<r xmlns='urn:r' xmlns:p='urn:p'><p:b z='&lt;' a='1'><!--n--><c/>x &amp; y</p:b><e></e></r>");
    // This element has a parent but no document, and that is enough to be taken. Its prefix p is
    // declared on the parent, outside the text that is written.
    auto child = std::dynamic_pointer_cast<XMLElement>(parsed->childAtIndex(0));
    auto big = XMLNode::elementWithNameStringValue("big", std::string(5000, 'x'));
    const fd::Ref<XMLNode> lone[] = {built, parsed, child, big, XMLNode::elementWithName("empty")};
    for (const fd::Ref<XMLNode>& node : lone) {
        // The buffer starts with bytes that are not the node's, so clearing or overwriting it
        // would show.
        std::vector<std::uint8_t> bytes = {'<', '/', '>'};
        ASSERT_TRUE(xmlprim::appendCompactLoneElement(node->genericPtr(), bytes));
        std::string expected = "</>" + std::dynamic_pointer_cast<XMLElement>(node)->compactXMLString();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<XMLElement>(built)->compactXMLString(),
              "<message type=\"chat\" to=\"b@localhost/r\"><body>1 &lt; 2 &amp; \"q\"&#13; 明天 😀</body></message>");

    // Not a lone element: nothing appended, the caller takes the string.
    auto doc = XMLDocument::initWithXMLString("<d><x/></d>", 0);
    ASSERT_TRUE(doc.ok());
    // Refused are an element that belongs to a document, the document itself and nodes that are
    // not elements. The caller learns it from the result and finds the buffer as it was.
    const fd::Ref<XMLNode> others[] = {(*doc)->rootElement(), *doc, XMLNode::textWithStringValue("t"),
                                       XMLNode::attributeWithName("a", "v"), XMLNode::commentWithStringValue("c")};
    for (const fd::Ref<XMLNode>& node : others) {
        std::vector<std::uint8_t> bytes = {'k'};
        EXPECT_FALSE(xmlprim::appendCompactLoneElement(node->genericPtr(), bytes)) << node->XMLString();
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{'k'});
    }
    std::vector<std::uint8_t> bytes;
    // A null node gives false as well.
    EXPECT_FALSE(xmlprim::appendCompactLoneElement(nullptr, bytes));
}

TEST(XMLTree, ObjectValueIsTheStringValue)
{
    auto e = parseXML("<a>one<b>two</b></a>");
    EXPECT_EQ(e->objectValue(), fd::Value("onetwo"));
    EXPECT_TRUE(XMLNode::namespaceWithName("p", "urn:p")->objectValue() == fd::Value("urn:p"));

    struct Case {
        fd::Value value;
        const char* text;
    };
    // Numbers and booleans are turned into text, with true as 1, and a node gives its string
    // value. Nil and an array have no text and leave the element empty; its object value is then
    // an empty string, not nil.
    const Case cases[] = {
        {fd::Value("x < y"), "x < y"},
        {fd::Value(42), "42"},
        {fd::Value(true), "1"},
        {fd::Value(XMLNode::elementWithNameStringValue("c", "from node")), "from node"},
        {fd::Value(), ""},
        {fd::Value::array({fd::Value(1)}), ""},
    };
    for (const Case& c : cases) {
        e->setObjectValue(c.value);
        EXPECT_EQ(e->stringValue(), c.text) << c.text;
        EXPECT_EQ(e->objectValue(), fd::Value(c.text));
    }
    auto attr = XMLNode::attributeWithName("n", "1");
    attr->setObjectValue(fd::Value(7));
    EXPECT_EQ(attr->XMLString(), "n=\"7\"");
}

TEST(XMLTree, CanonicalFormWithAndWithoutComments)
{
    auto r = parseXML("<r xmlns='urn:r' xmlns:p='urn:p'><p:b z='2' a='1'><!--note--><c/>x &amp; y</p:b></r>");
    auto b = r->elementForName("p:b");
    ASSERT_TRUE(b);
    // A subtree carries the declarations in scope, attributes sorted, empty
    // elements as start and end tag.
    EXPECT_EQ(b->canonicalXMLStringPreservingComments(false),
              "<p:b xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"1\" z=\"2\"><c></c>x &amp; y</p:b>");
    EXPECT_EQ(b->canonicalXMLStringPreservingComments(true),
              "<p:b xmlns=\"urn:r\" xmlns:p=\"urn:p\" a=\"1\" z=\"2\"><!--note--><c></c>x &amp; y</p:b>");
    // The doc-less tree is left as it was.
    EXPECT_FALSE(b->rootDocument());
    EXPECT_EQ(r->XMLString(),
              "<r xmlns=\"urn:r\" xmlns:p=\"urn:p\"><p:b z=\"2\" a=\"1\"><!--note--><c></c>x &amp; y</p:b></r>");

    auto doc = XMLDocument::initWithXMLString("<?xml version='1.0'?><!--top--><d b='&quot;' a='x'>t</d>", 0);
    ASSERT_TRUE(doc.ok());
    // The canonical form drops the XML declaration, sorts the attributes and puts a line feed
    // after a comment that stands before the root.
    EXPECT_EQ((*doc)->canonicalXMLStringPreservingComments(true), "<!--top-->\n<d a=\"x\" b=\"&quot;\">t</d>");
    EXPECT_EQ((*doc)->canonicalXMLStringPreservingComments(false), "<d a=\"x\" b=\"&quot;\">t</d>");
    EXPECT_EQ((*doc)->rootElement()->canonicalXMLStringPreservingComments(false), "<d a=\"x\" b=\"&quot;\">t</d>");

    // Text has a canonical form of its own, while a lone attribute or namespace gives no string.
    EXPECT_EQ(XMLNode::textWithStringValue("a<b")->canonicalXMLStringPreservingComments(false), "a&lt;b");
    EXPECT_FALSE(XMLNode::attributeWithName("a", "1")->canonicalXMLStringPreservingComments(false));
    EXPECT_FALSE(XMLNode::namespaceWithName("p", "urn:p")->canonicalXMLStringPreservingComments(false));
}

TEST(XMLTree, XQueryIsNotSupported)
{
    auto e = parseXML("<a><b/></a>");
    // Runs once without and once with bound variables. Both must fail with an error, so a caller
    // can tell a query that is not supported from one that found nothing.
    for (auto result : {e->objectsForXQuery("//b"), e->objectsForXQuery("$x", fd::Value::dictionary({{"x", 1}}))}) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain(), kXMLErrorDomain);
        EXPECT_EQ(result.error().code(), kXMLErrorXQueryUnsupported);
        EXPECT_EQ(result.error().localizedDescription(), "XQuery is not supported");
    }
}

TEST(XMLTree, ChildWrapperKeepsTreeAliveWithoutParentWrapper)
{
    fd::Ref<XMLNode> child;
    {
        auto root = parseXML("<r><a x='1'><b>deep</b></a><c/></r>");
        // The wrappers of r and a are gone once this block ends. The child alone has to keep the
        // nodes alive, and parent() still finds the way up to r.
        child = root->childAtIndex(0)->childAtIndex(0);
    }
    EXPECT_EQ(child->XMLString(), "<b>deep</b>");
    auto up = child->parent()->parent();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->name(), "r");
    EXPECT_EQ(up->childCount(), 2u);
}

TEST(XMLTree, DetachedSubtreeIsOwnedByItsWrapper)
{
    auto root = parseXML("<r><a><b>t</b></a><c/></r>");
    fd::Ref<XMLNode> a = root->childAtIndex(0);
    // Obtained through the root, so it keeps only the old tree alive.
    fd::Ref<XMLNode> inner = root->childAtIndex(0)->childAtIndex(0);
    a->detach();
    // No owner means that this wrapper now holds the subtree itself. The rest of the tree stays
    // with root.
    EXPECT_FALSE(a->owner());
    EXPECT_FALSE(a->parent());
    EXPECT_EQ(root->XMLString(), "<r><c></c></r>");
    EXPECT_EQ(a->XMLString(), "<a><b>t</b></a>");
    EXPECT_FALSE(a->rootDocument());
    // The old wrapper inside the subtree dies with the subtree's owner.
    a.reset();
    // inner holds on to the old tree, not to the subtree it now sits in. When a is released the b
    // node is freed, and the wrapper must turn inert instead of pointing at freed memory.
    EXPECT_EQ(inner->kind(), XMLNodeKind::Invalid);
    EXPECT_EQ(inner->XMLString(), "");
}

TEST(XMLTree, OldWrapperOfRemovedNodeIsInert)
{
    auto root = parseXML("<r><a/><b/><c/></r>");
    auto b = root->childAtIndex(1);
    // A second wrapper for the same node, obtained another way. Removing the node has to reach
    // both.
    auto again = root->elementForName("b");
    root->removeChildAtIndex(1);
    EXPECT_EQ(root->XMLString(), "<r><a></a><c></c></r>");
    for (const fd::Ref<XMLNode>& w : {b, fd::Ref<XMLNode>(again)}) {
        EXPECT_EQ(w->kind(), XMLNodeKind::Invalid);
        EXPECT_FALSE(w->parent());
        w->setStringValue("ignored");
        w->detach();
        EXPECT_EQ(w->XMLString(), "");
    }
    // Adding an inert node changes nothing.
    root->addChild(b);
    EXPECT_EQ(root->childCount(), 2u);
}

TEST(XMLTree, AddChildRules)
{
    Assertions assertions;
    auto root = XMLNode::elementWithName("r");
    auto c = parseXML("<x><y/></x>");
    auto y = c->childAtIndex(0);
    // y still sits below x. Taking it as it is would put one node in two trees, so the add is
    // refused until the caller detaches or copies it.
    root->addChild(y);
    root->addChild(XMLNode::attributeWithName("k", "v"));
    root->addChild(XMLNode::namespaceWithName("p", "urn:p"));
    ASSERT_EQ(assertions.messages.size(), 3u);
    EXPECT_EQ(assertions.messages[0], "Cannot add a child that has a parent; detach or copy first");
    EXPECT_EQ(assertions.messages[1],
              "Elements can only have text, elements, processing instructions, and comments as children");
    EXPECT_EQ(assertions.messages[2],
              "Elements can only have text, elements, processing instructions, and comments as children");
    EXPECT_EQ(root->XMLString(), "<r></r>");

    auto child = XMLNode::elementWithName("k");
    root->addChild(child);
    // After a successful add, the child's wrapper names the wrapper of its new parent as owner.
    EXPECT_EQ(child->owner(), root);
    // An element never goes below itself.
    child->addChild(root);
    // root has no parent, so the check for a parent alone would let this through. The loop would
    // leave a walk down the tree without an end, which is why it is refused with a message of its
    // own.
    EXPECT_EQ(assertions.messages.size(), 4u);
    EXPECT_EQ(root->XMLString(), "<r><k></k></r>");
}

TEST(XMLTree, InsertAndRemoveByContentIndex)
{
    Assertions assertions;
    auto e = parseXML("<r><a/><b/></r>");
    e->insertChild(XMLNode::elementWithName("x"), 1);
    // An index equal to the number of children appends. With x in place there are three, so z goes
    // to position 3.
    e->insertChild(XMLNode::elementWithName("z"), 3);
    EXPECT_EQ(e->XMLString(), "<r><a></a><x></x><b></b><z></z></r>");
    e->insertChild(XMLNode::elementWithName("q"), 9);
    ASSERT_EQ(assertions.messages.size(), 1u);
    // Four children offer five places for an insert, 0 to 4, so the bound in the message is 5.
    EXPECT_EQ(assertions.messages[0], "index (9) beyond bounds (5)");
    // An index past the end removes nothing. The removal at 0 then takes a.
    e->removeChildAtIndex(7);
    e->removeChildAtIndex(0);
    EXPECT_EQ(e->XMLString(), "<r><x></x><b></b><z></z></r>");
    EXPECT_FALSE(e->childAtIndex(5));
    // When reading, the bound is the number of children, now 3, and the result is null.
    EXPECT_EQ(assertions.messages.back(), "index (5) beyond bounds (3)");
    EXPECT_FALSE(XMLNode::elementWithName("empty")->childAtIndex(0));
}

TEST(XMLTree, TextMergedIntoNeighbourLeavesInertWrapper)
{
    auto e = XMLNode::elementWithName("p");
    auto first = XMLNode::textWithStringValue("ab");
    auto second = XMLNode::textWithStringValue("cd");
    e->addChild(first);
    // The two neighbouring texts are merged into one node, as libxml2 does. The first node takes
    // in "cd" and lives on, while the node of second is freed and its wrapper turns inert.
    e->addChild(second);
    EXPECT_EQ(e->XMLString(), "<p>abcd</p>");
    EXPECT_EQ(first->kind(), XMLNodeKind::Text);
    EXPECT_EQ(second->kind(), XMLNodeKind::Invalid);
    auto before = XMLNode::textWithStringValue("_");
    // Merging also happens towards the text that follows. The inserted text is joined to the front
    // of the existing one, and here too it is the wrapper of the newcomer that becomes inert.
    e->insertChild(before, 0);
    EXPECT_EQ(e->stringValue(), "_abcd");
    EXPECT_EQ(before->kind(), XMLNodeKind::Invalid);
}

TEST(XMLTree, SetChildrenReplacesAll)
{
    auto e = parseXML("<r><!--c-->t<a/></r>");
    EXPECT_EQ(e->childCount(), 3u);
    // The comment, the text and the element all give way to the new list.
    e->setChildren({XMLNode::elementWithName("x"), XMLNode::textWithStringValue("y")});
    EXPECT_EQ(e->XMLString(), "<r><x></x>y</r>");
}

TEST(XMLTree, AttributesAddReplaceRemove)
{
    Assertions assertions;
    auto e = XMLNode::elementWithName("e");
    e->addAttribute(XMLNode::attributeWithName("a", "1"));
    e->addAttribute(XMLNode::attributeWithName("b", "2"));
    // An attribute with a name already in use replaces the old one and goes to the end, so b is
    // written first.
    e->addAttribute(XMLNode::attributeWithName("a", "3"));
    EXPECT_EQ(e->XMLString(), "<e b=\"2\" a=\"3\"></e>");
    ASSERT_EQ(e->attributes().size(), 2u);
    auto b = e->attributeForName("b");
    // b already belongs to e, so adding it again is refused, as is a node that is not an
    // attribute. The element keeps its two attributes.
    e->addAttribute(b);
    e->addAttribute(XMLNode::elementWithName("x"));
    EXPECT_EQ(assertions.messages,
              (std::vector<std::string>{"Cannot add an attribute with a parent; detach or copy first", "Not an attribute"}));
    e->removeAttributeForName("b");
    // The wrapper of a removed attribute turns inert, like that of a removed child.
    EXPECT_EQ(b->kind(), XMLNodeKind::Invalid);
    EXPECT_EQ(e->XMLString(), "<e a=\"3\"></e>");
    // Replaces the whole set: a goes although the new list does not mention it.
    e->setAttributes({XMLNode::attributeWithName("z", "9")});
    EXPECT_EQ(e->XMLString(), "<e z=\"9\"></e>");
}

TEST(XMLTree, AttributeForNameWithPrefix)
{
    auto e = parseXML("<e xmlns:p='urn:p' p:x='1' y='2'/>");
    ASSERT_TRUE(e->attributeForName("p:x"));
    EXPECT_EQ(e->attributeForName("p:x")->stringValue(), "1");
    EXPECT_EQ(e->attributeForName("p:x")->name(), "p:x");
    EXPECT_EQ(e->attributeForName("p:x")->URI(), "urn:p");
    // x is present with a prefix alone, so the bare name does not find it.
    EXPECT_FALSE(e->attributeForName("x"));
    EXPECT_EQ(e->attributeForName("y")->stringValue(), "2");
}

TEST(XMLTree, AttributeSetStringValue)
{
    auto a = XMLNode::attributeWithName("k", "old");
    a->setStringValue("a<b");
    EXPECT_EQ(a->stringValue(), "a<b");
    EXPECT_EQ(a->XMLString(), "k=\"a&lt;b\"");
}

TEST(XMLTree, DetachedAttributeKeepsItsNamespace)
{
    fd::Ref<XMLAttributeNode> a;
    {
        auto e = parseXML("<e xmlns:p='urn:p' p:x='1'/>");
        a = e->attributeForName("p:x");
        // The declaration of p belongs to e and stays there. The attribute must carry its
        // namespace along, because e is freed at the end of this block while the attribute is
        // still asked for its URI.
        a->detach();
        EXPECT_EQ(e->XMLString(), "<e xmlns:p=\"urn:p\"></e>");
    }
    EXPECT_FALSE(a->parent());
    EXPECT_EQ(a->name(), "p:x");
    EXPECT_EQ(a->URI(), "urn:p");
    auto target = XMLNode::elementWithName("t");
    target->addAttribute(a);
    // The target has no declaration for p, yet the attribute is still found by its prefixed name.
    EXPECT_EQ(target->attributeForName("p:x")->stringValue(), "1");
}

TEST(XMLTree, AttributeURIOwnedDeclarationOutlivesWrapper)
{
    auto e = XMLNode::elementWithName("e");
    {
        // This wrapper ends with the block, while the attribute stays in the element. The
        // namespace data must not be freed with the wrapper, or the URI lookup that follows would
        // read freed memory.
        auto a = XMLNode::attributeWithName("k", "urn:own", "v");
        EXPECT_EQ(a->URI(), "urn:own");
        e->addAttribute(a);
    }
    // The attribute still answers its namespace after its wrapper went.
    EXPECT_EQ(e->attributeForName("k")->URI(), "urn:own");
    // The namespace was given without a prefix, so the written text shows neither a prefix nor a
    // declaration.
    EXPECT_EQ(e->XMLString(), "<e k=\"v\"></e>");
}

TEST(XMLTree, NamespacesAddRemoveAndLookup)
{
    Assertions assertions;
    auto root = parseXML("<r xmlns='urn:d' xmlns:p='urn:p'><c><p:g/></c></r>");
    auto c = root->elementForName("c");
    ASSERT_TRUE(c);
    // The binding of c sits on its parent.
    EXPECT_EQ(c->namespaceForPrefix("")->stringValue(), "urn:d");
    // c declares nothing itself. It has the default namespace through its own binding, but p is
    // not its binding and is not found this way. resolveNamespaceForName does look further up,
    // which is how p:g gets urn:p.
    EXPECT_FALSE(c->namespaceForPrefix("p"));
    EXPECT_EQ(root->namespaceForPrefix("p")->stringValue(), "urn:p");
    EXPECT_EQ(c->resolveNamespaceForName("p:g")->stringValue(), "urn:p");
    EXPECT_EQ(c->resolveNamespaceForName("")->stringValue(), "urn:d");
    // A plain name has no prefix to resolve and gives nothing, while the empty name gives the
    // default namespace.
    EXPECT_FALSE(c->resolveNamespaceForName("plain"));
    EXPECT_EQ(c->resolvePrefixForNamespaceURI("urn:p"), "p");
    // The default namespace has no prefix, so there is none to report.
    EXPECT_FALSE(c->resolvePrefixForNamespaceURI("urn:d"));
    ASSERT_EQ(root->namespaces().size(), 2u);
    EXPECT_EQ(root->namespaces()[1]->index(), 1u);
    EXPECT_TRUE(root->namespaces()[0]->parent()->isEqual(*root));
    EXPECT_EQ(root->namespaces()[0]->level(), 1u);

    auto ns = root->namespaces()[1];
    // The declaration still belongs to root, so it is refused here. A node of another kind gets a
    // different message.
    c->addNamespace(ns);
    EXPECT_EQ(assertions.messages.back(), "Cannot add a namespace with a parent; detach or copy first");
    c->addNamespace(XMLNode::attributeWithName("a", "b"));
    EXPECT_EQ(assertions.messages.back(), "Not a namespace");

    // Removing the declaration moves it down to the elements that use it.
    root->removeNamespaceForPrefix("p");
    // The wrapper does not follow the declaration to its new place at p:g; it turns inert.
    EXPECT_EQ(ns->kind(), XMLNodeKind::Invalid);
    EXPECT_EQ(root->XMLString(), "<r xmlns=\"urn:d\"><c><p:g xmlns:p=\"urn:p\"></p:g></c></r>");

    c->addNamespace(XMLNode::namespaceWithName("", "urn:c"));
    EXPECT_EQ(c->xmlns(), "urn:c");
    // Replaces the declarations of c, so the default one added just before goes as well.
    c->setNamespaces({XMLNode::namespaceWithName("q", "urn:q")});
    EXPECT_FALSE(c->xmlns());
    EXPECT_EQ(c->namespaceStringValueForPrefix("q"), "urn:q");
}

TEST(XMLTree, NamespaceDetachMovesBindings)
{
    auto root = parseXML("<r xmlns:p='urn:p'><p:a p:k='1'><p:b/></p:a></r>");
    auto ns = root->namespaceForPrefix("p");
    // Unlike a removed declaration, a detached one stays usable through its wrapper. The tree
    // still needs p, so p:a gets its own declaration, which also covers its attribute k and the
    // child p:b.
    ns->detach();
    EXPECT_FALSE(ns->parent());
    EXPECT_EQ(ns->XMLString(), "xmlns:p=\"urn:p\"");
    EXPECT_EQ(root->XMLString(), "<r><p:a xmlns:p=\"urn:p\" p:k=\"1\"><p:b></p:b></p:a></r>");
}

TEST(XMLTree, SetURIOfElement)
{
    auto e = XMLNode::elementWithNameURI("e", "urn:one");
    EXPECT_EQ(e->URI(), "urn:one");
    EXPECT_EQ(e->XMLString(), "<e xmlns=\"urn:one\"></e>");
    // The new name replaces the old declaration, so one is written, not two. Passing no value
    // takes away both the binding and the declaration.
    e->setURI("urn:two");
    EXPECT_EQ(e->XMLString(), "<e xmlns=\"urn:two\"></e>");
    e->setURI(std::nullopt);
    EXPECT_FALSE(e->URI());
    EXPECT_EQ(e->XMLString(), "<e></e>");
}

TEST(XMLTree, NamesLocalNamesAndPrefixes)
{
    auto e = parseXML("<p:a xmlns:p='urn:p'/>");
    EXPECT_EQ(e->name(), "p:a");
    EXPECT_EQ(e->localName(), "a");
    EXPECT_EQ(e->prefix(), "p");
    // The split is at the first colon, so the local name of x:y:z is y:z.
    EXPECT_EQ(XMLNode::localNameForName("x:y:z"), "y:z");
    EXPECT_EQ(XMLNode::prefixForName("x:y"), "x");
    EXPECT_FALSE(XMLNode::localNameForName(std::nullopt));
    EXPECT_EQ(XMLNode::prefixForName(std::nullopt), "");
    // A colon at the very start does not make an empty prefix; the name is taken whole.
    EXPECT_EQ(XMLNode::getHasPrefixLocalNameForName(":a"), (std::pair<bool, std::string>{false, ":a"}));
    EXPECT_EQ(XMLNode::getHasPrefixLocalNameForName("b:a"), (std::pair<bool, std::string>{true, "a"}));
    // Changes the local part alone. The binding to p stays, so the full name becomes p:q.
    e->setName("q");
    EXPECT_EQ(e->name(), "p:q");
}

TEST(XMLTree, LookupByNameAndNamespace)
{
    auto e = parseXML("<r xmlns:p='urn:p'><x xmlns='urn:d'/><p:y/><y/><x/></r>");
    EXPECT_EQ(e->elementsForName("x").size(), 2u);
    EXPECT_EQ(e->elementsForName("p:y").size(), 1u);
    // Stored names are local names: both y and p:y match.
    EXPECT_EQ(e->elementsForName("y").size(), 2u);
    // A missing name matches nothing; it does not stand for any name.
    EXPECT_TRUE(e->elementsForName(std::nullopt).empty());
    // With a namespace given, the plain y no longer matches and one element is left.
    EXPECT_EQ(e->elementsForLocalName("y", "urn:p").size(), 1u);
    EXPECT_EQ(e->elementsForLocalName("x", "urn:d").size(), 1u);
    EXPECT_TRUE(e->elementsForLocalName(std::nullopt, "urn:d").empty());
    EXPECT_EQ(e->elementForNameXmlns("x", "urn:d")->XMLString(), "<x xmlns=\"urn:d\"></x>");
}

TEST(XMLTree, SiblingsIndexLevelAndDocumentOrder)
{
    auto doc = XMLDocument::initWithXMLString("<r><a><b/></a><c/></r>", 0);
    ASSERT_TRUE(doc.ok());
    auto r = (*doc)->rootElement();
    auto a = r->childAtIndex(0);
    auto b = a->childAtIndex(0);
    auto c = r->childAtIndex(1);
    EXPECT_EQ(c->index(), 1u);
    // The level counts the nodes above, the document included: a, r and the document make 3.
    EXPECT_EQ(b->level(), 3u);
    EXPECT_TRUE(a->nextSibling()->isEqual(*c));
    EXPECT_TRUE(c->previousSibling()->isEqual(*a));
    // Walks in document order, r, a, b, c: first into the children, then to the next sibling. From
    // b the walk has to climb to a to reach c, and after c it ends.
    EXPECT_TRUE(a->nextNode()->isEqual(*b));
    EXPECT_TRUE(b->nextNode()->isEqual(*c));
    EXPECT_FALSE(c->nextNode());
    EXPECT_TRUE(c->previousNode()->isEqual(*b));
    EXPECT_TRUE(a->previousNode()->isEqual(*r));
    // The way back ends at the root element; the document is not returned.
    EXPECT_FALSE(r->previousNode());
    EXPECT_TRUE(b->rootDocument()->isEqual(**doc));
    EXPECT_EQ((*doc)->childCount(), 1u);
}

TEST(XMLTree, EqualityIsClassAndPrimitive)
{
    auto r = parseXML("<r><a/></r>");
    auto one = r->childAtIndex(0);
    auto two = r->elementForName("a");
    EXPECT_TRUE(one->isEqual(*two));
    // Equal nodes must have equal hashes, or hashed containers would treat two wrappers of one
    // node as different.
    EXPECT_EQ(one->hash(), two->hash());
    // Wraps the same primitive as a plain XMLNode. The class differs, so the two are not equal
    // although they stand for one node.
    auto plain = XMLNode::nodeWithPrimitive(static_cast<_xmlNode*>(one->genericPtr()), r);
    EXPECT_FALSE(plain->isEqual(*one));
}

TEST(XMLTree, PathText)
{
    auto doc = XMLDocument::initWithXMLString("<list><item/><other/><item/><item id='1'/></list>", 0);
    ASSERT_TRUE(doc.ok());
    auto list = (*doc)->rootElement();
    // The number counts siblings of the same name from 1. The child at index 3 is the third item,
    // since other is not counted.
    EXPECT_EQ(list->childAtIndex(3)->XPath(), "/list[1]/item[3]");
    EXPECT_EQ(list->elementsForName("item")[2]->attributeForName("id")->XPath(), "/list[1]/item[3]/@id");
    auto lone = parseXML("<x id='7'/>");
    // Without a document the path has no leading slash and no position numbers.
    EXPECT_EQ(lone->XPath(), "x");
    EXPECT_EQ(lone->attributeForName("id")->XPath(), "x/@id");
    EXPECT_EQ(XMLNode::attributeWithName("k", "v")->XPath(), "@k");
}

TEST(XMLTree, XPathOnElementWithoutDocument)
{
    auto r = parseXML("<r xmlns:p='urn:p'><a><p:b n='1'/></a><c/></r>");
    auto a = r->elementForName("a");
    // The path is relative to a, and the prefix p is declared further up, on r. Both must work
    // although the tree has no document.
    auto found = a->nodesForXPath("p:b/@n");
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]->stringValue(), "1");
    EXPECT_FALSE(a->rootDocument());
    // The tree keeps its shape after the temporary document.
    EXPECT_EQ(r->XMLString(), "<r xmlns:p=\"urn:p\"><a><p:b n=\"1\"></p:b></a><c></c></r>");
    // Absolute paths work from an element as well: //c and /r/a find one node each.
    auto all = r->nodesForXPath("//c | /r/a");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u);
    // A path that cannot be compiled gives an error, not an empty list.
    auto bad = r->nodesForXPath("//[");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain(), kXMLErrorDomain);
    EXPECT_NE(bad.error().code(), 0);
}

TEST(XMLTree, LastErrorIsPerThread)
{
    // Starts with a value, so the missing error afterwards can only come from the assignment in
    // the thread.
    std::optional<fd::Error> other = fd::Error("x", 1);
    // A new thread has had no failure of its own, so it must report none, whatever calls failed
    // earlier on this thread.
    std::thread([&] { other = XMLNode::lastError(); }).join();
    EXPECT_FALSE(other);
    EXPECT_FALSE(XMLDocument::initWithXMLString("<a><b></a>", 0).ok());
    auto error = XMLNode::lastError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kXMLErrorDomain);
    EXPECT_NE(error->code(), 0);
    // The messages of libxml2 end with a line feed, which has to be cut off before a caller sees
    // them.
    EXPECT_FALSE(error->localizedDescription().ends_with("\n"));
}

TEST(XMLTree, DocumentParseFailures)
{
    auto empty = XMLDocument::initWithData({}, 0);
    ASSERT_FALSE(empty.ok());
    // Empty input fails with code 0, so a zero code does not mean success and callers must ask
    // ok().
    EXPECT_EQ(empty.error().code(), 0);
    auto bad = XMLDocument::initWithXMLString("not xml", 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain(), kXMLErrorDomain);
    EXPECT_EQ(bad.error().code(), 1);
    EXPECT_FALSE(XMLElement::initWithXMLString("<a>").ok());
}

TEST(XMLTree, NoExternalEntityOrDTDIsLoaded)
{
    // An element text with a document type is refused; a document keeps its
    // internal subset but never loads the external entity.
    const char* text = "<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/hostname'>]><r>&e;</r>";
    // An element is parsed from text without a document of its own, and a document type in that
    // text makes the parse fail.
    EXPECT_FALSE(XMLElement::initWithXMLString(text).ok());
    auto doc = XMLDocument::initWithXMLString(text, 0);
    ASSERT_TRUE(doc.ok());
    // The reference &e; is left without a value and adds nothing, so the text of r is empty.
    EXPECT_EQ((*doc)->rootElement()->stringValue(), "");
}

TEST(XMLTree, DocumentBlankTextIsDropped)
{
    auto doc = XMLDocument::initWithXMLString("<r>\n  <a/>\n  <b>x</b>\n</r>", 0);
    ASSERT_TRUE(doc.ok());
    // The line breaks and blanks between the tags do not count as children, so a and b are the
    // two. The text x inside b is kept.
    EXPECT_EQ((*doc)->rootElement()->childCount(), 2u);
    auto data = (*doc)->XMLData();
    std::string text(data.begin(), data.end());
    // Searches for the element instead of comparing everything, so whatever stands before or after
    // it does not matter.
    EXPECT_NE(text.find("<r><a></a><b>x</b></r>"), std::string::npos);
}

TEST(XMLTree, CopiesAreDeepAndOwning)
{
    auto r = parseXML("<r a='1'><b>t</b></r>");
    auto copy = std::dynamic_pointer_cast<XMLElement>(r->copy());
    ASSERT_TRUE(copy);
    // Changes the source after copying. The copy keeps its old content, so the two share no nodes.
    r->setStringValue("changed");
    EXPECT_EQ(copy->XMLString(), "<r a=\"1\"><b>t</b></r>");
    EXPECT_FALSE(copy->owner());
    auto attrCopy = copy->attributeForName("a")->copy();
    EXPECT_EQ(attrCopy->XMLString(), "a=\"1\"");
    EXPECT_FALSE(attrCopy->parent());
    EXPECT_TRUE(std::dynamic_pointer_cast<XMLNamespaceNode>(XMLNode::namespaceWithName("x", "u")->copy()));
    // The source document is a temporary that is gone after this statement, so the copy has to
    // hold nodes of its own.
    auto docCopy = (*XMLDocument::initWithXMLString("<d/>", 0))->copy();
    EXPECT_EQ(docCopy->kind(), XMLNodeKind::Document);
}

TEST(XMLTree, PrettyPrint)
{
    auto r = parseXML("<r><a><b/></a></r>");
    // Children are indented by two blanks a level, empty elements are written as one tag, and no
    // line feed follows the last tag.
    EXPECT_EQ(r->prettyXMLString(), "<r>\n  <a>\n    <b/>\n  </a>\n</r>");
}

TEST(XMLTree, TrimmingUsesUnicodeWhiteSpace)
{
    // The ideographic space U+3000 and the no-break space U+00A0 count as white space too. The
    // blank between x and y stays, as trimming works at the ends alone.
    EXPECT_EQ(NSStringXML::stringByTrimming("\u3000 \n x y\t\u00a0"), "x y");
    EXPECT_EQ(NSStringXML::stringByTrimming("   "), "");
    // A character of several bytes must come through whole; trimming by single bytes could cut
    // into it.
    EXPECT_EQ(NSStringXML::stringByTrimming("中"), "中");
}

TEST(XMLTree, XmlCharViewsTheUtf8Bytes)
{
    std::string text = "中x";
    const unsigned char* bytes = NSStringXML::xmlChar(text);
    // The same address shows that this is a view and not a copy, so the pointer is good as long as
    // the string lives unchanged.
    EXPECT_EQ(static_cast<const void*>(bytes), static_cast<const void*>(text.data()));
    EXPECT_EQ(bytes[0], 0xE4);
    EXPECT_EQ(bytes[3], 'x');
    // 中 takes three bytes and x is the fourth, so index 4 is the zero byte that ends the string.
    EXPECT_EQ(bytes[4], 0);
}

} // namespace
} // namespace tov
