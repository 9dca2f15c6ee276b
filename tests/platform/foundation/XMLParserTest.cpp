// The event XML parser: the order of events, namespaces, faults and the
// documents it refuses to expand or fetch.
#include "foundation/XMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tov::fd;

namespace xmlparser_test {

// Writes each event as one line of text.
struct Recorder : XMLParserDelegate {
    // Tests compare these lines whole, so the bars and spaces each override writes are part of
    // what is expected.
    std::vector<std::string> events;
    // The local name of the element whose start stops the parse. It is matched against name, so
    // with namespaces processed a prefix must be left out.
    std::string abortAtElement;

    void parserDidStartDocument(XMLParser&) override { events.push_back("start-doc"); }
    void parserDidEndDocument(XMLParser&) override { events.push_back("end-doc"); }
    // The three parts between the bars are name, namespace and qualified name. With namespaces
    // processed, p:c in urn:p is written "<c|urn:p|p:c"; without, it is "<p:c||", the prefix
    // staying in the name.
    void didStartElement(XMLParser& p, std::string_view name, std::string_view uri, std::string_view qname,
                         const XMLAttributes& attributes) override
    {
        std::string line = "<" + std::string(name) + "|" + std::string(uri) + "|" + std::string(qname);
        for (const auto& [key, value] : attributes)
            line += " " + key + "=" + value;
        // Recorded before the abort, so the element that stops the parse is still in the list.
        events.push_back(line);
        if (name == abortAtElement)
            p.abortParsing();
    }
    void didEndElement(XMLParser&, std::string_view name, std::string_view uri, std::string_view qname) override
    {
        events.push_back("</" + std::string(name) + "|" + std::string(uri) + "|" + std::string(qname));
    }
    void didStartMappingPrefix(XMLParser&, std::string_view prefix, std::string_view uri) override
    {
        events.push_back("map " + std::string(prefix) + "=" + std::string(uri));
    }
    void didEndMappingPrefix(XMLParser&, std::string_view prefix) override
    {
        events.push_back("unmap " + std::string(prefix));
    }
    void foundCharacters(XMLParser&, std::string_view text) override { events.push_back("text " + std::string(text)); }
    void foundCDATA(XMLParser&, std::span<const std::uint8_t> bytes) override
    {
        events.push_back("cdata " + std::string(bytes.begin(), bytes.end()));
    }
    void foundComment(XMLParser&, std::string_view text) override { events.push_back("comment " + std::string(text)); }
    void foundProcessingInstruction(XMLParser&, std::string_view target, std::string_view data) override
    {
        events.push_back("pi " + std::string(target) + " " + std::string(data));
    }
    // The line number has to be read inside this callback: once parse() has returned, the parser
    // answers 0.
    void parseErrorOccurred(XMLParser& p, const Error& e) override
    {
        events.push_back("error " + std::to_string(e.code()) + " at line " + std::to_string(p.lineNumber()));
    }
};

// The span only points at the caller's text. Callers pass literals or strings that outlive the
// parser, and a new caller should do the same.
std::shared_ptr<XMLParser> parserFor(std::string_view text)
{
    return std::make_shared<XMLParser>(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Opens elements and closes none, so the document is unfinished as well as deep. The depth fault
// has to come before the end of the input is noticed.
std::string nested(int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<e>";
    return s;
}

} // namespace xmlparser_test

using xmlparser_test::parserFor;
using xmlparser_test::Recorder;

TEST(XMLParser, ReportsEventsInDocumentOrder)
{
    // One document with each kind of content once. The declaration and the newline after it give
    // no event of their own, and the references in y arrive decoded, as "&<".
    auto parser = parserFor("<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"&amp;&lt;\"><!--c--><b>hi</b><![CDATA[<raw>]]>"
                            "<?go now?></a>");
    auto recorder = std::make_shared<Recorder>();
    // The test keeps its own pointer to the recorder for the whole parse, since the parser does
    // not keep its delegate alive.
    parser->setDelegate(recorder);
    EXPECT_TRUE(parser->parse());
    EXPECT_FALSE(parser->parserError());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start-doc", "<a|| x=1 y=&<", "comment c", "<b||",
                                                          "text hi", "</b||", "cdata <raw>", "pi go now", "</a||",
                                                          "end-doc"}));
    // A second call answers the first result without events.
    EXPECT_TRUE(parser->parse());
    EXPECT_EQ(recorder->events.size(), 10u);
}

