// Node values beyond plain text: references resolved on the way in, the
// canonical form of a subtree, and the XQuery entry that says it is missing.
#include "xmpp/xml/XMLNode.h"

#include "xmpp/xml/XMLPrimitives.h"

#include <libxml/c14n.h>
#include <libxml/chvalid.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <charconv>

namespace tov {

using namespace xmlprim;

namespace {

// The text a reference stands for ("amp", "#60", "#x3C", a declared internal
// entity), nullopt when it is none of those.
std::optional<std::string> xmlValueDecodedReference(std::string_view body, xmlDocPtr doc)
{
    // A body of just "#" fails the size test and goes on to the entity lookup. Only a lower-case
    // "x" selects hexadecimal, so "#X3C" is parsed as decimal, stops at the "X" and gives nullopt.
    if (body.size() > 1 && body[0] == '#') {
        bool hex = body[1] == 'x';
        std::string_view digits = body.substr(hex ? 2 : 1);
        unsigned long code = 0;
        const char* end = digits.data() + digits.size();
        auto [stop, ec] = std::from_chars(digits.data(), end, code, hex ? 16 : 10);
        // Every character has to be a digit: for "#60z" from_chars stops at the "z", short of the
        // end, and the reference is refused. Code points that XML forbids, such as 0, are refused
        // too.
        if (digits.empty() || ec != std::errc() || stop != end || code > 0x10FFFF || !xmlIsCharQ(code))
            return std::nullopt;
        xmlChar bytes[8];
        int length = xmlCopyCharMultiByte(bytes, static_cast<int>(code));
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    if (body.empty())
        return std::nullopt;
    std::string name(body);
    xmlEntityPtr entity = xmlGetDocEntity(doc, x(name));
    if (!entity || !entity->content)
        return std::nullopt;
    // External and parameter entities give nullopt, so the caller leaves such a reference as
    // written.
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY && entity->etype != XML_INTERNAL_PREDEFINED_ENTITY)
        return std::nullopt;
    return text(entity->content);
}

// One pass from left to right that never rescans what it has put out: "&amp;lt;" becomes "&lt;",
// not "<", because the search resumes at "lt;" behind the first semicolon.
std::string xmlValueResolveReferences(std::string_view value, xmlDocPtr doc)
{
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t amp = value.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(value.substr(i));
            break;
        }
        out.append(value.substr(i, amp - i));
        std::size_t semicolon = value.find(';', amp + 1);
        std::optional<std::string> decoded;
        if (semicolon != std::string_view::npos)
            decoded = xmlValueDecodedReference(value.substr(amp + 1, semicolon - amp - 1), doc);
        // Only the "&" is consumed here, not the text up to the semicolon. In "a & b &lt; c" the
        // first body is " b &lt", which is no reference; resuming right behind the first "&" lets
        // "&lt;" still resolve.
        if (!decoded) {
            out += '&';
            i = amp + 1;
            continue;
        }
        out += *decoded;
        i = semicolon + 1;
    }
    return out;
}

// Visibility for the canonical writer: the subtree under `root`, with the
// attributes and namespace declarations of its elements.
int xmlValueInSubtree(void* root, xmlNodePtr node, xmlNodePtr parent)
{
    // A namespace declaration has no parent link, so the climb starts at the element passed along
    // with it.
    xmlNodePtr n = node && node->type != XML_NAMESPACE_DECL ? node : parent;
    for (; n; n = n->parent)
        if (n == root)
            return 1;
    return 0;
}

std::optional<std::string> xmlValueCanonical(xmlDocPtr doc, xmlNodePtr root, bool preserveComments)
{
    xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
    if (!out)
        return std::nullopt;
    // Without a root the whole document is written; both calls return a negative number on
    // failure.
    int written = root ? xmlC14NExecute(doc, xmlValueInSubtree, root, XML_C14N_1_0, nullptr,
                                        preserveComments ? 1 : 0, out)
                       : xmlC14NDocSaveTo(doc, nullptr, XML_C14N_1_0, nullptr, preserveComments ? 1 : 0, out);
    std::optional<std::string> result;
    // The bytes are copied out here because closing the buffer frees them.
    if (written >= 0)
        result.emplace(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
    xmlOutputBufferClose(out);
    return result;
}

} // namespace

void XMLNode::setStringValue(std::string_view value, XMLEntities entities)
{
    void* p = genericPtr();
    if (!p)
        return;
    if (entities == XMLEntities::AsText) {
        setStringValue(value);
        return;
    }
    // Nodes and attributes know their document; a namespace declaration has none.
    xmlDocPtr doc = typeOf(p) == XML_NAMESPACE_DECL ? nullptr : static_cast<xmlNodePtr>(p)->doc;
    // With a null doc, character references and the five predefined entities still resolve, while
    // declared ones stay as written.
    setStringValue(xmlValueResolveReferences(value, doc));
}

std::optional<std::string> XMLNode::canonicalXMLStringPreservingComments(bool preserveComments) const
{
    void* p = genericPtr();
    if (!p)
        return std::nullopt;
    if (typeOf(p) == XML_DOCUMENT_NODE)
        return xmlValueCanonical(static_cast<xmlDocPtr>(p), nullptr, preserveComments);
    // Attributes and namespace declarations end here with nullopt.
    if (!isContentType(typeOf(p)))
        return std::nullopt;
    auto* node = static_cast<xmlNodePtr>(p);
    if (node->doc)
        return xmlValueCanonical(node->doc, node, preserveComments);
    // Although the method is const, this relinks the top of the node's tree for the length of the
    // call. The destructor undoes it after the result string has been built.
    TemporaryDocument temporary(node);
    if (!temporary.doc())
        return std::nullopt;
    return xmlValueCanonical(temporary.doc(), node, preserveComments);
}

fd::ErrorOr<std::vector<fd::Value>> XMLNode::objectsForXQuery(std::string_view xquery) const
{
    return objectsForXQuery(xquery, fd::Value());
}

fd::ErrorOr<std::vector<fd::Value>> XMLNode::objectsForXQuery(std::string_view, const fd::Value&) const
{
    // Having no primitive is not an error: the result is an empty list, and the unsupported error
    // is kept for live nodes.
    if (!genericPtr())
        return std::vector<fd::Value>{};
    return fd::Error::withDescription(kXMLErrorDomain, kXMLErrorXQueryUnsupported, "XQuery is not supported");
}

} // namespace tov
