// The stream parser: events in order, roots and stanzas, chunk boundaries,
// refusals and limits, and the generated 1 MB server stream in many splits.
#include "StreamFixture.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "xmpp/core/XMPPParser.h"
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tov {
namespace {

using Method = XMPPParserDelegate::Method;

// Records every event as a line ("root <xml>", "element <xml>", "end",
// "fail domain code", "parsed").
class Recorder : public XMPPParserDelegate {
public:
    // Answers true for each method but the one in skipped, so one recorder can stand for a
    // delegate that implements everything or everything but one.
    bool respondsTo(Method m) const override { return m != skipped; }
    void xmppParserDidReadRoot(XMPPParser&, const fd::Ref<XMLElement>& root) override
    {
        // The line is added before lock is taken because add() locks mutex_ itself, and a
        // std::mutex can't be locked twice by the same thread.
        add("root " + root->compactXMLString());
        std::lock_guard lock(mutex_);
        root_ = root;
    }
    void xmppParserDidReadElement(XMPPParser&, const fd::Ref<XMLElement>& e) override
    {
        add("element " + e->compactXMLString());
        std::lock_guard lock(mutex_);
        elements_.push_back(e);
    }
    void xmppParserDidEnd(XMPPParser&) override { add("end"); }
    void xmppParserDidFail(XMPPParser&, const fd::Error& error) override
    {
        add("fail " + error.domain() + " " + std::to_string(error.code()));
    }
    void xmppParserDidParseData(XMPPParser&) override { add("parsed"); }

    std::vector<std::string> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Leaves out the events whose line starts with kind. The match is a plain prefix: "root" drops
    // "root <stream:stream .../>", while "e" would drop both "element ..." and "end". It works on
    // the copy that events() returns, so the mutex isn't held during the loop.
    std::vector<std::string> without(std::string_view kind)
    {
        std::vector<std::string> out;
        for (const std::string& e : events())
            if (!e.starts_with(kind))
                out.push_back(e);
        return out;
    }
    std::vector<fd::Ref<XMLElement>> elements()
    {
        std::lock_guard lock(mutex_);
        return elements_;
    }
    fd::Ref<XMLElement> root()
    {
        std::lock_guard lock(mutex_);
        return root_;
    }

    // The default of -1 equals no real method, so nothing is skipped. It is read without the
    // mutex, so a test has to set it before it feeds the first chunk.
    Method skipped = static_cast<Method>(-1);

private:
    void add(std::string e)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    // Guards the three fields below: events are written on the delegate queue while the test
    // thread reads them.
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<fd::Ref<XMLElement>> elements_;
    fd::Ref<XMLElement> root_;
};

// The root is left open so that stanzas can follow in the same or a later chunk. Its default
// namespace, jabber:client, is the one the tests expect to find on each delivered stanza.
constexpr const char* kHeader = "<stream:stream xmlns='jabber:client' "
                                "xmlns:stream='http://etherx.jabber.org/streams' to='example.com' version='1.0'>";

// The order of the members matters: parser is built from recorder and delegateQueue, so both must
// be declared before it. The fixture also holds the strong reference to the recorder, since the
// parser keeps its delegate only weakly.
struct Fixture {
    fd::Ref<Recorder> recorder = fd::make<Recorder>();
    fd::Ref<dispatch::Queue> delegateQueue = dispatch::Queue::serial("delegate");
    fd::Ref<XMPPParser> parser = fd::make<XMPPParser>(recorder, delegateQueue);

    // Feeds the chunks on the parser queue, then waits for every delivery.
    void feed(const std::vector<std::string_view>& chunks)
    {
        // All chunks are parsed inside one block on the parser's own queue, so they go in as one
        // unbroken run. The views often point into temporary strings of the caller; those live
        // until feed() has returned, and so outlast the parsing.
        parser->parserQueue()->sync([&] {
            for (std::string_view c : chunks)
                parser->parseData(c);
        });
        // Parsing is over here, but events may still be queued on the delegate queue. Without the
        // drain a test could read the recorder too early.
        dispatch::drain();
    }
    void feedOne(std::string_view all) { feed(std::vector<std::string_view>{all}); }
};

// Cuts text into pieces of size bytes with a shorter last one: 10 bytes at size 4 give 4, 4 and 2.
// The pieces are views, so text must outlive them. Size must be above zero or the loop never moves
// on, and an empty text gives no pieces.
std::vector<std::string_view> split(std::string_view text, std::size_t size)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size(); i += size)
        out.push_back(text.substr(i, size));
    return out;
}

