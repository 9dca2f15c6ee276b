// The wrapper base of the XML tree: ownership links, node operations, path
// text, serialisation, XPath queries and the primitive-level tree surgery.
#include "xmpp/xml/XMLNode.h"

#include "foundation/Log.h"
#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLDocument.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLInvalidNode.h"
#include "xmpp/xml/XMLNamespaceNode.h"
#include "xmpp/xml/XMLPrimitives.h"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <typeinfo>

namespace tov {

using namespace xmlprim;

namespace {

// A function-local static is built on first use, so the lock works even when called during the
// static initialisation of another file.
std::mutex& assertionMutex()
{
    static std::mutex m;
    return m;
}

// Access it only while holding assertionMutex(); setXMLAssertionHandler and reportAssertion both
// do.
XMLAssertionHandler& assertionHandler()
{
    static XMLAssertionHandler handler;
    return handler;
}

// Holds its own copy of the message, so it outlives the libxml2 error it was taken from.
struct LastError {
    int code = 0;
    std::string message;
};
// One slot for each thread, so a failing parse or query on one thread does not show up in
// lastError() on another.
thread_local std::optional<LastError> tLastError;

// Whether a code point is white space or a line end in Unicode's sense.
bool isSpaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point starting at s[i]; its length in `len` (1 for bad bytes).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len)
{
    auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80)
        return b;
    // The lead byte tells how many bytes follow: 0xC2 one, 0xE2 two, 0xF0 three. A byte from 0x80
    // to 0xBF cannot lead and gives 0, which is treated as bad below.
    std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text is bad too. U+FFFD is not white space, so trimming
    // stops at such bytes and keeps them.
    if (extra == 0 || i + extra >= s.size())
        return 0xFFFD;
    // Keeps the payload bits of the lead byte: five, four or three for one, two or three further
    // bytes. For C2 A0 this leaves 2, and the loop makes it (2 << 6) | 0x20 = 0xA0, the no-break
    // space.
    char32_t c = b & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (cont & 0x3F);
    }
    // Set only after the whole sequence has passed, so a bad one still advances by a single byte.
    len = extra + 1;
    return c;
}

// Position of the code point that ends at `end` (exclusive), stepping back over continuation bytes.
std::size_t previousStart(std::string_view s, std::size_t end)
{
    // Needs `end` above 0. It looks back over four bytes at most, the longest UTF-8 sequence, so a
    // run of stray continuation bytes does not send it far back.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4)
        --i;
    return i;
}

xmlNodePtr asNode(void* p)
{
    return static_cast<xmlNodePtr>(p);
}

bool listsChildren(xmlElementType t)
{
    return isContentType(t) || t == XML_DOCUMENT_NODE || t == XML_DTD_NODE;
}

std::uint32_t countChildren(xmlNodePtr node)
{
    std::uint32_t n = 0;
    for (xmlNodePtr c = node->children; c; c = c->next)
        ++n;
    return n;
}

// The element (from `node` upward) whose declaration list holds `ns`, or nullptr.
xmlNodePtr declaringElement(xmlNodePtr node, xmlNsPtr ns)
{
    // Stops at the first node that is not an element, which includes the document: only elements
    // have a declaration list.
    for (xmlNodePtr n = node; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d == ns)
                return n;
    return nullptr;
}

// Looks from `node` up to and including `top`. `top` must be `node` or one of its ancestors,
// because the walk reads nsDef and must not reach a document node, which has no such field.
bool declaredBetween(xmlNodePtr node, xmlNodePtr top, xmlNsPtr ns)
{
    for (xmlNodePtr n = node; n; n = n->parent) {
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d == ns)
                return true;
        if (n == top)
            break;
    }
    return false;
}

// Takes an item out of a sibling list whose head (and tail) its parent keeps.
template <class T> void unlink(T* item, T** head, T** tail)
{
    // Repairs the neighbours and the parent's ends but leaves the item's own links as they were;
    // the caller clears them. A null `head` or `tail` means there is no such pointer to update, as
    // for an item without parent.
    if (item->prev)
        item->prev->next = item->next;
    else if (head)
        *head = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else if (tail)
        *tail = item->prev;
}

void putFirst(xmlNodePtr node, xmlNsPtr ns)
{
    ns->next = node->nsDef;
    node->nsDef = ns;
}

void appendNamespace(xmlNodePtr node, xmlNsPtr ns)
{
    // Cuts the declaration from whatever list it was in, or its old successors would be carried
    // into this one.
    ns->next = nullptr;
    if (!node->nsDef) {
        node->nsDef = ns;
        return;
    }
    xmlNsPtr last = node->nsDef;
    while (last->next)
        last = last->next;
    last->next = ns;
}

// One level of the namespace fix: `copies` maps declarations outside the
// subtree to the copies made for them higher up.
void fixNamespaces(xmlNodePtr node, xmlNodePtr top, std::vector<std::pair<xmlNsPtr, xmlNsPtr>>& copies)
{
    if (node->type != XML_ELEMENT_NODE)
        return;
    // Remembers how many copies the ancestors made. What this level adds is dropped at the end,
    // since a declaration put on this node is out of scope for its siblings.
    std::size_t mark = copies.size();
    auto rebind = [&](xmlNsPtr& binding) {
        // A binding to a declaration inside the subtree travels with it and stays as it is.
        if (!binding || declaredBetween(node, top, binding))
            return;
        // Searches from the newest entry, so the copy made nearest to this node is used.
        for (auto it = copies.rbegin(); it != copies.rend(); ++it)
            if (it->first == binding) {
                binding = it->second;
                return;
            }
        if (xmlNsPtr copy = newNamespace(binding->href, binding->prefix)) {
            // The copy is declared on the node that needs it first, and nodes below reuse it. If a
            // node and its child share an outer namespace, one copy on the node serves both; if
            // two siblings share it and their parent does not, each gets its own.
            putFirst(node, copy);
            copies.emplace_back(binding, copy);
            binding = copy;
        }
    };
    rebind(node->ns);
    // Attributes come after the element's own binding, so an attribute in the same namespace finds
    // the copy just made and adds no second declaration.
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        rebind(a->ns);
    for (xmlNodePtr c = node->children; c; c = c->next)
        fixNamespaces(c, top, copies);
    copies.resize(mark);
}

} // namespace

