// Element operations of the XML tree: children, attributes, namespace
// declarations and lookup by name.
#include "xmpp/xml/XMLElement.h"

#include "xmpp/xml/XMLAttributeNode.h"
#include "xmpp/xml/XMLDocument.h"
#include "xmpp/xml/XMLNamespaceNode.h"
#include "xmpp/xml/XMLPrimitives.h"

namespace tov {

using namespace xmlprim;

namespace {

// Edits and searches the children, attributes and namespace declarations of a libxml2 element.
// Methods start from livingNode() and do nothing, or return an empty result, when it is null.
// Additions check the argument's parent and type, report a violation with one of these messages
// without changing the tree, and otherwise link the primitive and call adoptInto() on its wrapper.
// Readers walk the libxml2 lists directly and return new wrappers with this element as owner, and
// the lookups by name end in elementsMatching().
constexpr const char* kChildHasParent = "Cannot add a child that has a parent; detach or copy first";
constexpr const char* kChildNotContent =
    "Elements can only have text, elements, processing instructions, and comments as children";
constexpr const char* kChildIsAncestor = "Cannot add an element to itself or below itself";
constexpr const char* kAttributeHasParent = "Cannot add an attribute with a parent; detach or copy first";
constexpr const char* kNotAnAttribute = "Not an attribute";
constexpr const char* kNamespaceHasParent = "Cannot add a namespace with a parent; detach or copy first";
constexpr const char* kNotANamespace = "Not a namespace";
constexpr const char* kIndexBeyondBounds = "index (%u) beyond bounds (%u)";

// Nodes of other types are passed over without being counted: with children A, a skipped node and
// B, index 1 gives B. An index past the end gives nullptr.
xmlNodePtr contentChildAt(xmlNodePtr element, std::uint32_t index)
{
    std::uint32_t i = 0;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (!isContentType(c->type))
            continue;
        if (i == index)
            return c;
        ++i;
    }
    return nullptr;
}

std::uint32_t contentChildCount(xmlNodePtr element)
{
    std::uint32_t n = 0;
    for (xmlNodePtr c = element->children; c; c = c->next)
        n += isContentType(c->type) ? 1 : 0;
    return n;
}

// The parent of any kind of primitive as its wrapper sees it.
bool hasParent(const XMLNode& wrapper, void* primitive)
{
    // A libxml2 namespace declaration has no parent field and a different layout from a node, so
    // its parent is taken from the wrapper. It must be told apart before the casts below.
    switch (typeOf(primitive)) {
    case XML_NAMESPACE_DECL: {
        auto* ns = dynamic_cast<const XMLNamespaceNode*>(&wrapper);
        return ns && ns->nsParentPtr();
    }
    case XML_ATTRIBUTE_NODE:
        return static_cast<xmlAttrPtr>(primitive)->parent != nullptr;
    default:
        return static_cast<xmlNodePtr>(primitive)->parent != nullptr;
    }
}

bool isSameText(xmlNodePtr a, xmlNodePtr b)
{
    // Compares the name pointers, not their characters: libxml2 gives text nodes shared constant
    // names, and text marked for output without escaping has a different one.
    return a && b && a->type == XML_TEXT_NODE && b->type == XML_TEXT_NODE && a->name == b->name;
}

bool prefixMatches(const xmlNs* ns, std::optional<std::string_view> prefix)
{
    // A missing and an empty prefix both mean the default declaration, which libxml2 stores with a
    // null prefix.
    bool none = !prefix || prefix->empty();
    if (!ns->prefix)
        return none;
    return !none && view(ns->prefix) == *prefix;
}

} // namespace

fd::Ref<XMLElement> XMLElement::nodeWithElementPrimitive(_xmlNode* primitive, fd::Ref<XMLNode> owner)
{
    return primitive ? fd::make<XMLElement>(primitive, std::move(owner)) : nullptr;
}

fd::ErrorOr<fd::Ref<XMLElement>> XMLElement::initWithXMLString(std::string_view text)
{
    fd::ErrorOr<fd::Ref<XMLDocument>> doc = XMLDocument::initWithXMLString(text, 0);
    if (!doc)
        return doc.error();
    auto* primitive = static_cast<xmlDocPtr>((*doc)->genericPtr());
    // Entity references would outlive the declarations they point to.
    if (primitive->intSubset || primitive->extSubset)
        return fd::Error(kXMLErrorDomain, 1);
    fd::Ref<XMLElement> root = (*doc)->rootElement();
    if (!root)
        return fd::Error(kXMLErrorDomain, 1);
    // Detached while the document is still held by the local variable, because the document goes
    // away at the return and the root must no longer be part of its tree.
    root->detach();
    return root;
}