TEST(XMPPParser, RootSplitOverTwoChunksIsReportedOnceWithAttributesOnly)
{
    Fixture f;
    std::string header = kHeader;
    // Byte 30 falls inside the value of the first declaration, right after "jabber:c", so the
    // first chunk ends in the middle of an attribute and can't yield the root yet.
    f.feed({std::string_view(header).substr(0, 30), std::string_view(header).substr(30), "<a/>"});
    std::vector<std::string> events = f.recorder->events();
    // Three chunks give three "parsed" events, plus one root and one element. The "parsed" at
    // index 0 shows that a chunk which completes nothing is still reported.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "parsed");
    EXPECT_EQ(events[1], "root <stream:stream xmlns=\"jabber:client\" "
                         "xmlns:stream=\"http://etherx.jabber.org/streams\" to=\"example.com\" version=\"1.0\"/>");
    EXPECT_EQ(events[2], "parsed");
    EXPECT_EQ(events[3], "element <a xmlns=\"jabber:client\"/>");
    auto root = f.recorder->root();
    // The root is handed over when its start tag is complete, without the stanzas that follow. Its
    // two declarations, the default one and stream, are counted as namespaces.
    EXPECT_EQ(root->childCount(), 0u);
    EXPECT_EQ(root->attributeStringValueForName("to"), "example.com");
    EXPECT_EQ(root->namespaces().size(), 2u);
}

TEST(XMPPParser, TwoStanzasInOneChunkThenOneParsedEvent)
{
    Fixture f;
    f.feedOne(std::string(kHeader) + "<message id='1'><body>a</body></message><presence/>");
    std::vector<std::string> events = f.recorder->without("root");
    // "parsed" comes once per parseData call and after the elements of that chunk, not once per
    // stanza.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "element <message xmlns=\"jabber:client\" id=\"1\"><body>a</body></message>");
    EXPECT_EQ(events[1], "element <presence xmlns=\"jabber:client\"/>");
    EXPECT_EQ(events[2], "parsed");
}

TEST(XMPPParser, StanzaCarriesTheRootsDefaultNamespace)
{
    Fixture f;
    f.feedOne(std::string(kHeader) + "<message to='a@b' type='chat'><body>x &amp; &#x4E2D;</body>"
                                  "<x xmlns='urn:other'><y/></x></message>");
    auto elements = f.recorder->elements();
    ASSERT_EQ(elements.size(), 1u);
    auto m = elements[0];
    EXPECT_EQ(m->xmlns(), "jabber:client");
    EXPECT_EQ(m->elementForName("body")->stringValue(), "x & 中");
    EXPECT_EQ(m->elementForName("body")->URI(), "jabber:client");
    EXPECT_EQ(m->elementForNameXmlns("x", "urn:other")->elementForName("y")->URI(), "urn:other");
    // The delivered stanza is detached from the stream's root. That is why it has to carry the
    // root's default namespace as a declaration of its own, as the text below shows.
    EXPECT_FALSE(m->parent());
    EXPECT_FALSE(m->owner());
    EXPECT_EQ(m->compactXMLString(), "<message xmlns=\"jabber:client\" to=\"a@b\" type=\"chat\"><body>x &amp; 中</body>"
                                     "<x xmlns=\"urn:other\"><y/></x></message>");
}

TEST(XMPPParser, AttributeReferencesArriveDecoded)
{
    Fixture f;
    f.feedOne(std::string(kHeader) + "<iq id='a&amp;b&#65;&#x4E2D;&lt;' xml:lang='en'/>");
    auto elements = f.recorder->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0]->attributeStringValueForName("id"), "a&bA中<");
    EXPECT_EQ(elements[0]->attributeStringValueForName("xml:lang"), "en");
    // Writing out differs between attributes and text: the character U+4E2D becomes a numeric
    // reference here, while the body text in the previous test keeps it as it is. The reference
    // &#65; isn't restored, it stays a plain A.
    EXPECT_EQ(elements[0]->compactXMLString(), "<iq xmlns=\"jabber:client\" id=\"a&amp;bA&#x4E2D;&lt;\" xml:lang=\"en\"/>");
}