void xmlprim::recordError(void*, xmlErrorPtr error)
{
    // A null error clears the slot for this thread.
    if (!error) {
        tLastError.reset();
        return;
    }
    // Copies code and text, because libxml2 reuses its error structure for the next error.
    tLastError = LastError{error->code, error->message ? error->message : ""};
}

// Returns the handler it replaces, so a caller can put it back afterwards.
XMLAssertionHandler setXMLAssertionHandler(XMLAssertionHandler handler)
{
    std::lock_guard lock(assertionMutex());
    return std::exchange(assertionHandler(), std::move(handler));
}

std::string NSStringXML::stringByTrimming(std::string_view text)
{
    std::size_t begin = 0;
    // Moves forward by whole code points. Text that is all white space leaves `begin` at the end,
    // so the second loop does not run and the result is "".
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!isSpaceOrNewline(decodeAt(text, begin, len)))
            break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previousStart(text, end);
        std::size_t len = 0;
        char32_t c = decodeAt(text, start, len);
        // The decoded code point must end exactly at `end`; otherwise the tail is malformed and is
        // kept. For "x" followed by C2 A0, `start` is 1 and `len` 2, which reaches `end` 3, so the
        // no-break space goes and "x" remains.
        if (start + len != end || !isSpaceOrNewline(c))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

// ---- lifecycle ---------------------------------------------------------------

XMLNode::XMLNode() = default;

XMLNode::XMLNode(void* primitive, fd::Ref<XMLNode> owner)
{
    wrap(primitive, std::move(owner));
}

XMLNode::~XMLNode()
{
    // Frees the primitive if this wrapper owns it. owner_ is a member and is let go after this
    // body, so a tree it keeps alive outlasts the call.
    release();
}

// Binds the wrapper to a primitive in one of two roles: held by `owner`, which keeps the tree
// alive, or owning the primitive and freeing it in release(). At most one wrapper is recorded as
// owning.
void XMLNode::wrap(void* primitive, fd::Ref<XMLNode> owner)
{
    // Gives up the old primitive first; with a null `primitive` the wrapper then stays empty.
    release();
    if (!primitive)
        return;
    genericPtr_ = primitive;
    // The state is shared by the wrappers of one primitive. It records whether the primitive is
    // alive and which wrapper frees it.
    state_ = retainState(primitive);
    if (owner) {
        owner_ = std::move(owner);
        return;
    }
    if (state_->owningWrapper) {
        // Another wrapper frees the primitive; share it instead of freeing twice.
        owner_ = state_->owningWrapper->self();
        if (owner_)
            return;
    }
    // Reached when no other wrapper owns the primitive, or when the one recorded can no longer be
    // shared because its last reference is gone, as during its destruction. Its release() then
    // finds another owner in the state and does not free.
    state_->owningWrapper = this;
}

void XMLNode::wrapSameAs(const XMLNode& other)
{
    void* p = other.genericPtr();
    if (!p) {
        // Taking over from an empty wrapper empties this one too.
        release();
        return;
    }
    // The same owner; a wrapper that owns its primitive becomes the owner of the new one.
    wrap(p, other.owner_ ? other.owner_ : other.self());
}

void XMLNode::release()
{
    if (state_) {
        // Frees only when this wrapper is the recorded owner and the primitive still lives. A
        // primitive that was linked into a tree has had its owner cleared and goes with the tree.
        if (state_->alive && state_->owningWrapper == this) {
            // Cleared before freeing, so the state no longer names a wrapper that is giving up its
            // primitive.
            state_->owningWrapper = nullptr;
            freePrimitive(genericPtr_);
        }
        // Comes last, because the lines above still read the state.
        releaseState(state_);
    }
    state_ = nullptr;
    genericPtr_ = nullptr;
}

// The gate for access to the primitive: it turns to nullptr once the state is no longer alive, so
// a wrapper that outlives its node acts like an empty one. Use it and not genericPtr_ for reading.
void* XMLNode::genericPtr() const
{
    return state_ && state_->alive ? genericPtr_ : nullptr;
}

fd::Ref<XMLNode> XMLNode::self() const
{
    // Gives nullptr when no shared reference holds the object, which includes the time of its
    // constructor. The const cast is there because const methods also hand out the wrapper as an
    // owner.
    return std::static_pointer_cast<XMLNode>(std::const_pointer_cast<fd::Object>(weak_from_this().lock()));
}

// Hands responsibility for `node` to the tree this wrapper stands for. After it no wrapper is
// recorded as owning the primitive, so it is freed with the tree and not by the wrapper that made
// it.
void XMLNode::adoptInto(XMLNode& node) const
{
    fd::Ref<XMLNode> tree = self();
    // The owning wrapper may be a different one from `node`. It too must now keep the tree alive,
    // or the primitive could be freed while it is still in use.
    if (node.state_ && node.state_->owningWrapper && node.state_->owningWrapper != &node)
        node.state_->owningWrapper->owner_ = tree;
    if (node.state_)
        node.state_->owningWrapper = nullptr;
    node.owner_ = std::move(tree);
}

