// The event XML parser over libxml2's SAX2 callbacks; each callback finds the
// parser through the context's _private field.
#include "foundation/XMLParser.h"

#include "foundation/Text.h"
#include "foundation/XmlSaxRun.h"

#include <libxml/parserInternals.h>

namespace tov::fd {

namespace xmlparser_detail {

// Turns one in-memory document into delegate calls. parse() hands the bytes and a handler table to
// xmlsax::run, and libxml2 calls back into the static functions of Events, which recover the
// parser from the context, convert the raw pointers to views and strings, and pass them to the
// delegate. Faults, aborts and refused input meet in Events::fail, which keeps the first error,
// stops libxml2 and tells the delegate. Depth and the stack of declared prefixes are kept in the
// parser between start and end events, so the two callbacks must change them in step.
std::string_view view(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// For text that libxml2 marks by length alone: attribute values and character runs point into its
// buffers and need not end in a zero byte there.
std::string_view view(const xmlChar* s, int length)
{
    return std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
}

Error makeError(XMLParserError code, std::string_view description)
{
    return Error::withDescription(kXMLParserEventErrorDomain, static_cast<long>(code), description);
}

} // namespace xmlparser_detail

// Nested in XMLParser so that plain static functions, whose addresses fit libxml2's C handler
// table, can still reach the parser's private state.
class XMLParser::Events {
public:
    // Also notes the context, for lineNumber() and stopping from a delegate.
    static XMLParser& parser(void* ctx)
    {
        auto& p = *static_cast<XMLParser*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        p.context_ = ctx;
        return p;
    }

    // The delegate of the moment: a delegate cleared mid-parse hears nothing more.
    static std::shared_ptr<XMLParserDelegate> delegate(void* ctx) { return parser(ctx).delegate_.lock(); }

    // Every way of failing ends here, and only the first call has an effect. The error is stored
    // before the delegate hears of it, so parserError() already answers inside parseErrorOccurred,
    // and an abortParsing() made from there returns at once.
    static void fail(XMLParser& p, Error error)
    {
        if (p.error_)
            return;
        p.error_ = std::move(error);
        // The context is null once parse() has finished with it, and faults found after the run
        // are then recorded without touching libxml2.
        if (p.context_)
            xmlStopParser(static_cast<xmlParserCtxtPtr>(p.context_));
        if (auto d = p.delegate_.lock())
            d->parseErrorOccurred(p, *p.error_);
    }

    static void stop(void* ctx, XMLParserError code, std::string_view description)
    {
        fail(parser(ctx), xmlparser_detail::makeError(code, description));
    }

    static void startDocument(void* ctx)
    {
        if (auto d = delegate(ctx))
            d->parserDidStartDocument(parser(ctx));
    }

    static void endDocument(void* ctx)
    {
        XMLParser& p = parser(ctx);
        // A document that failed or was aborted is not reported as ended; the delegate has already
        // had parseErrorOccurred.
        if (p.error_)
            return;
        if (auto d = delegate(ctx))
            d->parserDidEndDocument(p);
    }

    // Rebuilds the name as written: prefix "svg" and local name "rect" give "svg:rect", and a null
    // prefix gives "rect" alone.
    static std::string qualified(const xmlChar* prefix, const xmlChar* local)
    {
        using xmlparser_detail::view;
        if (!prefix)
            return std::string(view(local));
        std::string name(view(prefix));
        name += ':';
        name += view(local);
        return name;
    }