TEST(XMPPParser, ClosingTheRootEndsTheStream)
{
    Fixture f;
    f.feed({kHeader, "<a/>", "</stream:stream>"});
    // The closing tag yields "end" before the "parsed" of its own chunk, so the delegate learns of
    // the end first.
    EXPECT_EQ(f.recorder->without("root"),
              (std::vector<std::string>{"parsed", "element <a xmlns=\"jabber:client\"/>", "parsed", "end", "parsed"}));
}

TEST(XMPPParser, TextUnderTheRootIsDropped)
{
    Fixture f;
    // One hundred blanks arrive as chunks of their own, the way a peer keeps an idle connection
    // open; the last chunk then puts line breaks between two stanzas.
    std::vector<std::string_view> chunks{kHeader};
    for (int i = 0; i < 100; ++i)
        chunks.push_back(" ");
    chunks.push_back("<a/>\n\n<b/>");
    f.feed(chunks);
    auto elements = f.recorder->elements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1]->compactXMLString(), "<b xmlns=\"jabber:client\"/>");
    // Once the "parsed" lines are gone, only the root and the two elements remain, so the blanks
    // caused no event of another kind.
    EXPECT_EQ(f.recorder->without("parsed").size(), 3u);
}

TEST(XMPPParser, BlankTextOfElementOnlyContentIsDroppedWhateverTheChunks)
{
    // Three cases in one text: iq and query hold blanks only between child elements, m mixes
    // blanks with real text, and e holds nothing but blanks. Only the first kind loses its blanks.
    // The blank before <b> stays because " tail " makes the content of m mixed.
    std::string stanza = "<iq>\n  <query xmlns='q'>\n    <item/>\n  </query>\n</iq><m> <b> keep </b> tail </m><e>  </e>";
    std::string expected;
    // The whole text goes first and sets expected; the passes with 1, 2 and 7 bytes are compared
    // with it. The first pass is only compared with itself, so the literal after the loop is what
    // pins the result.
    for (std::size_t size : {stanza.size(), std::size_t(1), std::size_t(2), std::size_t(7)}) {
        Fixture f;
        std::vector<std::string_view> chunks{kHeader};
        for (std::string_view c : split(stanza, size))
            chunks.push_back(c);
        f.feed(chunks);
        std::string joined;
        for (const auto& e : f.recorder->elements())
            joined += e->compactXMLString();
        if (expected.empty())
            expected = joined;
        EXPECT_EQ(joined, expected) << "chunk size " << size;
    }
    EXPECT_EQ(expected, "<iq xmlns=\"jabber:client\"><query xmlns=\"q\"><item/></query></iq>"
                        "<m xmlns=\"jabber:client\"> <b> keep </b> tail </m><e xmlns=\"jabber:client\">  </e>");
}

TEST(XMPPParser, MalformedBytesFailWithLibxmlCodeAndKeepFailing)
{
    Fixture f;
    f.feed({kHeader, "<a></b>", "<c/>"});
    std::vector<std::string> events = f.recorder->without("root");
    // One event per chunk: "parsed" for the header, then a failure for each of the other two. A
    // failed chunk gives no "parsed", and the well-formed <c/> after it is answered with a failure
    // rather than an element.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "parsed");
    EXPECT_EQ(events[1], "fail libxmlErrorDomain 76"); // tag name mismatch
    EXPECT_TRUE(events[2].starts_with("fail libxmlErrorDomain"));
}

