// The platform's event XML parser: reads a document held in memory and tells
// its delegate about each element, text run, comment and namespace mapping as
// it meets them, over libxml2's SAX2 interface.
//
// Safety: DTDs, external entities and URLs are never loaded, whatever the
// options say; a document that declares entities, or refers to an entity it
// does not declare, stops with Aborted (512). Nesting deeper than kMaxDepth
// stops with InternalError (1).
//
// Not done here: parsing from a stream or a URL, validation, and reports of
// DTD declarations.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov::fd {

inline constexpr const char* kXMLParserEventErrorDomain = "NSXMLParserErrorDomain";

class XMLParser;

// Attributes in document order: (name, value). With namespace processing the
// names are qualified names as written and namespace declarations are left out.
using XMLAttributes = std::vector<std::pair<std::string, std::string>>;

// Every method has an empty default. Names given to the element methods: with
// namespace processing, the local name, the namespace URI and the qualified
// name; without it, the name as written and two empty texts.
class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = default;
    virtual void parserDidStartDocument(XMLParser&) {}
    virtual void parserDidEndDocument(XMLParser&) {}
    virtual void didStartElement(XMLParser&, std::string_view /*elementName*/, std::string_view /*namespaceURI*/,
                                 std::string_view /*qualifiedName*/, const XMLAttributes&)
    {
    }
    virtual void didEndElement(XMLParser&, std::string_view /*elementName*/, std::string_view /*namespaceURI*/,
                               std::string_view /*qualifiedName*/)
    {
    }
    // Only when namespace prefixes are reported.
    virtual void didStartMappingPrefix(XMLParser&, std::string_view /*prefix*/, std::string_view /*namespaceURI*/) {}
    virtual void didEndMappingPrefix(XMLParser&, std::string_view /*prefix*/) {}
    // Text may arrive in several runs.
    virtual void foundCharacters(XMLParser&, std::string_view) {}
    virtual void foundIgnorableWhitespace(XMLParser&, std::string_view) {}
    virtual void foundCDATA(XMLParser&, std::span<const std::uint8_t>) {}
    virtual void foundComment(XMLParser&, std::string_view) {}
    virtual void foundProcessingInstruction(XMLParser&, std::string_view /*target*/, std::string_view /*data*/) {}
    // Once, for the first fault; parse() then answers false.
    virtual void parseErrorOccurred(XMLParser&, const Error&) {}
};

enum class XMLParserError : long {
    InternalError = 1,
    DocumentEmpty = 4,
    TagNameMismatch = 76,
    Aborted = 512,
};

class XMLParser : public Object {
public:
    static constexpr int kMaxDepth = 256;

    // The parser keeps its own copy of the bytes.
    explicit XMLParser(std::span<const std::uint8_t> data);
    explicit XMLParser(std::vector<std::uint8_t> data);
    ~XMLParser() override;

    // Held weakly; none clears it.
    void setDelegate(const std::shared_ptr<XMLParserDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<XMLParserDelegate> delegate() const { return delegate_.lock(); }

    bool shouldProcessNamespaces() const { return processNamespaces_; }
    void setShouldProcessNamespaces(bool on) { processNamespaces_ = on; }
    bool shouldReportNamespacePrefixes() const { return reportPrefixes_; }
    void setShouldReportNamespacePrefixes(bool on) { reportPrefixes_ = on; }
    // Kept for callers that set it; external entities are refused all the same.
    bool shouldResolveExternalEntities() const { return resolveExternal_; }
    void setShouldResolveExternalEntities(bool on) { resolveExternal_ = on; }

    // Runs the whole parse on the calling thread; true when the document was
    // read to its end without a fault or an abort. A parser parses once; later
    // calls answer the first result.
    bool parse();
    // From a delegate method: stops the parse with Aborted.
    void abortParsing();
    // The first fault, or none.
    const std::optional<Error>& parserError() const { return error_; }
    // The line being read (1-based) while parsing, else 0.
    long lineNumber() const;

private:
    class Events;
    friend class Events;

    std::vector<std::uint8_t> data_;
    std::weak_ptr<XMLParserDelegate> delegate_;
    std::optional<Error> error_;
    std::vector<std::vector<std::string>> prefixes_; // declared per open element, when reported
    void* context_ = nullptr; // the libxml2 context while parse() runs
    int depth_ = 0;
    bool processNamespaces_ = false;
    bool reportPrefixes_ = false;
    bool resolveExternal_ = false;
    bool parsed_ = false;
    bool succeeded_ = false;
};

} // namespace tov::fd