fd::Ref<XMLElement> XMLElement::selfElement() const
{
    // The cast is unchecked; it holds because self() refers to this very object.
    return std::static_pointer_cast<XMLElement>(self());
}

// ---- children -----------------------------------------------------------------

void XMLElement::addChild(const fd::Ref<XMLNode>& child)
{
    // An index equal to the count appends. Without a living node the 0 is unused, as insertChild()
    // returns at once.
    insertChild(child, livingNode() ? contentChildCount(livingNode()) : 0);
}

void XMLElement::insertChild(const fd::Ref<XMLNode>& child, std::uint32_t index)
{
    xmlNodePtr element = livingNode();
    void* primitive = child ? child->genericPtr() : nullptr;
    if (!element || !primitive)
        return;
    // Tested before the type, so an attribute that sits in a tree is reported as having a parent,
    // not as wrong content.
    if (hasParent(*child, primitive)) {
        reportAssertion("%s", kChildHasParent);
        return;
    }
    if (!isContentType(typeOf(primitive))) {
        reportAssertion("%s", kChildNotContent);
        return;
    }
    auto* node = static_cast<xmlNodePtr>(primitive);
    // A child without a parent can still be the top of the tree that holds this element. Linking
    // it here would close a cycle, so the walk compares the element itself and each node above it.
    for (xmlNodePtr n = element; n; n = n->parent)
        if (n == node) {
            reportAssertion("%s", kChildIsAncestor);
            return;
        }
    std::uint32_t count = contentChildCount(element);
    if (index > count) {
        // The bound shown is the number of valid positions: with 3 children, 0 to 3 are accepted
        // and index 5 reports "index (5) beyond bounds (4)".
        reportAssertion(kIndexBeyondBounds, index, count + 1);
        return;
    }
    // Must come before the linking calls, since libxml2 may free the node while merging text and
    // nothing may touch it afterwards.
    adoptInto(*child);
    if (index == count) {
        // libxml2 merges text into a text node that ends the list and frees it.
        if (isSameText(element->last, node))
            killOne(node);
        xmlAddChild(element, node);
        return;
    }
    // Cannot be null here, because index is below the count taken above and nothing has changed
    // the list since.
    xmlNodePtr before = contentChildAt(element, index);
    // Text inserted next to text is merged into it and freed as well.
    bool merged = node->type == XML_TEXT_NODE &&
                  (before->type == XML_TEXT_NODE ||
                   (before->prev && before->prev->type == XML_TEXT_NODE && before->prev->name == before->name));
    // Called while the node still exists; after xmlAddPrevSibling it may be gone.
    if (merged)
        killOne(node);
    xmlAddPrevSibling(before, node);
}

void XMLElement::removeChildAtIndex(std::uint32_t index)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    // An index out of range is ignored without a report, unlike in insertChild().
    if (xmlNodePtr c = contentChildAt(element, index))
        removeChild(c);
}

void XMLElement::setChildren(const NodeList& children)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    // The old children go first and are not restored: a new child that addChild() refuses is left
    // out, and the remaining ones are still added in order.
    removeAllChildrenFromNode(element);
    for (const fd::Ref<XMLNode>& c : children)
        addChild(c);
}

// ---- attributes -----------------------------------------------------------------

void XMLElement::addAttribute(const fd::Ref<XMLNode>& attribute)
{
    xmlNodePtr element = livingNode();
    void* primitive = attribute ? attribute->genericPtr() : nullptr;
    if (!element || !primitive)
        return;
    if (hasParent(*attribute, primitive)) {
        reportAssertion("%s", kAttributeHasParent);
        return;
    }
    if (typeOf(primitive) != XML_ATTRIBUTE_NODE) {
        reportAssertion("%s", kNotAnAttribute);
        return;
    }
    if (std::optional<std::string> name = attribute->name())
        removeAttributeForName(*name);
    // Only a parentless attribute gets this far, so it cannot end up in two property lists.
    // Adoption can follow the linking here, as the primitive is still used by its wrapper.
    appendAttribute(element, static_cast<xmlAttrPtr>(primitive));
    adoptInto(*attribute);
}

void XMLElement::removeAttributeForName(std::string_view name)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (view(a->name) == name) {
            // The loop must end here, because the removed attribute can no longer be relied on for
            // its next pointer.
            removeAttribute(a);
            return;
        }
}

std::vector<fd::Ref<XMLAttributeNode>> XMLElement::attributes() const
{
    std::vector<fd::Ref<XMLAttributeNode>> out;
    xmlNodePtr element = livingNode();
    if (!element)
        return out;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        out.push_back(fd::make<XMLAttributeNode>(a, self()));
    return out;
}