void XMLNode::becomeOwner()
{
    if (!state_)
        return;
    // The recorded wrapper keeps the duty to free; two owners would free the same memory twice.
    if (state_->owningWrapper && state_->owningWrapper != this)
        return; // already owned by another wrapper of the same primitive
    state_->owningWrapper = this;
    // This may drop the last reference to the old tree and free it, so the primitive must already
    // be unlinked from that tree when this is called.
    owner_.reset();
}

bool XMLNode::isContentNode() const
{
    void* p = genericPtr();
    return p && isContentType(typeOf(p));
}

fd::Ref<XMLNode> XMLNode::wrapInTree(void* primitive) const
{
    if (!primitive)
        return nullptr;
    // Makes a new wrapper on each call, with this one as owner, so the tree lives as long as a
    // result is held. Two results for one node are different objects; compare them with isEqual,
    // not by pointer.
    return nodeWithUnknownPrimitive(primitive, self());
}

void XMLNode::reportAssertion(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to fit the buffer, with the terminating NUL kept.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    XMLAssertionHandler handler;
    {
        std::lock_guard lock(assertionMutex());
        // Copies the handler under the lock and calls it after the lock is gone, so a handler may
        // itself call setXMLAssertionHandler without a deadlock.
        handler = assertionHandler();
    }
    if (handler)
        handler(buf);
    else
        fd::log("%s", buf);
}

// ---- creation ------------------------------------------------------------------

fd::Ref<XMLElement> XMLNode::elementWithName(std::string_view name)
{
    // A string_view need not end in a NUL, which libxml2 expects, hence the copy here and in the
    // other factories.
    std::string n(name);
    xmlNodePtr node = xmlNewNode(nullptr, x(n));
    // No owner is passed, so the wrapper owns the new element until it is put into a tree.
    return node ? fd::make<XMLElement>(node, nullptr) : nullptr;
}

fd::Ref<XMLElement> XMLNode::elementWithNameStringValue(std::string_view name, std::string_view stringValue)
{
    fd::Ref<XMLElement> e = elementWithName(name);
    if (e)
        e->setStringValue(stringValue);
    return e;
}

fd::Ref<XMLElement> XMLNode::elementWithNameURI(std::string_view name, std::optional<std::string_view> uri)
{
    fd::Ref<XMLElement> e = elementWithName(name);
    // Without `uri` the element stays in no namespace.
    if (e)
        e->setURI(uri);
    return e;
}

fd::Ref<XMLElement> XMLNode::elementWithName(std::string_view name, const NodeList& children,
                                             const NodeList& attributes)
{
    fd::Ref<XMLElement> e = elementWithName(name);
    if (e) {
        e->setChildren(children);
        e->setAttributes(attributes);
    }
    return e;
}

fd::Ref<XMLAttributeNode> XMLNode::attributeWithName(std::string_view name, std::string_view stringValue)
{
    std::string n(name), v(stringValue);
    // Without an element to attach to, libxml2 creates a free-standing attribute, which the
    // wrapper then owns.
    xmlAttrPtr attr = xmlNewProp(nullptr, x(n), x(v));
    return attr ? fd::make<XMLAttributeNode>(attr, nullptr) : nullptr;
}

fd::Ref<XMLAttributeNode> XMLNode::attributeWithName(std::string_view name, std::optional<std::string_view> uri,
                                                     std::string_view stringValue)
{
    fd::Ref<XMLAttributeNode> a = attributeWithName(name, stringValue);
    if (a)
        a->setURI(uri);
    return a;
}

fd::Ref<XMLNamespaceNode> XMLNode::namespaceWithName(std::string_view name, std::string_view stringValue)
{
    std::string prefix(name), uri(stringValue);
    // "" stands for the default namespace, which libxml2 marks by a null prefix.
    xmlNsPtr ns = newNamespace(x(uri), prefix.empty() ? nullptr : x(prefix));
    return ns ? fd::make<XMLNamespaceNode>(ns, nullptr, nullptr) : nullptr;
}

fd::Ref<XMLNode> XMLNode::processingInstructionWithName(std::string_view name, std::string_view stringValue)
{
    std::string n(name), v(stringValue);
    xmlNodePtr node = xmlNewPI(x(n), x(v));
    return node ? fd::make<XMLNode>(node, nullptr) : nullptr;
}

fd::Ref<XMLNode> XMLNode::commentWithStringValue(std::string_view stringValue)
{
    std::string v(stringValue);
    xmlNodePtr node = xmlNewComment(x(v));
    return node ? fd::make<XMLNode>(node, nullptr) : nullptr;
}

fd::Ref<XMLNode> XMLNode::textWithStringValue(std::string_view stringValue)
{
    std::string v(stringValue);
    // The text is taken literally: "&amp;" stays five characters and is not read as a reference.
    xmlNodePtr node = xmlNewText(x(v));
    return node ? fd::make<XMLNode>(node, nullptr) : nullptr;
}

// Answers a wrapper that has no primitive, for callers that create a node without saying of what
// kind.
fd::Ref<XMLInvalidNode> XMLNode::init()
{
    return fd::make<XMLInvalidNode>();
}

fd::Ref<XMLNode> XMLNode::nodeWithPrimitive(_xmlNode* primitive, fd::Ref<XMLNode> owner)
{
    return primitive ? fd::make<XMLNode>(primitive, std::move(owner)) : nullptr;
}