    static void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                             const xmlChar** attributes)
    {
        using xmlparser_detail::view;
        XMLParser& p = parser(ctx);
        // The count includes this element, so 256 nested elements pass and the 257th stops the
        // parse before its attributes are copied or the delegate is told.
        if (++p.depth_ > kMaxDepth) {
            stop(ctx, XMLParserError::InternalError, "Elements nest deeper than the parser accepts");
            return;
        }
        XMLAttributes list;
        list.reserve(static_cast<std::size_t>(attributeCount + (p.processNamespaces_ ? 0 : namespaceCount)));
        // Without namespace processing a declaration is an attribute like any other.
        if (!p.processNamespaces_) {
            for (int i = 0; i < namespaceCount; ++i) {
                // Declarations come in pairs, prefix then URI, and a null prefix is the default
                // namespace. So xmlns="urn:a" becomes ("xmlns", "urn:a") and xmlns:x="urn:b"
                // becomes ("xmlns:x", "urn:b").
                const xmlChar* declared = namespaces[2 * i];
                std::string name = declared ? "xmlns:" + std::string(view(declared)) : std::string("xmlns");
                list.emplace_back(std::move(name), std::string(view(namespaces[2 * i + 1])));
            }
        }
        for (int i = 0; i < attributeCount; ++i) {
            // SAX2 gives each attribute five pointers: local name, prefix, namespace URI, start of
            // the value and the end just past it. The second attribute thus starts at index 5, and
            // its value's length is the difference of the last two pointers.
            const xmlChar** a = attributes + 5 * i;
            std::string_view value = view(a[3], static_cast<int>(a[4] - a[3]));
            // Without entity substitution libxml2 hands an ampersand over as "&#38;";
            // no other '&' can reach here, as other entities are refused.
            std::string text = value.find('&') == std::string_view::npos
                                   ? std::string(value)
                                   : text::replaceOccurrences(value, "&#38;", "&");
            list.emplace_back(qualified(a[1], a[0]), std::move(text));
        }
        bool reports = p.reportPrefixes_ && p.processNamespaces_;
        if (reports) {
            // Pushed for each element, even one that declares nothing, and before the delegate is
            // looked up. endElement pops one entry per element, so skipping the push in either
            // case would pair later elements with the wrong prefixes.
            std::vector<std::string>& declared = p.prefixes_.emplace_back();
            for (int i = 0; i < namespaceCount; ++i)
                declared.emplace_back(view(namespaces[2 * i]));
        }
        // This strong reference keeps the delegate alive through all the calls below, even if its
        // owner lets go of it during one of them.
        auto d = delegate(ctx);
        if (!d)
            return;
        // Mappings are announced before the element that declares them, and endElement ends them
        // after it. The default namespace is reported with an empty prefix.
        for (int i = 0; reports && i < namespaceCount; ++i)
            d->didStartMappingPrefix(p, view(namespaces[2 * i]), view(namespaces[2 * i + 1]));
        std::string name = qualified(prefix, localname);
        if (p.processNamespaces_)
            d->didStartElement(p, view(localname), view(uri), name, list);
        else
            d->didStartElement(p, name, {}, {}, list);
    }

    static void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri)
    {
        using xmlparser_detail::view;
        XMLParser& p = parser(ctx);
        --p.depth_;
        std::vector<std::string> declared;
        // The entry is taken off the stack before the delegate check, so the stack stays level
        // with the open elements when there is no delegate to tell.
        if (p.reportPrefixes_ && p.processNamespaces_ && !p.prefixes_.empty()) {
            declared = std::move(p.prefixes_.back());
            p.prefixes_.pop_back();
        }
        auto d = delegate(ctx);
        if (!d)
            return;
        std::string name = qualified(prefix, localname);
        if (p.processNamespaces_)
            d->didEndElement(p, view(localname), view(uri), name);
        else
            d->didEndElement(p, name, {}, {});
        // libxml2 does not repeat an element's declarations when it ends.
        for (const std::string& prefix : declared)
            d->didEndMappingPrefix(p, prefix);
    }

    static void characters(void* ctx, const xmlChar* ch, int len)
    {
        if (auto d = delegate(ctx))
            d->foundCharacters(parser(ctx), xmlparser_detail::view(ch, len));
    }

    static void whitespace(void* ctx, const xmlChar* ch, int len)
    {
        if (auto d = delegate(ctx))
            d->foundIgnorableWhitespace(parser(ctx), xmlparser_detail::view(ch, len));
    }