xmlAttrPtr XMLElement::attributeNamed(std::string_view name) const
{
    xmlNodePtr element = livingNode();
    if (!element)
        return nullptr;
    std::string qualified; // made only for a prefixed attribute
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        // Without a bound prefix the stored name is compared whole, so an attribute stored
        // literally as "p:x" is found by "p:x" as well.
        if (!a->ns || !a->ns->prefix) {
            if (view(a->name) == name)
                return a;
            continue;
        }
        // xmlStrQEqual needs a terminated string, which a string_view does not promise, so a copy
        // is made at the first prefixed attribute. For prefix p and stored name x it accepts
        // exactly "p:x".
        if (qualified.empty())
            qualified.assign(name);
        if (xmlStrQEqual(a->ns->prefix, a->name, x(qualified)) != 0)
            return a;
    }
    return nullptr;
}

fd::Ref<XMLAttributeNode> XMLElement::attributeForName(std::string_view name) const
{
    xmlAttrPtr a = attributeNamed(name);
    return a ? fd::make<XMLAttributeNode>(a, self()) : nullptr;
}

void XMLElement::setAttributes(const NodeList& attributes)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    // Clears the list before adding, so attributes that addAttribute() refuses are missing from
    // the result and the old ones do not come back.
    removeAllAttributesFromNode(element);
    for (const fd::Ref<XMLNode>& a : attributes)
        addAttribute(a);
}

// ---- namespace declarations -----------------------------------------------------

void XMLElement::addNamespace(const fd::Ref<XMLNode>& ns)
{
    xmlNodePtr element = livingNode();
    void* primitive = ns ? ns->genericPtr() : nullptr;
    if (!element || !primitive)
        return;
    if (hasParent(*ns, primitive)) {
        reportAssertion("%s", kNamespaceHasParent);
        return;
    }
    auto* wrapper = dynamic_cast<XMLNamespaceNode*>(ns.get());
    if (typeOf(primitive) != XML_NAMESPACE_DECL || !wrapper) {
        reportAssertion("%s", kNotANamespace);
        return;
    }
    auto* decl = static_cast<xmlNsPtr>(primitive);
    // Removes this element's own declaration of the same prefix first, so that a prefix is not
    // declared twice on one element.
    removeNamespaceForPrefix(decl->prefix ? std::optional<std::string_view>(view(decl->prefix)) : std::nullopt);
    // The declaration becomes the end of the list, so a leftover link must not pull others in
    // behind it.
    decl->next = nullptr;
    if (!element->nsDef) {
        element->nsDef = decl;
    } else {
        xmlNsPtr last = element->nsDef;
        while (last->next)
            last = last->next;
        last->next = decl;
    }
    // Records the parent that the declaration itself cannot store; hasParent() relies on it to
    // refuse adding the same wrapper twice.
    wrapper->nsParentPtr_ = element;
    adoptInto(*ns);
    // A default declaration also binds this element, while a prefixed one is only declared.
    // Bindings of descendants are not touched.
    if (!decl->prefix)
        element->ns = decl;
}

void XMLElement::removeNamespaceForPrefix(std::optional<std::string_view> prefix)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    for (xmlNsPtr d = element->nsDef; d; d = d->next)
        if (prefixMatches(d, prefix)) {
            // As with attributes, the walk stops at the removal, since d may no longer be valid.
            removeNamespace(d, element);
            return;
        }
}

std::vector<fd::Ref<XMLNamespaceNode>> XMLElement::namespaces() const
{
    std::vector<fd::Ref<XMLNamespaceNode>> out;
    xmlNodePtr element = livingNode();
    if (!element)
        return out;
    for (xmlNsPtr d = element->nsDef; d; d = d->next)
        out.push_back(fd::make<XMLNamespaceNode>(d, element, self()));
    return out;
}

fd::Ref<XMLNamespaceNode> XMLElement::namespaceForPrefix(std::optional<std::string_view> prefix) const
{
    xmlNodePtr element = livingNode();
    if (!element)
        return nullptr;
    if (prefix && !prefix->empty()) {
        for (xmlNsPtr d = element->nsDef; d; d = d->next)
            if (prefixMatches(d, prefix))
                return fd::make<XMLNamespaceNode>(d, element, self());
        // Ancestors are not searched for a prefix; resolveNamespaceForName() does that.
        return nullptr;
    }
    if (!element->ns)
        return nullptr;
    // The binding may be declared on an ancestor, so the element that really lists it is searched
    // by pointer and passed as the declaration's parent. It stays null if no element up the tree
    // lists it.
    xmlNodePtr holder = nullptr;
    for (xmlNodePtr n = element; n && n->type == XML_ELEMENT_NODE && !holder; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d == element->ns)
                holder = n;
    return fd::make<XMLNamespaceNode>(element->ns, holder, self());
}

void XMLElement::setNamespaces(const NodeList& namespaces)
{
    xmlNodePtr element = livingNode();
    if (!element)
        return;
    removeAllNamespacesFromNode(element);
    for (const fd::Ref<XMLNode>& ns : namespaces)
        addNamespace(ns);
}