TEST(XMPPParser, RefusedConstructs)
{
    struct Case {
        std::string text;
        long code;
    };
    // Each text is refused as a whole: a DOCTYPE ahead of the root with 1004, a comment inside or
    // between stanzas with 1005, a processing instruction with 1006. Code 26 is libxml2's own for
    // an undeclared entity, checked both in text and in an attribute value.
    Case cases[] = {
        {"<!DOCTYPE stream [<!ENTITY x 'y'>]>" + std::string(kHeader), 1004},
        {std::string(kHeader) + "<a><!-- note --></a>", 1005},
        {std::string(kHeader) + "<!-- between -->", 1005},
        {std::string(kHeader) + "<a><?pi data?></a>", 1006},
        {std::string(kHeader) + "<a>&custom;</a>", 26},
        {std::string(kHeader) + "<a b='&custom;'/>", 26},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.feedOne(c.text);
        std::vector<std::string> fails;
        for (const std::string& e : f.recorder->events())
            if (e.starts_with("fail"))
                fails.push_back(e);
        // A refused chunk must report exactly one failure, even if libxml2 has more to say about
        // the same bytes.
        ASSERT_EQ(fails.size(), 1u) << c.text;
        EXPECT_EQ(fails[0], "fail libxmlErrorDomain " + std::to_string(c.code)) << c.text;
        EXPECT_TRUE(f.recorder->elements().empty()) << c.text;
        // Stopped for good.
        f.feedOne("<later/>");
        // The last event is still a failure, so the later chunk brought neither an element nor a
        // "parsed".
        EXPECT_TRUE(f.recorder->events().back().starts_with("fail")) << c.text;
    }
}

// Sets an environment variable for the length of a scope. The tests declare it before the Fixture,
// so that the setting is in place when the parser is built. Only the pointer to the name is kept,
// which suits the string literals passed here.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(XMPPParser, ElementOverTheSizeSettingFails)
{
    ScopedEnv env("TOV_XMPP_PARSER_MAXELEMENTSIZE", "200");
    Fixture f;
    std::string big(300, 'x');
    // The limit applies to the element, not to the chunk. The first part of <m> is 9 + 100 = 109
    // bytes, under 200, and is accepted; the second brings 200 + 11 more, 320 in total, and fails.
    f.feed({kHeader, "<ok>small</ok>", "<m><body>" + big.substr(0, 100), big.substr(100) + "</body></m>"});
    std::vector<std::string> events = f.recorder->without("root");
    // In order: "parsed" for the header, the small element and its "parsed", "parsed" for the
    // first half of <m>, then the failure.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1], "element <ok xmlns=\"jabber:client\">small</ok>");
    EXPECT_EQ(events[3], "parsed");
    EXPECT_EQ(events.back(), "fail libxmlErrorDomain 1002");
}

TEST(XMPPParser, UnfinishedStartTagOverTheSizeSettingFails)
{
    ScopedEnv env("TOV_XMPP_PARSER_MAXELEMENTSIZE", "100");
    Fixture f;
    // These 156 bytes have neither a closing quote nor a ">", so no start tag is ever complete.
    // The limit has to work on bytes still pending, or such a tag could grow without end.
    std::string start = "<m a='" + std::string(150, 'v');
    f.feed(std::vector<std::string_view>{kHeader, start});
    EXPECT_EQ(f.recorder->events().back(), "fail libxmlErrorDomain 1002");
}

// Builds an empty element with count distinct attributes: withAttributes(2) gives <m a0='v'
// a1='v'/>. The running number keeps the names apart, so a failure can't come from a duplicate.
// With the prefix "xmlns:p" the same loop makes namespace declarations.
std::string withAttributes(std::size_t count, std::string_view prefix = "a")
{
    std::string tag = "<m";
    for (std::size_t i = 0; i < count; ++i)
        tag += " " + std::string(prefix) + std::to_string(i) + "='v'";
    return tag + "/>";
}