TEST(XMLParser, NamespacesAsAskedFor)
{
    // Declares a default namespace and a prefixed one, then uses the prefix on both an element and
    // an attribute, so each switch has something to change.
    const char* document = "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c p:k=\"v\"/></r>";
    struct Case {
        bool process;
        bool report;
        std::vector<std::string> events;
    };
    // Unprocessed, the declarations stay as plain attributes; processed, they leave the attribute
    // list, while p:k keeps its prefix in all three cases. Reporting adds a map event for each
    // declaration before the element's start and the unmap events after its end, in the order
    // declared, not reversed.
    const Case cases[] = {
        {false, false, {"<r|| xmlns=urn:d xmlns:p=urn:p", "<p:c|| p:k=v", "</p:c||", "</r||"}},
        {true, false, {"<r|urn:d|r", "<c|urn:p|p:c p:k=v", "</c|urn:p|p:c", "</r|urn:d|r"}},
        {true, true,
         {"map =urn:d", "map p=urn:p", "<r|urn:d|r", "<c|urn:p|p:c p:k=v", "</c|urn:p|p:c", "</r|urn:d|r", "unmap ",
          "unmap p"}},
    };
    for (const Case& c : cases) {
        auto parser = parserFor(document);
        auto recorder = std::make_shared<Recorder>();
        parser->setDelegate(recorder);
        parser->setShouldProcessNamespaces(c.process);
        parser->setShouldReportNamespacePrefixes(c.report);
        ASSERT_TRUE(parser->parse());
        // Cuts off start-doc and end-doc. The ASSERT above matters here: without a completed parse
        // the list could be too short for these iterators.
        std::vector<std::string> seen(recorder->events.begin() + 1, recorder->events.end() - 1);
        EXPECT_EQ(seen, c.events) << c.process << c.report;
    }
}

TEST(XMLParser, FaultsAndRefusedDocuments)
{
    struct Case {
        std::string document;
        // A negative code accepts whatever number the fault has; the other checks still apply.
        long code;
    };
    // An entity ends the parse as Aborted whether its text is harmless and inline or would come
    // from a file. The last case goes one element past the depth limit, the smallest document that
    // must be refused for depth.
    const Case cases[] = {
        {"", static_cast<long>(XMLParserError::DocumentEmpty)},
        {"<a></b>", static_cast<long>(XMLParserError::TagNameMismatch)},
        {"<a>", -1}, // some libxml2 fault: the parse fails, whatever the number
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", static_cast<long>(XMLParserError::Aborted)},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         static_cast<long>(XMLParserError::Aborted)},
        {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a>&e;</a>", -1},
        {xmlparser_test::nested(XMLParser::kMaxDepth + 1), static_cast<long>(XMLParserError::InternalError)},
    };
    for (const Case& c : cases) {
        auto parser = parserFor(c.document);
        auto recorder = std::make_shared<Recorder>();
        parser->setDelegate(recorder);
        // Switched on for each case, so the refusals are shown to hold even when the caller asks
        // for external entities.
        parser->setShouldResolveExternalEntities(true);
        EXPECT_FALSE(parser->parse()) << c.document;
        // Must be an ASSERT, since the next lines dereference the error.
        ASSERT_TRUE(parser->parserError()) << c.document;
        EXPECT_EQ(parser->parserError()->domain(), kXMLParserEventErrorDomain);
        if (c.code >= 0) {
            EXPECT_EQ(parser->parserError()->code(), c.code) << c.document;
        }
        // The fault is told once, and no entity text ever shows.
        int errors = 0;
        for (const std::string& e : recorder->events) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test, and its result adds 0 or 1.
            errors += e.rfind("error ", 0) == 0;
            EXPECT_NE(e, "end-doc");
            // "root:" would come from the contents of the file the SYSTEM entity names, and "text
            // x" from the expanded inline entity.
            EXPECT_EQ(e.find("root:"), std::string::npos);
            EXPECT_NE(e, "text x");
        }
        EXPECT_EQ(errors, 1) << c.document;
    }
}

TEST(XMLParser, DelegateAbortsAndFaultNamesTheLine)
{
    // The stop element is on the third line, and c follows it on that same line, so an abort that
    // waited for the line's end would show up.
    auto parser = parserFor("<a>\n<b/>\n<stop/><c/></a>");
    auto recorder = std::make_shared<Recorder>();
    recorder->abortAtElement = "stop";
    parser->setDelegate(recorder);
    EXPECT_FALSE(parser->parse());
    EXPECT_EQ(parser->parserError()->code(), static_cast<long>(XMLParserError::Aborted));
    // As the last event, it also proves that neither the end of the stop element nor end-doc came
    // after the abort. The number is written out, so it has to change with the enum value.
    EXPECT_EQ(recorder->events.back(), "error 512 at line 3");
    for (const std::string& e : recorder->events)
        EXPECT_NE(e, "<c||");
    EXPECT_EQ(parser->lineNumber(), 0);
}

TEST(XMLParser, ParsesWithoutDelegateAndOutlivesDroppedDelegate)
{
    auto parser = parserFor("<a><b/></a>");
    EXPECT_TRUE(parser->parse());
    auto other = parserFor("<a><b/></a>");
    {
        // The only owner of this recorder goes at the closing brace. The null delegate afterwards
        // shows that the parser's reference is weak, and the parse then runs as if none had been
        // set.
        auto recorder = std::make_shared<Recorder>();
        other->setDelegate(recorder);
    }
    EXPECT_EQ(other->delegate(), nullptr);
    EXPECT_TRUE(other->parse());
}
