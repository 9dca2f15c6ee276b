// Reads a whole XML document into nested dictionaries in one call: attributes
// and child elements by name, an element's trimmed character data under
// "text", and a name met more than once under one parent as an array.
//
// Result shape: the root dictionary holds one entry, the document element's
// name mapped to its dictionary. An element's dictionary holds its attributes
// (name to text), one entry per child element name (a dictionary, or an array
// of what was met under that name in document order; an attribute followed by
// a child of the same name becomes an array with the attribute's text first)
// and, when any character data was gathered since the last element end that
// stored text, "text" with that data trimmed of white space and line ends.
// That text replaces an attribute or child elements named "text"; an element
// that gathered none keeps those under "text" as under any other name.
// Character data is gathered in one buffer for the whole document, so in mixed
// content text before a child element goes to that child. CDATA sections count
// as character data; comments and processing instructions are skipped.
//
// Safety: DTDs and external entities are never loaded and nothing touches the
// network, whatever the options say. A document that declares entities or
// refers to an entity it does not declare is refused (Aborted), which also
// rules out expansion bombs. Nesting deeper than 256 elements is refused.
//
// Not done here: results are immutable values, not mutable containers; there
// is no validation and no event interface of its own.
#pragma once

#include "foundation/Error.h"
#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov {

inline constexpr const char* kXMLReaderTextNodeKey = "text";
inline constexpr const char* kXMLParserErrorDomain = "NSXMLParserErrorDomain";

// Error codes are the XML parser's error numbers; these are the ones callers
// are most likely to meet. The description names the line and the fault.
enum class XMLParserErrorCode : long {
    InternalError = 1,   // among others: nesting too deep
    DocumentEmpty = 4,   // no bytes, or only white space
    TagNameMismatch = 76,
    Aborted = 512,       // the reader stopped the parse (entities)
};

// A bit mask; other bits are ignored.
enum class XMLReaderOptions : unsigned {
    None = 0,
    // Element and attribute names are local names, and namespace declarations
    // are not attributes; otherwise names are as written, prefix included.
    ProcessNamespaces = 1u << 0,
    // Accepted; prefix mappings do not show in the result.
    ReportNamespacePrefixes = 1u << 1,
    // Accepted and refused: external entities are never resolved.
    ResolveExternalEntities = 1u << 2,
};

constexpr XMLReaderOptions operator|(XMLReaderOptions a, XMLReaderOptions b)
{
    return static_cast<XMLReaderOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

class XMLReader {
public:
    // Each makes a fresh reader. Bad input gives an error in kXMLParserErrorDomain.
    static fd::ErrorOr<fd::Value> dictionaryForXMLData(std::span<const std::uint8_t> data,
                                                       XMLReaderOptions options = XMLReaderOptions::None);
    // The string is read as UTF-8.
    static fd::ErrorOr<fd::Value> dictionaryForXMLString(std::string_view string,
                                                         XMLReaderOptions options = XMLReaderOptions::None);

    // Maximum element nesting.
    static constexpr int kMaxDepth = 256;

    XMLReader();
    ~XMLReader();
    XMLReader(const XMLReader&) = delete;
    XMLReader& operator=(const XMLReader&) = delete;

    // Runs the parse on the calling thread. A reader serves one parse.
    fd::ErrorOr<fd::Value> objectWithData(std::span<const std::uint8_t> data, XMLReaderOptions options);

private:
    struct Entry;
    struct Frame;
    class Handlers;

    void startElement(std::string_view name);
    void addAttribute(std::string_view name, std::string_view value);
    void endElement();
    void appendText(std::string_view text) { textInProgress_.append(text); }
    fd::Value build(Frame& frame);

    std::vector<Frame> frames_; // open elements; frames_[0] is the root dictionary
    std::size_t depth_ = 0;     // frames in use
    std::string textInProgress_;
};

} // namespace tov