// Counted before libxml2 sees the tag: 60,000 attributes would keep its
// duplicate check busy for seconds.
TEST(XMPPParser, StartTagsOverTheAttributeCapFail)
{
    // The field last is the final event expected, and it also tells how many elements should have
    // arrived: one for "parsed", none for a failure.
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        const char* last;
    };
    // Both sides of the limit are built from the parser's constant, so these cases follow it when
    // it changes.
    const std::string atCap = withAttributes(kXMPPParserDefaultMaxAttributes);
    const std::string overCap = withAttributes(kXMPPParserDefaultMaxAttributes + 1);
    const std::string declarations = withAttributes(kXMPPParserDefaultMaxAttributes + 1, "xmlns:p");
    const std::string flood = withAttributes(60000);
    // '=' in values, CDATA, end tags and the declaration is not an attribute.
    const std::string notAttributes =
        "<m a='" + std::string(400, '=') + "'><![CDATA[<x " + std::string(400, '=') + ">]]></m>";
    // The split case cuts at byte 1000, so the cap must stay high enough for the tag to be at
    // least that long; otherwise substr throws. In the last case there are 800 equals signs but a
    // single attribute, and the "<x" inside the CDATA section must not be taken for a tag.
    const std::vector<Case> cases = {
        {"at the cap", {atCap}, "parsed"},
        {"one over", {overCap}, "fail libxmlErrorDomain 1007"},
        {"one over, split", {overCap.substr(0, 1000), overCap.substr(1000)}, "fail libxmlErrorDomain 1007"},
        {"declarations count", {declarations}, "fail libxmlErrorDomain 1007"},
        {"60,000", {flood}, "fail libxmlErrorDomain 1007"},
        {"equals signs elsewhere", {notAttributes}, "parsed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The XML declaration comes first because its version='1.0' looks like an attribute too
        // and must not upset the count.
        std::vector<std::string_view> chunks{"<?xml version='1.0'?>", kHeader};
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        f.feed(chunks);
        std::vector<std::string> events = f.recorder->events();
        EXPECT_EQ(events.back(), c.last);
        EXPECT_EQ(f.recorder->elements().size(), std::string_view(c.last) == "parsed" ? 1u : 0u);
    }
}

// Namespace declarations are bytes of the element like any other: children
// that each declare a long namespace add up past 1 MiB, in one chunk or in
// many small ones.
TEST(XMPPParser, NamespaceDeclarationsCountAgainstTheSizeCap)
{
    // Each child is about 60,000 bytes, nearly all of it the namespace. If only names and text
    // were counted, 28 children would look tiny.
    const std::string uri = "urn:" + std::string(60000, 'u');
    auto element = [&](int children) {
        std::string text = "<m>";
        for (int i = 0; i < children; ++i)
            text += "<c" + std::to_string(i) + " xmlns='" + uri + "'/>";
        return text + "</m>";
    };
    const std::string over = element(28);
    // Makes sure the input still proves something: 28 children come to about 1.68 million bytes,
    // and the test stops here if the cap is ever raised to where that is no longer well above it.
    ASSERT_GT(over.size(), static_cast<std::size_t>(kXMPPParserDefaultMaxElementSize) * 3 / 2);
    for (std::size_t size : {over.size(), std::size_t(4096)}) {
        SCOPED_TRACE(size);
        Fixture f;
        std::vector<std::string_view> chunks{kHeader};
        for (std::string_view piece : split(over, size))
            chunks.push_back(piece);
        f.feed(chunks);
        EXPECT_EQ(f.recorder->events().back(), "fail libxmlErrorDomain 1002");
        EXPECT_TRUE(f.recorder->elements().empty());
    }
    // Under the cap the same kind of element passes.
    Fixture f;
    // Ten children are about 600,000 bytes, which shows that the failure above comes from the
    // total and not from long namespaces as such.
    f.feed({kHeader, element(10)});
    EXPECT_EQ(f.recorder->elements().size(), 1u);
}

// A chunk far over libxml2's own input limit is parsed slice by slice.
TEST(XMPPParser, AHugeChunkOfSmallStanzasParses)
{
    std::string chunk = kHeader;
    const std::string stanza = "<message id='x'><body>" + std::string(100, 'b') + "</body></message>";
    while (chunk.size() < 12'000'000)
        chunk += stanza;
    // The chunk is the header plus whole copies of a 139-byte stanza, so the division has no
    // remainder and gives the exact number of elements to expect, some 86,000.
    const std::size_t stanzas = (chunk.size() - std::string_view(kHeader).size()) / stanza.size();
    std::atomic<std::size_t> elements{0};
    // Counts instead of keeping text, which would be costly for this many stanzas. It writes
    // through a pointer to a local of the test, so the drain below must finish before that local
    // goes away.
    struct Counter : XMPPParserDelegate {
        std::atomic<std::size_t>* count;
        std::atomic<bool> failed{false};
        bool respondsTo(Method) const override { return true; }
        void xmppParserDidReadElement(XMPPParser&, const fd::Ref<XMLElement>&) override { ++*count; }
        void xmppParserDidFail(XMPPParser&, const fd::Error&) override { failed = true; }
    };
    auto counter = fd::make<Counter>();
    // The pointer has no initial value, so it must be set before the first parseData.
    counter->count = &elements;
    auto parser = fd::make<XMPPParser>(counter, dispatch::Queue::serial("d"));
    // Called from the test thread, not from the parser's queue as in feed(); the drain then covers
    // both the parsing and the deliveries.
    parser->parseData(chunk);
    dispatch::drain();
    EXPECT_FALSE(counter->failed);
    EXPECT_EQ(elements.load(), stanzas);
}

