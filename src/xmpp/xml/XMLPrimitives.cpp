// libxml2-level helpers of the XML tree: liveness of wrapped primitives,
// freeing, declarations, attribute linking and serialisation.
#include "xmpp/xml/XMLPrimitives.h"

#include "xmpp/xml/XMLNode.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace tov::xmlprim {

namespace {

void** privateSlot(void* primitive)
{
    if (typeOf(primitive) == XML_NAMESPACE_DECL)
        return &static_cast<xmlNsPtr>(primitive)->_private;
    return &static_cast<xmlNodePtr>(primitive)->_private;
}

void killAttribute(xmlAttrPtr attr)
{
    for (xmlNodePtr c = attr->children; c; c = c->next)
        killOne(c);
    killOne(attr);
}

void killElementExtras(xmlNodePtr node)
{
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        killAttribute(a);
    for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
        killOne(ns);
}

// Each node of the subtree in document order, iteratively: parsed documents may nest deep.
template <class Visit> void forEachNode(xmlNodePtr top, Visit visit)
{
    xmlNodePtr n = top;
    while (n) {
        visit(n);
        // An entity reference's children belong to the entity declaration.
        if (n->children && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        while (n != top && !n->next)
            n = n->parent;
        if (n == top)
            break;
        n = n->next;
    }
}

void killSubtree(xmlNodePtr top)
{
    forEachNode(top, [](xmlNodePtr n) {
        if (n->type == XML_ELEMENT_NODE)
            killElementExtras(n);
        killOne(n);
    });
}

// The character of the reference `s` begins with, and its length, when the
// parser reads it back (a predefined entity, or a character XML allows);
// length 0 for none.
std::pair<std::uint32_t, std::size_t> referenceAt(std::string_view s)
{
    // "&#x10FFFF;" is the longest: a name of many "&" stays linear to read.
    const std::size_t end = s.substr(0, 10).find(';');
    if (end == std::string_view::npos)
        return {0, 0};
    std::string_view body = s.substr(1, end - 1);
    constexpr std::pair<std::string_view, char> kEntities[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kEntities)
        if (body == entity)
            return {static_cast<std::uint32_t>(c), end + 1};
    if (!body.starts_with('#'))
        return {0, 0};
    body.remove_prefix(1);
    const int base = body.starts_with('x') ? 16 : 10;
    if (base == 16)
        body.remove_prefix(1);
    std::uint32_t c = 0;
    const auto [last, error] = std::from_chars(body.data(), body.data() + body.size(), c, base);
    if (body.empty() || error != std::errc() || last != body.data() + body.size())
        return {0, 0};
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    return {c, allowed ? end + 1 : 0};
}

// Appends a character of a namespace name in the one form the parser reads back to itself.
void appendNameCharacter(std::string& out, std::uint32_t c)
{
    switch (c) {
    case '&': out += "&#38;"; return; // what the parser keeps of a written "&amp;"
    case '<': out += "&lt;"; return;
    case '"': out += "&quot;"; return;
    case '\t': out += "&#9;"; return;
    case '\n': out += "&#10;"; return;
    case '\r': out += "&#13;"; return;
    }
    xmlChar bytes[4];
    const int length = xmlCopyCharMultiByte(bytes, static_cast<int>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max(length, 0)));
}

} // namespace

std::optional<std::string> escapedNamespaceName(std::string_view name)
{
    constexpr std::string_view kEscaped = "&<\"\t\n\r";
    if (name.find_first_of(kEscaped) == std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(name.size() + 16);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (kEscaped.find(c) == std::string_view::npos) {
            out += c;
            continue;
        }
        const auto [character, length] =
            c == '&' ? referenceAt(name.substr(i)) : std::pair<std::uint32_t, std::size_t>{};
        appendNameCharacter(out, length > 0 ? character : static_cast<unsigned char>(c));
        if (length > 0)
            i += length - 1;
    }
    if (out == name)
        return std::nullopt;
    return out;
}

void escapeNamespaceNames(xmlNodePtr top)
{
    forEachNode(top, [](xmlNodePtr n) {
        if (n->type != XML_ELEMENT_NODE)
            return;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            const std::optional<std::string> escaped = escapedNamespaceName(view(ns->href));
            if (!escaped)
                continue;
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = xmlStrdup(x(*escaped));
        }
    });
}