fd::Ref<XMLNode> XMLNode::nodeWithUnknownPrimitive(void* primitive, fd::Ref<XMLNode> owner)
{
    if (!primitive)
        return nullptr;
    // The kind of the primitive picks the wrapper class, so that virtual calls such as name() or
    // parent() fit the structure behind the pointer.
    switch (typeOf(primitive)) {
    case XML_ELEMENT_NODE:
        return fd::make<XMLElement>(primitive, std::move(owner));
    case XML_ATTRIBUTE_NODE:
        return fd::make<XMLAttributeNode>(primitive, std::move(owner));
    case XML_DOCUMENT_NODE:
        return fd::make<XMLDocument>(primitive, std::move(owner));
    case XML_NAMESPACE_DECL:
        // The element that declares the namespace is not known from the pointer alone, so
        // parent(), level() and index() have nothing to go by. nodesForXPath builds its namespace
        // wrappers itself for this reason.
        return fd::make<XMLNamespaceNode>(static_cast<xmlNsPtr>(primitive), nullptr, std::move(owner));
    // Text, comments, processing instructions and the like need no class of their own.
    default:
        return fd::make<XMLNode>(primitive, std::move(owner));
    }
}

namespace {

// An element's text set as escaped text read back for references comes back
// as the text itself (up to a NUL, as libxml2 reads it) in one text child,
// or none for no text: made so directly, without the escaping and the
// reading. Only a document that declares entities could read an escape
// otherwise; false there, and for text too long for libxml2's lengths.
bool setElementText(xmlNodePtr element, std::string_view value)
{
    xmlDocPtr doc = element->doc;
    // A DTD may define entities, so the caller takes the longer way through escaping and reading.
    if (doc && (doc->intSubset || doc->extSubset))
        return false;
    // find gives npos when there is no NUL, and substr then takes the whole text.
    std::string_view text = value.substr(0, value.find('\0'));
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    // The caller has already removed the old children, so no text needs no further work.
    if (text.empty())
        return true;
    xmlNodePtr child =
        xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size()));
    if (!child)
        return true;
    // Links the child by hand as the only one. This holds only for an element without children;
    // older ones would be lost from the list without being freed.
    child->parent = element;
    element->children = element->last = child;
    return true;
}

} // namespace

// ---- node operations ----------------------------------------------------------

XMLNodeKind XMLNode::kind() const
{
    void* p = genericPtr();
    // The enum shares its numbers with libxml2's node types, so the cast is the whole mapping.
    return p ? static_cast<XMLNodeKind>(typeOf(p)) : XMLNodeKind::Invalid;
}

std::optional<std::string> XMLNode::name() const
{
    xmlNodePtr node = livingNode();
    if (!node || !node->name)
        return std::nullopt;
    std::string n(view(node->name));
    // Adds the namespace prefix only to names that do not already carry a colon. "item" bound to
    // prefix "x" reads "x:item", while a stored "a:item" stays as it is.
    if (isContentType(node->type) && n.find(':') == std::string::npos && node->ns && node->ns->prefix)
        return std::string(view(node->ns->prefix)) + ":" + n;
    return n;
}

void XMLNode::setName(std::string_view name)
{
    xmlNodePtr node = livingNode();
    if (!node)
        return;
    std::string n(name);
    // Stores the name as given, colon included, and leaves the namespace binding alone.
    xmlNodeSetName(node, x(n));
}

std::optional<std::string> XMLNode::stringValue() const
{
    if (!isContentNode())
        return std::nullopt;
    // For an element this joins the text of all descendants: <a>x<b>y</b></a> gives "xy". libxml2
    // returns a new buffer that must be freed, hence adopt.
    return adopt(xmlNodeGetContent(livingNode()));
}