TEST(XMPPParser, NestingOverTheDepthSettingFails)
{
    ScopedEnv env("TOV_XMPP_PARSER_MAXDEPTH", "3");
    Fixture f;
    // With a setting of 3, a/b/c passes and a/b/c/d fails, so depth is counted from the stanza and
    // the stream root doesn't use up a level.
    f.feed({kHeader, "<a><b><c/></b></a>", "<a><b><c><d/></c></b></a>"});
    std::vector<std::string> events = f.recorder->without("root");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], "element <a xmlns=\"jabber:client\"><b><c/></b></a>");
    EXPECT_EQ(events[3], "fail libxmlErrorDomain 1003");
}

TEST(XMPPParser, DelegateThatDoesNotRespondGetsNothing)
{
    Fixture f;
    f.recorder->skipped = Method::xmppParserDidParseData;
    f.feed({kHeader, "<a/>"});
    // Only the element is left: the two "parsed" events were withheld because respondsTo() denied
    // them.
    EXPECT_EQ(f.recorder->without("root").size(), 1u);

    // No delegate queue: nothing at all.
    auto quiet = fd::make<Recorder>();
    // The recorder stays alive here, so the silence comes from the missing queue and not from a
    // delegate that is gone.
    auto parser = fd::make<XMPPParser>(quiet, nullptr);
    parser->parseData(std::string(kHeader) + "<a/>");
    dispatch::drain();
    EXPECT_TRUE(quiet->events().empty());
}

TEST(XMPPParser, SetDelegateMovesLaterEvents)
{
    Fixture f;
    f.feedOne(kHeader);
    auto second = fd::make<Recorder>();
    // The first feed was drained, so the header's events have already gone to the old delegate.
    // The parser keeps its state over the change: the new delegate gets the next stanza, but no
    // second root.
    f.parser->setDelegate(second, f.delegateQueue);
    f.parser->parseData("<a/>");
    dispatch::drain();
    EXPECT_EQ(f.recorder->without("root"), (std::vector<std::string>{"parsed"}));
    EXPECT_EQ(second->events(), (std::vector<std::string>{"element <a xmlns=\"jabber:client\"/>", "parsed"}));
}

// Counts its messages in a counter that outlives it.
class CountingDelegate : public XMPPParserDelegate {
public:
    explicit CountingDelegate(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) {}
    // Answers true for everything but counts only three methods, so a header and one stanza in a
    // single chunk give 3.
    bool respondsTo(Method) const override { return true; }
    void xmppParserDidReadRoot(XMPPParser&, const fd::Ref<XMLElement>&) override { ++*count_; }
    void xmppParserDidReadElement(XMPPParser&, const fd::Ref<XMLElement>&) override { ++*count_; }
    void xmppParserDidParseData(XMPPParser&) override { ++*count_; }

private:
    std::shared_ptr<std::atomic<int>> count_;
};

// The parser holds its delegate weakly: once the owner lets it go, nothing
// reaches it, while a parser beside it whose delegate lives gets every event.
TEST(XMPPParser, DelegateGoneMeansNoDelivery)
{
    auto queue = dispatch::Queue::serial("d");
    auto keptCount = std::make_shared<std::atomic<int>>(0);
    auto goneCount = std::make_shared<std::atomic<int>>(0);
    auto kept = fd::make<CountingDelegate>(keptCount);
    auto gone = fd::make<CountingDelegate>(goneCount);
    // The weak reference lets the test prove that the delegate is really destroyed. Without that
    // check, a count of zero could not be put down to the delegate being gone.
    fd::Weak<CountingDelegate> watch = gone;
    auto withKept = fd::make<XMPPParser>(kept, queue);
    auto withGone = fd::make<XMPPParser>(gone, queue);
    gone.reset();
    ASSERT_TRUE(watch.expired()) << "the parser must not keep its delegate alive";
    for (const auto& parser : {withKept, withGone})
        parser->parseData(std::string(kHeader) + "<a/>");
    dispatch::drain();
    EXPECT_EQ(keptCount->load(), 3) << "root, element, parsed";
    EXPECT_EQ(goneCount->load(), 0);
}