PrimitiveState* retainState(void* primitive)
{
    void** slot = privateSlot(primitive);
    auto* state = static_cast<PrimitiveState*>(*slot);
    if (!state) {
        state = std::make_unique<PrimitiveState>().release(); // the primitive's reference
        *slot = state;
    }
    state->refs.fetch_add(1, std::memory_order_relaxed);
    return state;
}

void releaseState(PrimitiveState* state)
{
    if (state && state->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::unique_ptr<PrimitiveState>{state}.reset();
}

void killOne(void* primitive)
{
    void** slot = privateSlot(primitive);
    auto* state = static_cast<PrimitiveState*>(*slot);
    if (!state)
        return;
    *slot = nullptr;
    state->alive = false;
    state->owningWrapper = nullptr;
    if (state->orphanedNamespaces) {
        xmlFreeNsList(state->orphanedNamespaces);
        state->orphanedNamespaces = nullptr;
    }
    releaseState(state);
}

bool isContentType(xmlElementType type)
{
    return type == XML_ELEMENT_NODE || type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE ||
           type == XML_PI_NODE || type == XML_COMMENT_NODE;
}

void freeNode(xmlNodePtr node)
{
    if (!node)
        return;
    switch (node->type) {
    case XML_ATTRIBUTE_NODE:
        freeProp(reinterpret_cast<xmlAttrPtr>(node));
        return;
    case XML_NAMESPACE_DECL:
        freeNs(reinterpret_cast<xmlNsPtr>(node));
        return;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        freeDoc(reinterpret_cast<xmlDocPtr>(node));
        return;
    case XML_DTD_NODE:
        killSubtree(node);
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(node));
        return;
    default:
        killSubtree(node);
        xmlFreeNode(node);
    }
}

void freeNodeList(xmlNodePtr first)
{
    freeList(first, [](xmlNodePtr n) { freeNode(n); });
}

void freeProp(xmlAttrPtr attr)
{
    if (!attr)
        return;
    killAttribute(attr);
    xmlFreeProp(attr);
}

void freeNs(xmlNsPtr ns)
{
    if (!ns)
        return;
    killOne(ns);
    xmlFreeNs(ns);
}

void freeNsList(xmlNsPtr first)
{
    freeList(first, [](xmlNsPtr ns) { freeNs(ns); });
}

void freeDoc(xmlDocPtr doc)
{
    if (!doc)
        return;
    for (xmlNodePtr c = doc->children; c; c = c->next)
        killSubtree(c);
    for (xmlNsPtr ns = doc->oldNs; ns; ns = ns->next)
        killOne(ns);
    killOne(doc);
    xmlFreeDoc(doc);
}

void freePrimitive(void* primitive)
{
    if (primitive)
        freeNode(static_cast<xmlNodePtr>(primitive));
}

xmlNsPtr newNamespace(const xmlChar* href, const xmlChar* prefix)
{
    const std::optional<std::string> escaped = href ? escapedNamespaceName(view(href)) : std::nullopt;
    if (escaped)
        href = x(*escaped);
    if (!prefix || !xmlStrEqual(prefix, BAD_CAST "xml"))
        return xmlNewNs(nullptr, href, prefix);
    auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    if (!ns)
        return nullptr;
    std::memset(ns, 0, sizeof(xmlNs));
    ns->type = XML_LOCAL_NAMESPACE;
    ns->href = href ? xmlStrdup(href) : nullptr;
    ns->prefix = xmlStrdup(prefix);
    return ns;
}

void appendAttribute(xmlNodePtr element, xmlAttrPtr attr)
{
    attr->parent = element;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (!element->properties) {
        element->properties = attr;
    } else {
        xmlAttrPtr last = element->properties;
        while (last->next)
            last = last->next;
        last->next = attr;
        attr->prev = last;
    }
    if (attr->doc != element->doc)
        xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(attr), element->doc);
}

TemporaryDocument::TemporaryDocument(xmlNodePtr node)
{
    doc_ = xmlNewDoc(BAD_CAST "1.0");
    if (!doc_)
        return;
    root_ = node;
    while (root_->parent)
        root_ = root_->parent;
    xmlDocSetRootElement(doc_, root_);
}

TemporaryDocument::~TemporaryDocument()
{
    if (!doc_)
        return;
    xmlUnlinkNode(root_);
    doc_->children = doc_->last = nullptr;
    xmlFreeDoc(doc_);
    XMLNode::recursiveStripDocPointersFromNode(root_);
}

