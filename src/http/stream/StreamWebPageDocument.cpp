// The web-page request's HTML side over libxml2.
#include "http/stream/StreamWebPageDocument.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tov {

namespace {

// No network access, no error reports, no warnings.
constexpr int kParseOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;

// An attribute match returns the attribute node itself and "//style" returns the element, so a
// visitor must be ready for both kinds. The lower-case names are enough because libxml2's HTML
// parser lower-cases tag and attribute names.
constexpr const char* kReferences = "//link/@href|//a/@href|//script/@src|//img/@src|//frame/@src|//iframe/@src|"
                                    "//style|//*/@style|//source/@src|//video/@poster|//audio/@src";

void initialiseOnce()
{
    // Callers racing here wait until the first one has finished, so no parse starts on a
    // half-initialised library.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

xmlDocPtr docOf(void* doc)
{
    return static_cast<xmlDocPtr>(doc);
}

// A null pointer, libxml2's answer for a missing value, becomes an empty string. The characters
// are copied, so the caller still has to free its own pointer.
std::string text(const xmlChar* chars)
{
    return chars ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
}

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would give where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string contentOf(xmlNodePtr node)
{
    // libxml2 returns a newly allocated copy that belongs to the caller, hence the xmlFree once
    // the text has been copied.
    xmlChar* content = xmlNodeGetContent(node);
    std::string result = text(content);
    xmlFree(content);
    return result;
}

} // namespace

StreamWebPageDocument::~StreamWebPageDocument()
{
    xmlFreeDoc(docOf(doc_));
}

std::unique_ptr<StreamWebPageDocument> StreamWebPageDocument::fromMemory(std::string_view bytes, const char* encoding)
{
    initialiseOnce();
    // htmlReadMemory takes its length as an int, so a larger buffer is refused here before the
    // cast below could change its size.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    htmlDocPtr doc = htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "", encoding, kParseOptions);
    if (!doc)
        return nullptr;
    return std::unique_ptr<StreamWebPageDocument>(new StreamWebPageDocument(doc));
}

std::unique_ptr<StreamWebPageDocument> StreamWebPageDocument::fromFile(const std::filesystem::path& path,
                                                                       const char* encoding)
{
    initialiseOnce();
    htmlDocPtr doc = htmlReadFile(path.c_str(), encoding, kParseOptions);
    if (!doc)
        return nullptr;
    return std::unique_ptr<StreamWebPageDocument>(new StreamWebPageDocument(doc));
}

std::optional<std::string> StreamWebPageDocument::forEachReference(const ReferenceVisitor& visit)
{
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(docOf(doc_)),
                                                                           xmlXPathFreeContext);
    if (!context)
        return std::string("Error: unable to create new XPath context");
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(kReferences), context.get()), xmlXPathFreeObject);
    if (!found)
        return std::string("Error: unable to evaluate XPath expression!");
    xmlNodeSetPtr nodes = found->nodesetval;
    const int count = nodes ? nodes->nodeNr : 0;
    // Backwards, because the visitor may call setText, which frees the children of the node it
    // changes. Nodes later in the set are finished before an earlier one is touched. An empty set
    // skips the loop and counts as success.
    for (int i = count - 1; i >= 0; --i) {
        xmlNodePtr node = nodes->nodeTab[i];
        Reference reference;
        // An attribute arrives here cast to xmlNodePtr. That works because xmlAttr and xmlNode
        // begin with the same fields, among them type, name and parent.
        xmlNodePtr element = node->type == XML_ATTRIBUTE_NODE ? node->parent : node;
        reference.element = element ? lower(text(element->name)) : std::string();
        reference.name = text(node->name);
        reference.text = contentOf(node);
        if (element && reference.element == "link") {
            xmlChar* rel = xmlGetProp(element, reinterpret_cast<const xmlChar*>("rel"));
            reference.rel = text(rel);
            xmlFree(rel);
        }
        // Borrowed from the tree, unlike the copied strings, so it may be used only while the
        // document lives.
        reference.node = node;
        visit(reference);
    }
    return std::nullopt;
}

void StreamWebPageDocument::setText(const Reference& reference, std::string_view value)
{
    auto node = static_cast<xmlNodePtr>(reference.node);
    // The copy supplies the terminating null that libxml2 needs and a string_view does not
    // promise.
    const std::string raw(value);
    // Set as escaped text so that "&" and "<" stay characters, not markup.
    xmlChar* escaped = xmlEncodeSpecialChars(docOf(doc_), reinterpret_cast<const xmlChar*>(raw.c_str()));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

std::optional<std::string> StreamWebPageDocument::save(const char* encoding) const
{
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer)
        return std::nullopt;
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), encoding, XML_SAVE_NO_DECL);
    if (!save)
        return std::nullopt;
    const long written = xmlSaveDoc(save, docOf(doc_));
    // xmlSaveClose flushes the output into the buffer and frees the context, so it has to run
    // before the buffer is read. It stands first in the condition so that it also runs when
    // writing failed.
    if (xmlSaveClose(save) < 0 || written < 0)
        return std::nullopt;
    // Built with an explicit length, since encodings such as UTF-16 put zero bytes in the middle
    // of the text.
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

} // namespace tov