void XMLNode::setStringValue(std::string_view value)
{
    if (!isContentNode())
        return;
    xmlNodePtr node = livingNode();
    // Comes first, since setElementText links its one child without looking for older ones.
    // Element children are removed along with the text.
    removeAllChildrenFromNode(node);
    if (node->type == XML_ELEMENT_NODE && setElementText(node, value))
        return;
    std::string v(value);
    if (node->type != XML_ELEMENT_NODE) {
        // Text, comments and instructions keep their content as given: only
        // an element's content is read back for references.
        xmlNodeSetContent(node, x(v));
        return;
    }
    // xmlNodeSetContent reads references in an element's content, so "a&b" is first escaped to
    // "a&amp;b" and comes back as "a&b". The escaped buffer is a new allocation and is freed
    // below.
    xmlChar* escaped = xmlEncodeSpecialChars(node->doc, x(v));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

std::uint32_t XMLNode::index() const
{
    xmlNodePtr node = livingNode();
    std::uint32_t i = 0;
    // Counts the preceding siblings of any kind, text and comments included, so this is not a
    // position among elements.
    for (xmlNodePtr p = node ? node->prev : nullptr; p; p = p->prev)
        ++i;
    return i;
}

std::uint32_t XMLNode::level() const
{
    xmlNodePtr node = livingNode();
    std::uint32_t n = 0;
    // Counts the ancestors, the document included: the root element has level 1 in a document and
    // 0 in a tree without one.
    for (xmlNodePtr p = node ? node->parent : nullptr; p; p = p->parent)
        ++n;
    return n;
}

fd::Ref<XMLDocument> XMLNode::rootDocument() const
{
    xmlNodePtr node = livingNode();
    if (!node || !node->doc)
        return nullptr;
    // Passing self() as owner keeps the new wrapper from owning the document. It holds this node,
    // which in turn holds the tree.
    return fd::make<XMLDocument>(node->doc, self());
}

fd::Ref<XMLNode> XMLNode::parent() const
{
    xmlNodePtr node = livingNode();
    return node ? wrapInTree(node->parent) : nullptr;
}

fd::Ref<XMLNode> XMLNode::previousSibling() const
{
    xmlNodePtr node = livingNode();
    return node ? wrapInTree(node->prev) : nullptr;
}

fd::Ref<XMLNode> XMLNode::nextSibling() const
{
    xmlNodePtr node = livingNode();
    return node ? wrapInTree(node->next) : nullptr;
}

std::uint32_t XMLNode::childCount() const
{
    xmlNodePtr node = livingNode();
    // Node kinds that do not list children answer 0 even if their child pointer is set; children()
    // and childAtIndex() use the same test.
    if (!node || !listsChildren(node->type))
        return 0;
    return countChildren(node);
}

XMLNode::NodeList XMLNode::children() const
{
    xmlNodePtr node = livingNode();
    NodeList out;
    if (!node || !listsChildren(node->type))
        return out;
    // The list is a snapshot of wrappers, so later changes to the tree do not alter it.
    for (xmlNodePtr c = node->children; c; c = c->next)
        out.push_back(wrapInTree(c));
    return out;
}

fd::Ref<XMLNode> XMLNode::childAtIndex(std::uint32_t index) const
{
    xmlNodePtr node = livingNode();
    // A node without children answers nullptr quietly, whatever the index. The assertion is for a
    // list that exists but is too short.
    if (!node || !listsChildren(node->type) || !node->children)
        return nullptr;
    std::uint32_t i = 0;
    for (xmlNodePtr c = node->children; c; c = c->next, ++i)
        if (i == index)
            return wrapInTree(c);
    // The loop ran to the end, so `i` is now the number of children.
    reportAssertion("index (%u) beyond bounds (%u)", index, i);
    return nullptr;
}

fd::Ref<XMLNode> XMLNode::previousNode() const
{
    xmlNodePtr node = livingNode();
    if (!node)
        return nullptr;
    if (xmlNodePtr prev = node->prev) {
        // In document order the node before is the deepest last descendant of the previous
        // sibling. In <a><b><c/></b><d/></a> the node before d is c. Entity references are not
        // entered, because their children belong to the entity's declaration.
        while (prev->last && prev->type != XML_ENTITY_REF_NODE)
            prev = prev->last;
        return wrapInTree(prev);
    }
    // Without a previous sibling the parent comes next, but the document itself is not part of the
    // walk.
    if (!node->parent || node->parent->type == XML_DOCUMENT_NODE)
        return nullptr;
    return wrapInTree(node->parent);
}

fd::Ref<XMLNode> XMLNode::nextNode() const
{
    xmlNodePtr node = livingNode();
    if (!node)
        return nullptr;
    // Goes down first, the mirror image of previousNode(), with the same exception for entity
    // references.
    if (node->children && node->type != XML_ENTITY_REF_NODE)
        return wrapInTree(node->children);
    // With no children to enter, takes the nearest next sibling of the node or of an ancestor. In
    // the example of previousNode(), c has none, so the walk climbs to b and finds d.
    for (xmlNodePtr n = node; n; n = n->parent) {
        if (n->next)
            return wrapInTree(n->next);
        // Tested after the sibling check, so comments behind the root element are still visited
        // before the walk ends below the document.
        if (n->parent && n->parent->type == XML_DOCUMENT_NODE)
            break;
    }
    return nullptr;
}

void XMLNode::detach()
{
    xmlNodePtr node = livingNode();
    if (!node || !isContentType(node->type) || !node->parent)
        return;
    // Unlinks the node and copies the outer namespaces it uses before becomeOwner below lets go of
    // the old tree, which may free that tree.
    detachChild(node, true, true);
    becomeOwner();
}

// Starts with the last step for an attribute or namespace, then climbs and puts each element's
// step in front. The second "item" below the root "list" of a document gives "/list[1]/item[2]",
// and its attribute "id" adds "/@id".
std::string XMLNode::XPath() const
{
    void* p = genericPtr();
    if (!p)
        return {};
    std::string out;
    xmlNodePtr node = nullptr;
    if (typeOf(p) == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(p);
        std::string n = name().value_or("");
        // The slash is left out when no element precedes it, so a detached attribute reads "@id".
        out = attr->parent ? "/@" + n : "@" + n;
        node = attr->parent;
    } else if (typeOf(p) == XML_NAMESPACE_DECL) {
        auto* ns = dynamic_cast<const XMLNamespaceNode*>(this);
        std::string n = name().value_or("");
        node = ns ? ns->nsParentPtr() : nullptr;
        out = node ? "/namespace::" + n : "namespace::" + n;
    } else {
        node = asNode(p);
    }
    for (; node && node->type != XML_DOCUMENT_NODE; node = node->parent) {
        std::string nodeName(view(node->name));
        // The top of a tree without document gets neither slash nor position, so the path there
        // begins "list/item[2]".
        if (!node->parent && !node->doc) {
            out.insert(0, nodeName);
            continue;
        }
        // XPath positions start at 1, and only preceding siblings with the same name count.
        int position = 1;
        for (xmlNodePtr s = node->prev; s; s = s->prev)
            if (xmlStrEqual(s->name, node->name))
                ++position;
        out.insert(0, "/" + nodeName + "[" + std::to_string(position) + "]");
    }
    return out;
}

std::optional<std::string> XMLNode::XMLStringWithOptions(unsigned options) const
{
    void* p = genericPtr();
    // A wrapper without primitive gives "", while nullopt is left for a failed serialisation.
    if (!p)
        return std::string();
    std::optional<std::string> dump = serialize(p, options);
    // White space in a text node is its content, so it is returned without trimming.
    if (!dump || typeOf(p) == XML_TEXT_NODE)
        return dump;
    // Markup that starts and ends with a tag has nothing to trim: no copy.
    if (!dump->empty() && dump->front() == '<' && dump->back() == '>')
        return dump;
    return NSStringXML::stringByTrimming(*dump);
}

std::string XMLNode::XMLString() const
{
    return XMLStringWithOptions(0).value_or("");
}

std::string XMLNode::description() const
{
    return XMLString();
}

fd::ErrorOr<XMLNode::NodeList> XMLNode::nodesForXPath(std::string_view xpath) const
{
    void* p = genericPtr();
    if (!p)
        return NodeList{};
    // Settles the document and the context node first, since libxml2 evaluates a query against a
    // document. `temporary` is declared out here so that it lasts until the results are wrapped
    // and the context is freed.
    xmlDocPtr doc = nullptr;
    xmlNodePtr contextNode = nullptr;
    std::optional<TemporaryDocument> temporary;
    if (isContentType(typeOf(p))) {
        contextNode = asNode(p);
        doc = contextNode->doc;
        if (!doc) {
            // Query a doc-less tree through a temporary document over its top,
            // so the tree keeps its shape.
            doc = temporary.emplace(contextNode).doc();
            if (!doc)
                return fd::Error(kXMLErrorDomain, 1);
        }
    } else if (typeOf(p) == XML_DOCUMENT_NODE) {
        doc = static_cast<xmlDocPtr>(p);
        contextNode = asNode(p);
    } else {
        // Other kinds of node give an empty list and not an error.
        return NodeList{};
    }

    fd::ErrorOr<NodeList> result = NodeList{};
    if (xmlXPathContextPtr ctxt = xmlXPathNewContext(doc)) {
        // Relative paths in the query start from this node.
        ctxt->node = contextNode;
        ctxt->error = recordError;
        // Makes the prefixes declared on the root element known to the query; those declared
        // further down are not. The default namespace has no prefix to register, and in XPath 1.0
        // an unprefixed name matches elements in no namespace.
        if (xmlNodePtr root = xmlDocGetRootElement(doc))
            for (xmlNsPtr ns = root->nsDef; ns; ns = ns->next)
                if (ns->prefix)
                    xmlXPathRegisterNs(ctxt, ns->prefix, ns->href);
        std::string expr(xpath);
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(x(expr), ctxt);
        if (!obj) {
            std::optional<fd::Error> error = lastError();
            // Falls back to a general error when libxml2 reported no details.
            result = error ? *error : fd::Error(kXMLErrorDomain, 1);
        } else {
            NodeList nodes;
            // Queries that yield a number, string or boolean have no node set and give an empty
            // list.
            if (xmlNodeSetPtr set = obj->nodesetval) {
                for (int i = 0; i < set->nodeNr; ++i) {
                    xmlNodePtr n = set->nodeTab[i];
                    if (n->type == XML_NAMESPACE_DECL) {
                        // The query's namespace nodes are copies freed with it:
                        // answer the declaration in the tree.
                        auto* dup = reinterpret_cast<xmlNsPtr>(n);
                        // In its copies of namespace nodes libxml2 keeps the element they were
                        // found on in the `next` field, which is why this is read as a node.
                        auto* element = reinterpret_cast<xmlNodePtr>(dup->next);
                        xmlNsPtr real = element ? xmlSearchNs(element->doc, element, dup->prefix) : nullptr;
                        // The declaration may sit on an ancestor, and the wrapper needs the
                        // element that really holds it. The built-in "xml" namespace is in no
                        // element's list, so it finds no holder and is left out.
                        xmlNodePtr holder = real ? declaringElement(element, real) : nullptr;
                        if (holder)
                            nodes.push_back(fd::make<XMLNamespaceNode>(real, holder, self()));
                        continue;
                    }
                    if (temporary && n == reinterpret_cast<xmlNodePtr>(doc))
                        continue; // the temporary document goes away
                    nodes.push_back(wrapInTree(n));
                }
            }
            result = std::move(nodes);
            // Frees the query result but not the tree nodes it refers to, so the wrappers
            // collected above remain valid.
            xmlXPathFreeObject(obj);
        }
        xmlXPathFreeContext(ctxt);
    } else {
        result = fd::Error(kXMLErrorDomain, 1);
    }
    return result;
}

std::optional<std::string> XMLNode::localName() const
{
    return localNameForName(name());
}

std::string XMLNode::prefix() const
{
    return prefixForName(name());
}

std::optional<std::string> XMLNode::URI() const
{
    if (!isContentNode())
        return std::nullopt;
    xmlNodePtr node = livingNode();
    // Reports the binding of the node, which may point to a declaration on an ancestor.
    return node->ns ? text(node->ns->href) : std::nullopt;
}

void XMLNode::setURI(std::optional<std::string_view> uri)
{
    if (!isContentNode())
        return;
    xmlNodePtr node = livingNode();
    if (xmlNsPtr ns = node->ns) {
        bool own = false;
        // Only a declaration in the node's own list may be removed. An inherited one belongs to an
        // ancestor and may serve other nodes, so there the binding alone is dropped.
        for (xmlNsPtr d = node->nsDef; d; d = d->next)
            own = own || d == ns;
        if (own)
            removeNamespace(ns, node);
        node->ns = nullptr;
    }
    // nullopt leaves the node in no namespace, while "" goes on and declares an empty URI.
    if (!uri)
        return;
    std::string u(*uri);
    if (xmlNsPtr ns = newNamespace(x(u), nullptr)) {
        // The new declaration has no prefix, so a node that had one through its binding loses it
        // in name().
        putFirst(node, ns);
        node->ns = ns;
    }
}

fd::Ref<XMLNode> XMLNode::copy() const
{
    void* p = genericPtr();
    if (!p)
        return nullptr;
    switch (typeOf(p)) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE: {
        // A deep copy without document or parent, which its new wrapper owns.
        xmlNodePtr c = xmlDocCopyNode(asNode(p), nullptr, 1);
        if (!c)
            return nullptr;
        // Follows the class of this wrapper as well as the primitive, so an element held by a
        // plain XMLNode is copied into a plain XMLNode.
        if (c->type == XML_ELEMENT_NODE && dynamic_cast<const XMLElement*>(this))
            return fd::make<XMLElement>(c, nullptr);
        return fd::make<XMLNode>(c, nullptr);
    }
    case XML_DOCUMENT_NODE: {
        xmlDocPtr c = xmlCopyDoc(static_cast<xmlDocPtr>(p), 1);
        return c ? fd::make<XMLDocument>(c, nullptr) : nullptr;
    }
    case XML_DTD_NODE: {
        xmlDtdPtr c = xmlCopyDtd(static_cast<xmlDtdPtr>(p));
        return c ? fd::make<XMLNode>(c, nullptr) : nullptr;
    }
    // Kinds not listed are not copied by the base class. XMLNamespaceNode, for one, overrides
    // copy().
    default:
        return nullptr;
    }
}