std::optional<std::string> adopt(xmlChar* s)
{
    if (!s)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(s));
    xmlFree(s);
    return out;
}

namespace {

struct BufferFree {
    void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
using OwnedBuffer = std::unique_ptr<xmlBuffer, BufferFree>;

// A buffer this big or smaller is kept for the thread's next serialisation.
constexpr unsigned kKeptBufferSize = 64 * 1024;

// The writer's sink: appends to a string or a byte vector.
template <class Sink> int appendTo(void* context, const char* bytes, int length)
{
    try {
        auto& out = *static_cast<Sink*>(context);
        out.insert(out.end(), bytes, bytes + length);
    } catch (...) {
        return -1;
    }
    return length;
}

// Closing writes nothing more: what a failed writer still holds goes with it.
struct OutputClose {
    void operator()(xmlOutputBufferPtr buffer) const
    {
        buffer->writecallback = nullptr;
        xmlOutputBufferClose(buffer);
    }
};
using OwnedOutput = std::unique_ptr<xmlOutputBuffer, OutputClose>;

bool isLoneElement(const void* primitive)
{
    return typeOf(primitive) == XML_ELEMENT_NODE && !static_cast<const xmlNode*>(primitive)->doc;
}

// An element outside any document, written compact (a stanza): straight into
// the caller's buffer, with the save module's own writer but without its
// UTF-8 to UTF-8 conversion stage and the buffers and lookups that stage
// costs. The text is UTF-8 either way and escaped alike.
bool writeLoneElement(xmlNodePtr node, xmlOutputWriteCallback append, void* context)
{
    // The writer and its page-sized buffer serve the thread's next element
    // too, pointed at that call's sink; one that failed is dropped.
    thread_local OwnedOutput kept;
    OwnedOutput buffer =
        kept ? std::move(kept) : OwnedOutput(xmlOutputBufferCreateIO(append, nullptr, context, nullptr));
    if (!buffer)
        return false;
    buffer->writecallback = append;
    buffer->context = context;
    buffer->written = 0;
    xmlNodeDumpOutput(buffer.get(), nullptr, node, 0, 0, "UTF-8");
    bool written = xmlOutputBufferFlush(buffer.get()) >= 0 && !buffer->error;
    buffer->context = nullptr;
    if (written)
        kept = std::move(buffer);
    return written;
}

std::optional<std::string> serializeLoneElement(xmlNodePtr node)
{
    std::string out;
    if (!writeLoneElement(node, appendTo<std::string>, &out))
        return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> serialize(void* primitive, unsigned options)
{
    if (isLoneElement(primitive) && (options & kXMLNodeCompactEmptyElement) && !(options & kXMLNodePrettyPrint))
        return serializeLoneElement(static_cast<xmlNodePtr>(primitive));
    // The page-sized buffer of the save module is reused by the thread's
    // next call rather than allocated and freed every time.
    thread_local OwnedBuffer spare;
    OwnedBuffer buffer = spare ? std::move(spare) : OwnedBuffer(xmlBufferCreate());
    if (!buffer)
        return std::nullopt;
    // Growing by doubling keeps a large element's text linear to write.
    xmlBufferSetAllocationScheme(buffer.get(), XML_BUFFER_ALLOC_DOUBLEIT);
    int flags = 0;
    if (!(options & kXMLNodeCompactEmptyElement))
        flags |= XML_SAVE_NO_EMPTY;
    if (options & kXMLNodePrettyPrint)
        flags |= XML_SAVE_FORMAT;
    std::optional<std::string> out;
    if (xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer.get(), "UTF-8", flags)) {
        long written = xmlSaveTree(ctxt, static_cast<xmlNodePtr>(primitive));
        // Closing flushes the encoder into the buffer.
        if (xmlSaveClose(ctxt) >= 0 && written >= 0)
            out.emplace(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), xmlBufferLength(buffer.get()));
    }
    if (buffer->size <= kKeptBufferSize) {
        xmlBufferEmpty(buffer.get());
        spare = std::move(buffer);
    }
    return out;
}

bool appendCompactLoneElement(void* primitive, std::vector<std::uint8_t>& out)
{
    if (!primitive || !isLoneElement(primitive))
        return false;
    std::size_t before = out.size();
    if (!writeLoneElement(static_cast<xmlNodePtr>(primitive), appendTo<std::vector<std::uint8_t>>, &out))
        out.resize(before);
    return true;
}

} // namespace tov::xmlprim
