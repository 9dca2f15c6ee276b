// Documents of the XML tree: parsing without network, DTD loading or blank text, and the root element.
#include "xmpp/xml/XMLDocument.h"

#include "foundation/QuietXmlErrors.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLPrimitives.h"

#include <libxml/parser.h>

#include <climits>

namespace tov {

using namespace xmlprim;

// Parses bytes into a libxml2 document, wraps it, and gives access to its root element and its
// serialized bytes. Text input goes through the same path as raw data, and the wrapper is made
// only once parsing has succeeded. The root's wrapper receives the document as its owner, which
// ties the tree's lifetime to the wrappers in use.
fd::Ref<XMLDocument> XMLDocument::nodeWithDocPrimitive(_xmlDoc* primitive, fd::Ref<XMLNode> owner)
{
    return primitive ? fd::make<XMLDocument>(primitive, std::move(owner)) : nullptr;
}

fd::ErrorOr<fd::Ref<XMLDocument>> XMLDocument::initWithXMLString(std::string_view text, unsigned options)
{
    return initWithData({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, options);
}

fd::ErrorOr<fd::Ref<XMLDocument>> XMLDocument::initWithData(std::span<const std::uint8_t> data, unsigned)
{
    if (data.empty())
        return fd::Error(kXMLErrorDomain, 0);
    // xmlCtxtReadMemory takes the length as an int, so a larger size would be cut by the cast.
    if (data.size() > INT_MAX)
        return fd::Error(kXMLErrorDomain, 1);
    fd::QuietXmlErrors quiet;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt)
        return fd::Error(kXMLErrorDomain, 1);
    ctxt->sax->serror = recordError;
    // No dictionary: names must stay freeable once a subtree leaves its document.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                                      nullptr, nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NODICT);
    // The tree does not depend on the parser context, so the context is freed before the result is
    // tested, on success and failure alike.
    xmlFreeParserCtxt(ctxt);
    if (!doc)
        return fd::Error(kXMLErrorDomain, 1);
    // Runs on the bare tree, before a wrapper can expose its names.
    escapeNamespaceNames(xmlDocGetRootElement(doc));
    return fd::make<XMLDocument>(doc, nullptr);
}

fd::Ref<XMLElement> XMLDocument::rootElement() const
{
    void* p = genericPtr();
    if (!p)
        return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(static_cast<xmlDocPtr>(p));
    return root ? fd::make<XMLElement>(root, self()) : nullptr;
}

std::vector<std::uint8_t> XMLDocument::XMLData() const
{
    return XMLDataWithOptions(0);
}

std::vector<std::uint8_t> XMLDocument::XMLDataWithOptions(unsigned options) const
{
    // When no string can be made, the result is an empty vector rather than an error.
    std::string s = XMLStringWithOptions(options).value_or("");
    return {s.begin(), s.end()};
}

} // namespace tov