    static void cdata(void* ctx, const xmlChar* ch, int len)
    {
        if (auto d = delegate(ctx))
            d->foundCDATA(parser(ctx), std::span<const std::uint8_t>(ch, static_cast<std::size_t>(len)));
    }

    static void comment(void* ctx, const xmlChar* value)
    {
        if (auto d = delegate(ctx))
            d->foundComment(parser(ctx), xmlparser_detail::view(value));
    }

    static void processingInstruction(void* ctx, const xmlChar* target, const xmlChar* data)
    {
        using xmlparser_detail::view;
        if (auto d = delegate(ctx))
            d->foundProcessingInstruction(parser(ctx), view(target), view(data));
    }

    // Stops at the declaration itself, so no entity's content is ever expanded; that rules out
    // documents that grow through nested entities.
    static void entityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
    {
        stop(ctx, XMLParserError::Aborted, "Documents that declare entities are not read");
    }

    static void unparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        stop(ctx, XMLParserError::Aborted, "Documents that declare entities are not read");
    }

    // The first error counts; namespace faults only when namespaces are processed.
    static void error(void* ctx, xmlErrorPtr e)
    {
        XMLParser& p = parser(ctx);
        if (auto fault = xmlsax::faultFrom(e, p.processNamespaces_))
            fail(p, std::move(*fault));
    }

    // Runs on a table that xmlsax::run has cleared. Events left unset here, such as those for DTD
    // subsets, have no handler, and libxml2 passes over them.
    static void install(xmlSAXHandler& sax)
    {
        sax.startDocument = startDocument;
        sax.endDocument = endDocument;
        sax.startElementNs = startElement;
        sax.endElementNs = endElement;
        sax.characters = characters;
        sax.ignorableWhitespace = whitespace;
        sax.cdataBlock = cdata;
        sax.comment = comment;
        sax.processingInstruction = processingInstruction;
        sax.entityDecl = entityDecl;
        sax.unparsedEntityDecl = unparsedEntityDecl;
        sax.serror = error;
    }
};

XMLParser::XMLParser(std::span<const std::uint8_t> data) : data_(data.begin(), data.end()) {}

XMLParser::XMLParser(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

XMLParser::~XMLParser() = default;

// Takes the same path as a fault, so the delegate gets parseErrorOccurred with Aborted and parse()
// answers false. After an earlier fault it changes nothing.
void XMLParser::abortParsing()
{
    Events::fail(*this, xmlparser_detail::makeError(XMLParserError::Aborted, "The parse was aborted"));
}

// The context becomes known with the first callback, so the answer is 0 until then and again after
// the run.
long XMLParser::lineNumber() const
{
    auto* c = static_cast<xmlParserCtxtPtr>(context_);
    return c && c->input ? c->input->line : 0;
}

bool XMLParser::parse()
{
    if (parsed_)
        return succeeded_;
    // Set before the run, so a call to parse() from a delegate method returns false at once
    // instead of starting a second parse over the same state.
    parsed_ = true;
    // The delegate may drop the last outside reference to this parser.
    auto keep = std::dynamic_pointer_cast<XMLParser>(weak_from_this().lock());
    ErrorOr<bool> wellFormed = xmlsax::run(data_, Events::install, this);
    // run() has freed the context by now. Clearing the pointer first keeps fail() below from
    // stopping a freed context, and lineNumber() from reading one.
    context_ = nullptr;
    if (!wellFormed)
        Events::fail(*this, wellFormed.error());
    else if (!error_ && !*wellFormed)
        Events::fail(*this, xmlparser_detail::makeError(XMLParserError::InternalError, "Not a well-formed XML document"));
    // Judged by the recorded error rather than by well-formedness, since an abort can stop a
    // document in which libxml2 found nothing wrong.
    succeeded_ = !error_;
    return succeeded_;
}

} // namespace tov::fd