bool XMLNode::isEqual(const fd::Object& other) const
{
    // The classes must match exactly; this also makes the cast below valid.
    if (typeid(*this) != typeid(other))
        return false;
    // Compares identity and not content: two wrappers of one node are equal, two nodes with the
    // same markup are not. Wrappers of one class that both lack a primitive compare equal.
    return genericPtr() == static_cast<const XMLNode&>(other).genericPtr();
}

std::size_t XMLNode::hash() const
{
    // Follows isEqual, and so changes when the primitive goes away. A wrapper used as a key in a
    // hashed container must not lose its primitive meanwhile.
    return reinterpret_cast<std::size_t>(genericPtr());
}

// ---- names --------------------------------------------------------------------

std::pair<std::string, std::optional<std::string>> XMLNode::getPrefixLocalNameForName(
    std::optional<std::string_view> name)
{
    // No name gives no local name, which is kept apart from an empty one.
    if (!name)
        return {std::string(), std::nullopt};
    // Splits at the first colon: "a:b:c" gives "a" and "b:c", and ":x" gives an empty prefix and
    // "x".
    std::size_t colon = name->find(':');
    if (colon == std::string_view::npos)
        return {std::string(), std::string(*name)};
    return {std::string(name->substr(0, colon)), std::string(name->substr(colon + 1))};
}

