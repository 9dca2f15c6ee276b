// The XML element tree of the XMPP library: thin wrappers over libxml2 nodes,
// attributes, namespace declarations and documents (their primitives). A
// wrapper keeps no copy of the data; every read and change goes to libxml2.
//
// Ownership. A wrapper whose owner() is empty owns its primitive and frees it
// (with its subtree) when it goes. A wrapper handed out for a primitive inside
// a tree holds the wrapper it was asked from as its owner, so any wrapper into
// a tree keeps the whole tree alive. Adding a node to an element makes the
// element's wrapper its owner; detaching a node makes its wrapper the owner
// of the detached subtree. Any number of wrappers may stand for one
// primitive; two are equal when they are of the same class and wrap the same
// primitive.
//
// A wrapper whose primitive was freed (a removed child, a subtree whose owner
// went, text merged into a neighbour) turns inert: it answers like
// XMLInvalidNode. Nothing here needs the caller to track that.
//
// Threads: a tree and all wrappers into it are used from one queue at a time.
// The last libxml2 error is kept per thread. No process-wide libxml2 setting
// is changed: parse and serialisation options are passed per call, and no
// DTD or external entity is ever loaded.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlAttr;
struct _xmlNs;
struct _xmlDoc;

namespace tov {

class XMLElement;
class XMLDocument;
class XMLAttributeNode;
class XMLNamespaceNode;
class XMLInvalidNode;

namespace xmlprim {
struct PrimitiveState;
}

// libxml2's node type numbers; kind() answers other numbers as they are.
enum class XMLNodeKind : int {
    Invalid = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CDATASection = 4,
    EntityReference = 5,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DTD = 14,
    Namespace = 18,
};

// Option bits of XMLStringWithOptions.
inline constexpr unsigned kXMLNodeCompactEmptyElement = 4;
inline constexpr unsigned kXMLNodePrettyPrint = 131072;

inline constexpr const char* kXMLErrorDomain = "XMLErrorDomain";
// Code of the error objectsForXQuery answers.
inline constexpr long kXMLErrorXQueryUnsupported = 2;

// Programming errors (adding a node that has a parent, an index past the end)
// go to this handler with their message; nothing is changed by the call. The
// default writes the message to the platform log. An empty handler restores
// the default; the previous handler is returned.
using XMLAssertionHandler = std::function<void(std::string_view message)>;
XMLAssertionHandler setXMLAssertionHandler(XMLAssertionHandler handler);

// String helpers of the tree: the text without leading and trailing white
// space and line ends (Unicode's sets); the text's UTF-8 bytes as libxml2's
// character type (libxml2's xmlChar is unsigned char), valid while the
// string lives unchanged.
struct NSStringXML {
    static std::string stringByTrimming(std::string_view text);
    static const unsigned char* xmlChar(const std::string& text)
    {
        return reinterpret_cast<const unsigned char*>(text.c_str());
    }
};

// How setStringValue treats references in the value: kept as text (escaped),
// or decoded first.
enum class XMLEntities { AsText, Resolve };

class XMLNode : public fd::Object {
public:
    using NodeList = std::vector<fd::Ref<XMLNode>>;

    // An inert wrapper (no primitive), as XMLInvalidNode answers.
    XMLNode();
    // Wraps a primitive (see nodeWithPrimitive for the owner rule).
    XMLNode(void* primitive, fd::Ref<XMLNode> owner);
    ~XMLNode() override;

    // ---- creation: each answers a new owning wrapper, nullptr when libxml2 cannot make it ----
    static fd::Ref<XMLElement> elementWithName(std::string_view name);
    static fd::Ref<XMLElement> elementWithNameStringValue(std::string_view name, std::string_view stringValue);
    static fd::Ref<XMLElement> elementWithNameURI(std::string_view name, std::optional<std::string_view> uri);
    static fd::Ref<XMLElement> elementWithName(std::string_view name, const NodeList& children,
                                               const NodeList& attributes);
    static fd::Ref<XMLAttributeNode> attributeWithName(std::string_view name, std::string_view stringValue);
    static fd::Ref<XMLAttributeNode> attributeWithName(std::string_view name, std::optional<std::string_view> uri,
                                                       std::string_view stringValue);
    // The name is the prefix (empty: none), the value the URI.
    static fd::Ref<XMLNamespaceNode> namespaceWithName(std::string_view name, std::string_view stringValue);
    static fd::Ref<XMLNode> processingInstructionWithName(std::string_view name, std::string_view stringValue);
    static fd::Ref<XMLNode> commentWithStringValue(std::string_view stringValue);
    static fd::Ref<XMLNode> textWithStringValue(std::string_view stringValue);
    // A plain init gives the inert node.
    static fd::Ref<XMLInvalidNode> init();

    // ---- wrapping primitives ----
    // A plain XMLNode for the primitive (nullptr for none). With no owner the
    // wrapper owns the primitive, unless another wrapper owns it already, in
    // which case that one becomes the owner.
    static fd::Ref<XMLNode> nodeWithPrimitive(_xmlNode* primitive, fd::Ref<XMLNode> owner);
    // The class for the primitive's kind: element, attribute, document,
    // namespace (without parent), any other a plain node.
    static fd::Ref<XMLNode> nodeWithUnknownPrimitive(void* primitive, fd::Ref<XMLNode> owner);

