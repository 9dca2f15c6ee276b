// The shared SAX2 parse set-up of the XML readers.
#include "foundation/XmlSaxRun.h"

#include "foundation/QuietXmlErrors.h"
#include "foundation/XMLParser.h"

#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace tov::fd::xmlsax {

namespace xmlsax_detail {

// Runs libxml2 once over a block of memory with a caller's callbacks and turns its structured
// errors into the platform's Error. run() checks the size, creates the context, clears the default
// handlers, lets the caller install its own and then parses, in that order. Its callbacks can pass
// what they receive to faultFrom() to learn whether it counts as a fault.
struct ContextDeleter {
    void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

Error makeError(XMLParserError code, std::string_view description)
{
    return Error::withDescription(kXMLParserEventErrorDomain, static_cast<long>(code), description);
}

} // namespace xmlsax_detail

ErrorOr<bool> run(std::span<const std::uint8_t> data, Install install, void* userData)
{
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { xmlInitParser(); });

    if (data.empty())
        return xmlsax_detail::makeError(XMLParserError::DocumentEmpty, "Document is empty");
    // libxml2 takes the size as an int, so a larger count would be cut off in the cast below.
    if (data.size() > static_cast<std::size_t>(INT_MAX))
        return xmlsax_detail::makeError(XMLParserError::InternalError, "Document too large");
    std::unique_ptr<xmlParserCtxt, xmlsax_detail::ContextDeleter> ctxt(
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
    if (!ctxt)
        return xmlsax_detail::makeError(XMLParserError::InternalError, "Cannot create an XML parser");
    // No network, no DTD loading, no entity substitution, whatever the caller asks.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Drops the default handlers, which would build a document tree. It must come before
    // install(), or it would wipe the caller's callbacks.
    std::memset(ctxt->sax, 0, sizeof *ctxt->sax);
    // Without this mark libxml2 ignores the SAX2 members of the table, among them startElementNs
    // and serror.
    ctxt->sax->initialized = XML_SAX2_MAGIC;
    install(*ctxt->sax);
    ctxt->_private = userData;
    {
        QuietXmlErrors quiet;
        xmlParseDocument(ctxt.get());
    }
    if (ctxt->myDoc) { // never built with these handlers; freed to be sure
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    return ctxt->wellFormed != 0;
}

std::optional<Error> faultFrom(const xmlError* e, bool namespaceFaults)
{
    // Recoverable errors count as faults along with fatal ones; only warnings fall below this
    // level.
    if (!e || e->level < XML_ERR_ERROR)
        return std::nullopt;
    if (e->domain == XML_FROM_NAMESPACE && !namespaceFaults)
        return std::nullopt;
    std::string text = e->message ? e->message : "XML error";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Error::withDescription(kXMLParserEventErrorDomain, e->code,
                                  "Line " + std::to_string(e->line) + ": " + text);
}

} // namespace tov::fd::xmlsax