std::optional<std::string> XMLNode::localNameForName(std::optional<std::string_view> name)
{
    return getPrefixLocalNameForName(name).second;
}

std::string XMLNode::prefixForName(std::optional<std::string_view> name)
{
    return getPrefixLocalNameForName(name).first;
}

std::pair<bool, std::string> XMLNode::getHasPrefixLocalNameForName(std::string_view name)
{
    std::size_t colon = name.find(':');
    // Unlike getPrefixLocalNameForName, a leading colon counts as no prefix here: ":x" gives false
    // and the whole ":x".
    if (colon == std::string_view::npos || colon == 0)
        return {false, std::string(name)};
    return {true, std::string(name.substr(colon + 1))};
}

std::optional<fd::Error> XMLNode::lastError()
{
    if (!tLastError)
        return std::nullopt;
    // libxml2 ends its messages with a line break. The stored error is not cleared by reading it,
    // so a later call on this thread can return it again.
    std::string message = NSStringXML::stringByTrimming(tLastError->message);
    return fd::Error::withDescription(kXMLErrorDomain, tLastError->code, message);
}

// ---- primitive operations -------------------------------------------------------

void XMLNode::detachChild(_xmlNode* node, bool clean, bool fixNamespaces)
{
    if (!node)
        return;
    // The parent is read first because its child and last pointers must be updated along with the
    // siblings.
    xmlNodePtr parent = node->parent;
    unlink(node, parent ? &parent->children : nullptr, parent ? &parent->last : nullptr);
    if (fixNamespaces)
        recursiveFixDefaultNamespacesInNode(node, node);
    // Without `clean` the node keeps its old parent and sibling pointers, and the caller has to
    // clear them, as removeChild does.
    if (clean) {
        node->parent = nullptr;
        node->prev = nullptr;
        node->next = nullptr;
        // The node may outlive the document, so nothing in its subtree may keep pointing there.
        if (node->doc)
            recursiveStripDocPointersFromNode(node);
    }
}

void XMLNode::detachChild(_xmlNode* node)
{
    detachChild(node, true, true);
}

void XMLNode::removeChild(_xmlNode* node)
{
    if (!node)
        return;
    // No namespace repair and no cleaning here, because the node is freed at once.
    detachChild(node, false, false);
    node->parent = node->prev = node->next = nullptr;
    freeNode(node);
}

void XMLNode::removeAllChildrenFromNode(_xmlNode* node)
{
    if (!node)
        return;
    // Empties the parent's list before the first child is freed, so the parent never shows a
    // half-freed list.
    xmlNodePtr first = std::exchange(node->children, nullptr);
    node->last = nullptr;
    freeList(first, [](xmlNodePtr c) {
        // Clears the links the list itself runs on, so freeList must have read the next child
        // before it calls this.
        c->parent = c->prev = c->next = nullptr;
        freeNode(c);
    });
}

void XMLNode::detachAttribute(_xmlAttr* attr, bool clean)
{
    if (!attr)
        return;
    xmlNodePtr parent = attr->parent;
    // An element keeps no pointer to its last attribute, so there is no tail to update.
    unlink(attr, parent ? &parent->properties : nullptr, static_cast<xmlAttrPtr*>(nullptr));
    if (clean) {
        attr->parent = nullptr;
        attr->prev = attr->next = nullptr;
        // The binding points to a declaration in the tree the attribute leaves, so it is dropped
        // and not copied: a detached attribute is in no namespace.
        attr->ns = nullptr;
        if (attr->doc)
            stripDocPointersFromAttr(attr);
    }
}