    // ---- node operations ----
    XMLNodeKind kind() const;
    virtual std::optional<std::string> name() const;
    virtual void setName(std::string_view name);
    virtual std::optional<std::string> stringValue() const;
    virtual void setStringValue(std::string_view value);
    // With Resolve, character references, the five predefined entities and
    // the internal entities the node's document declares are decoded before
    // the text is set (one level, never an external entity); any other
    // reference stays as written.
    void setStringValue(std::string_view value, XMLEntities entities);
    // The string value as a text value; nil where stringValue has none.
    fd::Value objectValue() const;
    // Sets the text of a string, the decimal text of a number or the string
    // value of a node; any other value empties the content.
    void setObjectValue(const fd::Value& value);
    virtual std::uint32_t index() const;
    virtual std::uint32_t level() const;
    virtual fd::Ref<XMLDocument> rootDocument() const;
    virtual fd::Ref<XMLNode> parent() const;
    virtual fd::Ref<XMLNode> previousSibling() const;
    virtual fd::Ref<XMLNode> nextSibling() const;
    virtual std::uint32_t childCount() const;
    virtual NodeList children() const;
    virtual fd::Ref<XMLNode> childAtIndex(std::uint32_t index) const;
    virtual fd::Ref<XMLNode> previousNode() const;
    virtual fd::Ref<XMLNode> nextNode() const;
    virtual void detach();
    std::string XPath() const;
    // nullopt when libxml2 cannot write the node.
    std::optional<std::string> XMLStringWithOptions(unsigned options) const;
    std::string XMLString() const;
    std::string description() const override;
    // Runs an XPath query with this node as context node. A node kind that
    // cannot be queried answers an empty list.
    fd::ErrorOr<NodeList> nodesForXPath(std::string_view xpath) const;
    // Canonical XML 1.0 (inclusive) of a content node with its subtree or of
    // a document, with or without comments; nullopt for the other kinds or
    // when libxml2 cannot write it.
    std::optional<std::string> canonicalXMLStringPreservingComments(bool preserveComments) const;
    // XQuery is not supported here (libxml2 has no XQuery engine): an error
    // in XMLErrorDomain with code kXMLErrorXQueryUnsupported that says so.
    // An inert node answers an empty list. The constants are not used.
    fd::ErrorOr<std::vector<fd::Value>> objectsForXQuery(std::string_view xquery) const;
    fd::ErrorOr<std::vector<fd::Value>> objectsForXQuery(std::string_view xquery, const fd::Value& constants) const;
    virtual std::optional<std::string> localName() const;
    virtual std::string prefix() const;
    virtual std::optional<std::string> URI() const;
    virtual void setURI(std::optional<std::string_view> uri);
    // A deep copy in a new owning wrapper; nullptr for kinds that cannot be copied.
    virtual fd::Ref<XMLNode> copy() const;

    bool isEqual(const fd::Object& other) const override;
    std::size_t hash() const override;

    // ---- names ----
    static std::optional<std::string> localNameForName(std::optional<std::string_view> name);
    static std::string prefixForName(std::optional<std::string_view> name);
    // {prefix, local name}: no colon gives an empty prefix and the whole name.
    static std::pair<std::string, std::optional<std::string>> getPrefixLocalNameForName(
        std::optional<std::string_view> name);
    // Whether a colon stands after the first character, and the part after it.
    static std::pair<bool, std::string> getHasPrefixLocalNameForName(std::string_view name);

    // The last libxml2 error reported on this thread, nullopt when none.
    static std::optional<fd::Error> lastError();

    // ---- primitive operations, used by the wrappers and the stream parser ----
    static void detachChild(_xmlNode* node, bool clean, bool fixNamespaces);
    static void detachChild(_xmlNode* node);
    static void removeChild(_xmlNode* node);
    static void removeAllChildrenFromNode(_xmlNode* node);
    static void detachAttribute(_xmlAttr* attr, bool clean);
    static void detachAttribute(_xmlAttr* attr);
    static void removeAttribute(_xmlAttr* attr);
    static void removeAllAttributesFromNode(_xmlNode* node);
    static void detachNamespace(_xmlNs* ns, _xmlNode* node);
    static void removeNamespace(_xmlNs* ns, _xmlNode* node);
    static void removeAllNamespacesFromNode(_xmlNode* node);
    static void recursiveMigrateNamespace(_xmlNs* ns, _xmlNs* copy, _xmlNode* node);
    static void recursiveFixDefaultNamespacesInNode(_xmlNode* node, _xmlNode* newRoot);
    static void stripDocPointersFromAttr(_xmlAttr* attr);
    static void recursiveStripDocPointersFromNode(_xmlNode* node);
    static void recursiveStripNamespace(_xmlNs* ns, _xmlNode* node);

    // The wrapped primitive while it lives, else nullptr.
    void* genericPtr() const;
    const fd::Ref<XMLNode>& owner() const { return owner_; }

protected:
    void wrap(void* primitive, fd::Ref<XMLNode> owner);
    fd::Ref<XMLNode> self() const;
    // The primitive as a node while it lives.
    _xmlNode* livingNode() const { return static_cast<_xmlNode*>(genericPtr()); }
    bool isContentNode() const;
    // Makes this wrapper the owner's child: the tree owns the primitive now.
    void adoptInto(XMLNode& node) const;
    // Takes over a primitive that this wrapper must own from now on.
    void becomeOwner();
    // Wrapper of a primitive inside the tree, owned through this wrapper.
    fd::Ref<XMLNode> wrapInTree(void* primitive) const;
    // Copies the identity of another wrapper (same primitive, same owner).
    void wrapSameAs(const XMLNode& other);
    static void reportAssertion(const char* format, ...) __attribute__((format(printf, 1, 2)));

    friend class XMLElement;
    friend class XMLAttributeNode;
    friend class XMLNamespaceNode;
    friend class XMLDocument;

private:
    void release();

    void* genericPtr_ = nullptr;
    fd::Ref<XMLNode> owner_;
    xmlprim::PrimitiveState* state_ = nullptr;
};

} // namespace tov
