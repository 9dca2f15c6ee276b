// Fuzzes the event XML parser: events must nest (every element that starts
// ends, in order, unless the parse fails), a fault is told at most once and
// only in the parser's domain, and nothing nests past the parser's limit.
#include "foundation/XMLParser.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tov::fd;

namespace xmlparser_fuzz {

struct Checker : XMLParserDelegate {
    std::vector<std::string> open;
    int faults = 0;
    bool ended = false;

    void didStartElement(XMLParser&, std::string_view name, std::string_view, std::string_view,
                         const XMLAttributes&) override
    {
        open.emplace_back(name);
        if (open.size() > static_cast<std::size_t>(XMLParser::kMaxDepth))
            std::abort();
    }
    void didEndElement(XMLParser&, std::string_view name, std::string_view, std::string_view) override
    {
        if (open.empty() || open.back() != name)
            std::abort();
        open.pop_back();
    }
    void parserDidEndDocument(XMLParser&) override { ended = true; }
    void parseErrorOccurred(XMLParser&, const Error& error) override
    {
        if (++faults > 1 || error.domain() != kXMLParserEventErrorDomain)
            std::abort();
    }
};

} // namespace xmlparser_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (bool namespaces : {false, true}) {
        auto parser = std::make_shared<XMLParser>(std::span<const std::uint8_t>(data, size));
        auto checker = std::make_shared<xmlparser_fuzz::Checker>();
        parser->setDelegate(checker);
        parser->setShouldProcessNamespaces(namespaces);
        parser->setShouldReportNamespacePrefixes(namespaces);
        const bool ok = parser->parse();
        if (ok != !parser->parserError() || ok != (checker->faults == 0))
            std::abort();
        if (ok && (!checker->open.empty() || !checker->ended))
            std::abort();
    }
    return 0;
}