void XMLNode::detachAttribute(_xmlAttr* attr)
{
    detachAttribute(attr, true);
}

void XMLNode::removeAttribute(_xmlAttr* attr)
{
    if (!attr)
        return;
    detachAttribute(attr, false);
    attr->parent = nullptr;
    attr->prev = attr->next = nullptr;
    freeProp(attr);
}

void XMLNode::removeAllAttributesFromNode(_xmlNode* node)
{
    if (!node)
        return;
    // The same pattern as for children: empty the list first, then free each item after clearing
    // its links.
    freeList(std::exchange(node->properties, nullptr), [](xmlAttrPtr a) {
        a->parent = nullptr;
        a->prev = a->next = nullptr;
        freeProp(a);
    });
}

// Takes the declaration out of `node` and clears what points to it. The node and its attributes
// lose the binding, while descendants that used it get copies and keep their namespace.
void XMLNode::detachNamespace(_xmlNs* ns, _xmlNode* node)
{
    if (!ns || !node)
        return;
    if (node->ns == ns)
        node->ns = nullptr;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        if (a->ns == ns)
            a->ns = nullptr;
    // Each child branch starts without a copy, because a declaration made in one branch cannot be
    // seen from another.
    for (xmlNodePtr c = node->children; c; c = c->next)
        recursiveMigrateNamespace(ns, nullptr, c);
    // The list is linked one way only, so the predecessor has to be searched for unless the
    // declaration is the first.
    if (node->nsDef == ns) {
        node->nsDef = ns->next;
    } else {
        for (xmlNsPtr d = node->nsDef; d; d = d->next)
            if (d->next == ns) {
                d->next = ns->next;
                break;
            }
    }
    ns->next = nullptr;
}

void XMLNode::removeNamespace(_xmlNs* ns, _xmlNode* node)
{
    // The bindings must be gone before the memory is.
    detachNamespace(ns, node);
    freeNs(ns);
}

void XMLNode::removeAllNamespacesFromNode(_xmlNode* node)
{
    if (!node)
        return;
    // Nothing below may keep pointing at a declaration that goes.
    for (xmlNsPtr d = node->nsDef; d; d = d->next)
        recursiveStripNamespace(d, node);
    // Here descendants lose the namespace altogether, in contrast to removeNamespace, which leaves
    // them copies.
    freeNsList(node->nsDef);
    node->nsDef = nullptr;
    node->ns = nullptr;
}

void XMLNode::recursiveMigrateNamespace(_xmlNs* ns, _xmlNs* copy, _xmlNode* node)
{
    // Text, comments and the like have no bindings or attributes, so only elements are entered.
    if (!node || node->type != XML_ELEMENT_NODE)
        return;
    bool bound = node->ns == ns;
    for (xmlAttrPtr a = node->properties; a && !bound; a = a->next)
        bound = a->ns == ns;
    if (bound) {
        // The copy is made at the first element on the way down that uses the namespace. If b
        // inside a is the first user, b gets the declaration and the elements below b share it.
        if (!copy) {
            copy = newNamespace(ns->href, ns->prefix);
            if (copy)
                appendNamespace(node, copy);
        }
        if (node->ns == ns)
            node->ns = copy;
        for (xmlAttrPtr a = node->properties; a; a = a->next)
            if (a->ns == ns)
                a->ns = copy;
    }
    // Passes on whatever copy exists by now. `copy` is a by-value parameter, so one made here
    // reaches the nodes below and not this node's siblings.
    for (xmlNodePtr c = node->children; c; c = c->next)
        recursiveMigrateNamespace(ns, copy, c);
}

void XMLNode::recursiveFixDefaultNamespacesInNode(_xmlNode* node, _xmlNode* newRoot)
{
    if (!node)
        return;
    // Starts with no copies; fixNamespaces fills the list on the way down and shortens it again on
    // the way back.
    std::vector<std::pair<xmlNsPtr, xmlNsPtr>> copies;
    fixNamespaces(node, newRoot, copies);
}

void XMLNode::stripDocPointersFromAttr(_xmlAttr* attr)
{
    if (!attr)
        return;
    // The document's ID table points at the attribute, so the entry must go while attr->doc still
    // leads to that table.
    if (attr->doc && attr->atype == XML_ATTRIBUTE_ID)
        xmlRemoveID(attr->doc, attr);
    attr->doc = nullptr;
    // The value of an attribute is held in child nodes, which have document pointers of their own.
    for (xmlNodePtr c = attr->children; c; c = c->next)
        c->doc = nullptr;
}

void XMLNode::recursiveStripDocPointersFromNode(_xmlNode* node)
{
    if (!node)
        return;
    node->doc = nullptr;
    if (node->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = node->properties; a; a = a->next)
            stripDocPointersFromAttr(a);
    // The children of an entity reference belong to the document's entity declaration and must
    // keep their pointer.
    if (node->type == XML_ENTITY_REF_NODE)
        return;
    for (xmlNodePtr c = node->children; c; c = c->next)
        recursiveStripDocPointersFromNode(c);
}

// Clears the bindings in the whole subtree and puts nothing in their place, for declarations about
// to be freed. recursiveMigrateNamespace is the variant that preserves the namespace.
void XMLNode::recursiveStripNamespace(_xmlNs* ns, _xmlNode* node)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return;
    if (node->ns == ns)
        node->ns = nullptr;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
        if (a->ns == ns)
            a->ns = nullptr;
    for (xmlNodePtr c = node->children; c; c = c->next)
        recursiveStripNamespace(ns, c);
}

} // namespace tov