fd::Ref<XMLNamespaceNode> XMLElement::resolveNamespaceForName(std::optional<std::string_view> name) const
{
    xmlNodePtr element = livingNode();
    if (!element)
        return nullptr;
    std::optional<std::string_view> prefix;
    // "p:x" looks for prefix p, a missing or empty name looks for the default declaration, and a
    // name without a colon gives nullptr.
    if (name && !name->empty()) {
        std::size_t colon = name->find(':');
        if (colon == std::string_view::npos)
            return nullptr;
        prefix = name->substr(0, colon);
    }
    // Walks outward from the element, so a nearer declaration hides one of the same prefix further
    // up.
    for (xmlNodePtr n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (prefixMatches(d, prefix))
                return fd::make<XMLNamespaceNode>(d, n, self());
    return nullptr;
}

std::optional<std::string> XMLElement::resolvePrefixForNamespaceURI(std::string_view uri) const
{
    xmlNodePtr element = livingNode();
    for (xmlNodePtr n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d->prefix && d->href && view(d->href) == uri)
                return text(d->prefix);
    return std::nullopt;
}

// ---- lookup --------------------------------------------------------------------

std::vector<fd::Ref<XMLElement>> XMLElement::elementsMatching(std::string_view fullName, std::string_view localName,
                                                              std::string_view prefix,
                                                              std::optional<std::string_view> uri,
                                                              std::size_t most) const
{
    std::vector<fd::Ref<XMLElement>> out;
    xmlNodePtr element = livingNode();
    if (!element)
        return out;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        std::string_view stored = view(c->name);
        bool inUri = uri && c->ns && c->ns->href && view(c->ns->href) == *uri;
        // Without a URI only the stored name counts, whatever the child's binding. With a prefix,
        // looking for "p:a" takes a child stored literally as "p:a", or one stored as "a" and
        // bound to the URI. With a URI but no prefix, both name and binding must agree.
        bool match;
        if (!uri)
            match = stored == fullName;
        else if (!prefix.empty())
            match = stored == fullName || (stored == localName && inUri);
        else
            match = stored == fullName && inUri;
        if (match) {
            out.push_back(fd::make<XMLElement>(c, self()));
            // Tested after the push, so a limit of 1 stops at the first match; kAllElements is too
            // large to be reached.
            if (out.size() == most)
                break;
        }
    }
    return out;
}

std::vector<fd::Ref<XMLElement>> XMLElement::elementsNamed(std::optional<std::string_view> name,
                                                           std::size_t most) const
{
    xmlNodePtr element = livingNode();
    if (!name || !element)
        return {};
    auto [prefix, local] = getPrefixLocalNameForName(name);
    std::optional<std::string> uri;
    // The prefix is resolved from this element, not from the child. If p and q both stand for the
    // same URI, "p:a" also finds a child written as q:a. An undeclared prefix leaves uri empty,
    // and only the full stored name can match.
    if (!prefix.empty())
        if (xmlNsPtr ns = xmlSearchNs(element->doc, element, x(prefix)))
            uri = text(ns->href);
    return elementsMatching(*name, local.value_or(""), prefix, uri, most);
}

std::vector<fd::Ref<XMLElement>> XMLElement::elementsForName(std::optional<std::string_view> name) const
{
    return elementsNamed(name, kAllElements);
}

std::vector<fd::Ref<XMLElement>> XMLElement::elementsForLocalName(std::optional<std::string_view> localName,
                                                                  std::optional<std::string_view> uri) const
{
    if (!localName)
        return {};
    // With a prefix in scope for the URI, the qualified name is built so that children stored
    // under either form are found: prefix p and local name a search for "p:a" and for "a" bound to
    // the URI.
    std::optional<std::string> prefix = uri ? resolvePrefixForNamespaceURI(*uri) : std::nullopt;
    if (prefix) {
        std::string full = *prefix + ":" + std::string(*localName);
        return elementsMatching(full, *localName, *prefix, uri);
    }
    // No usable prefix: the name is split in case it carries one of its own, and a plain name must
    // then match together with the URI, if one was given.
    auto [splitPrefix, splitLocal] = getPrefixLocalNameForName(localName);
    return elementsMatching(*localName, splitLocal.value_or(""), splitPrefix, uri);
}

void XMLElement::removeElement(const fd::Ref<XMLElement>& child)
{
    // A null child is accepted, so the result of a lookup can be passed on without a test.
    if (!child)
        return;
    auto* node = static_cast<xmlNodePtr>(child->genericPtr());
    // Only a direct child is removed; a node whose parent is another element stays where it is.
    if (node && node->parent == livingNode())
        removeChild(node);
}

} // namespace tov
