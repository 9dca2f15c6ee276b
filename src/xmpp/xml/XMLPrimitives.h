// Internal to the XML tree and the stream parser: libxml2-level helpers.
// Includes libxml2; never include this from a public header.
#pragma once

#include "xmpp/xml/XMLNode.h"

#include <libxml/tree.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::xmlprim {

// What the wrappers know about one wrapped primitive. The primitive's
// _private field points to it and holds one reference; each wrapper holds
// another. Freeing the primitive through freeNode() and friends marks it
// dead and drops the primitive's reference, so old wrappers turn inert.
struct PrimitiveState {
    std::atomic<std::uint32_t> refs{1};
    bool alive = true;
    // The wrapper that frees the primitive, or nullptr when a tree owns it.
    XMLNode* owningWrapper = nullptr;
    // Declarations that wrappers of this attribute made and left behind;
    // freed with the attribute.
    xmlNsPtr orphanedNamespaces = nullptr;
};

// The state of a primitive, made on first use; one reference for the caller.
PrimitiveState* retainState(void* primitive);
void releaseState(PrimitiveState* state);

inline xmlElementType typeOf(const void* primitive)
{
    // Nodes, attributes, documents and DTDs begin with _private then type;
    // a namespace declaration begins with next then type: the same offset.
    return static_cast<const xmlNode*>(primitive)->type;
}

bool isContentType(xmlElementType type);

// Frees a primitive (with its subtree) and turns every wrapper into it inert.
void freeNode(xmlNodePtr node);
void freeNodeList(xmlNodePtr first);
void freeProp(xmlAttrPtr attr);
void freeNs(xmlNsPtr ns);
void freeNsList(xmlNsPtr first);
void freeDoc(xmlDocPtr doc);
void freePrimitive(void* primitive);
// Frees each item of a linked list (nodes, attributes, declarations) in turn.
template <class T, class Free> void freeList(T* first, Free free)
{
    while (first) {
        T* next = first->next;
        free(first);
        first = next;
    }
}
// Marks one primitive dead before libxml2 frees it on its own.
void killOne(void* primitive);

// libxml2 writes a namespace name between quotes as it is kept, so the tree
// keeps it written as an attribute value must be, in the one form the parser
// reads back to itself: "&" (which the parser keeps as "&#38;"), "<", '"' and
// white space escaped, every other reference resolved; an "&" that begins no
// reference is one. nullopt when the name is so already.
std::optional<std::string> escapedNamespaceName(std::string_view name);
// Keeps every namespace name declared in the subtree so (a parser's tree).
void escapeNamespaceNames(xmlNodePtr top);
// A new declaration outside any list, its name kept escaped; also for the
// prefix "xml", which xmlNewNs refuses. nullptr when out of memory.
xmlNsPtr newNamespace(const xmlChar* href, const xmlChar* prefix);
// Appends an attribute to an element's list without libxml2's replacing of
// same-named attributes.
void appendAttribute(xmlNodePtr element, xmlAttrPtr attr);

// Text of a libxml2 string; nullopt for none.
inline std::optional<std::string> text(const xmlChar* s)
{
    if (!s)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(s));
}
// An attribute's value as its single text child holds it; nullopt otherwise.
inline std::optional<std::string> attributeText(xmlAttrPtr attr)
{
    if (!attr || !attr->children || attr->children->type != XML_TEXT_NODE)
        return std::nullopt;
    return text(attr->children->content);
}
inline std::string_view view(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}
// Takes over a string libxml2 allocated.
std::optional<std::string> adopt(xmlChar* s);
// An owned NUL-terminated copy for libxml2 calls.
inline std::string z(std::string_view s)
{
    return std::string(s);
}
inline const xmlChar* x(const std::string& s)
{
    return NSStringXML::xmlChar(s);
}

// The XML of a node with libxml2's save module, per call: option bit 4
// writes empty elements as one tag, 131072 pretty prints.
std::optional<std::string> serialize(void* primitive, unsigned options);
// Appends what serialize(primitive, kXMLNodeCompactEmptyElement) gives for an
// element outside any document, without a string between (nothing when the
// writer fails); false, with `out` untouched, for anything else.
bool appendCompactLoneElement(void* primitive, std::vector<std::uint8_t>& out);

// A query over a tree without document (XPath, canonical form) needs one:
// this puts the top of the node's tree under a temporary document and takes
// it away again, leaving the tree without document pointers as before.
class TemporaryDocument {
public:
    // doc() is nullptr when libxml2 cannot make the document.
    explicit TemporaryDocument(xmlNodePtr node);
    ~TemporaryDocument();
    TemporaryDocument(const TemporaryDocument&) = delete;
    TemporaryDocument& operator=(const TemporaryDocument&) = delete;
    xmlDocPtr doc() const { return doc_; }

private:
    xmlDocPtr doc_ = nullptr;
    xmlNodePtr root_ = nullptr;
};

// Stores the error as this thread's last libxml2 error (none removes it).
void recordError(void* userData, xmlErrorPtr error);

} // namespace tov::xmlprim