TEST(XMPPParser, ElementsOutliveTheParser)
{
    fd::Ref<XMLElement> kept;
    {
        Fixture f;
        // The open <half> leaves the parser with an unfinished element when it is destroyed at the
        // end of the scope. The finished one must not depend on it.
        f.feedOne(std::string(kHeader) + "<m xmlns:p='urn:p'><p:x p:k='v'>t</p:x></m><half>");
        kept = f.recorder->elements().at(0);
    }
    // Its own declarations first, then the one it takes from the root.
    EXPECT_EQ(kept->compactXMLString(), "<m xmlns:p=\"urn:p\" xmlns=\"jabber:client\"><p:x p:k=\"v\">t</p:x></m>");
    EXPECT_EQ(kept->elementForName("p:x")->attributeForName("p:k")->stringValue(), "v");
}

// ---- the generated server stream -------------------------------------------------

std::vector<std::string> parseInChunks(const std::string& stream, const std::vector<std::size_t>& sizes,
                                       std::vector<std::string>* events = nullptr)
{
    Fixture f;
    f.parser->parserQueue()->sync([&] {
        std::size_t at = 0;
        // The sizes are used in turn and start again when the list runs out; the last piece is cut
        // to what is left. For 10 bytes and sizes {4, 3} the pieces are 4, 3 and 3. The list must
        // not be empty, and a list of zeros alone would never reach the end.
        for (std::size_t i = 0; at < stream.size(); ++i) {
            std::size_t n = std::min(sizes[i % sizes.size()], stream.size() - at);
            f.parser->parseData(std::string_view(stream).substr(at, n));
            at += n;
        }
    });
    dispatch::drain();
    if (events)
        *events = f.recorder->without("parsed");
    std::vector<std::string> out;
    for (const auto& e : f.recorder->elements())
        out.push_back(e->compactXMLString());
    return out;
}

TEST(XMPPParser, ServerStreamGivesTheSameElementsInEverySplit)
{
    testing::StreamFixture fixture = testing::makeServerStream(7);
    ASSERT_GT(fixture.bytes.size(), 1000000u);

    std::vector<std::string> events;
    // The stream in one piece is the baseline. It is first checked against the generator's own
    // element count, and the other splits are then compared with it.
    std::vector<std::string> whole = parseInChunks(fixture.bytes, {fixture.bytes.size()}, &events);
    ASSERT_EQ(whole.size(), fixture.elementCount);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events.front().starts_with("root <stream:stream"));
    EXPECT_EQ(events.back(), "end");
    for (const std::string& e : events)
        EXPECT_FALSE(e.starts_with("fail")) << e;

    // One byte at a time puts a chunk boundary at every possible place, including inside tags,
    // references and multi-byte characters.
    EXPECT_EQ(parseInChunks(fixture.bytes, {1}), whole);
    EXPECT_EQ(parseInChunks(fixture.bytes, {4096}), whole);
    testing::FixtureRandom random(99);
    std::vector<std::size_t> sizes;
    // The added 1 rules out pieces of no bytes. The inner draw chooses between two ranges, so
    // large pieces are mixed with small ones.
    for (int i = 0; i < 4000; ++i)
        sizes.push_back(1 + random.below(random.below(4) == 0 ? 9000 : 300));
    EXPECT_EQ(parseInChunks(fixture.bytes, sizes), whole);

    // Every stanza carries its namespace and reads back to the same text.
    std::size_t messages = 0;
    for (const std::string& xml : whole) {
        // Each stanza is parsed again on its own, without the stream header. That only works if it
        // declares the namespaces it uses.
        auto again = XMLElement::initWithXMLString(xml);
        ASSERT_TRUE(again.ok()) << xml;
        EXPECT_EQ((*again)->compactXMLString(), xml);
        if (xml.starts_with("<message")) {
            ++messages;
            EXPECT_TRUE(xml.starts_with("<message xmlns=\"jabber:client\"")) << xml;
        }
    }
    // Keeps the namespace check from passing merely because the stream held no messages.
    EXPECT_GT(messages, 100u);
}

} // namespace
} // namespace tov
