// Namespace declaration wrappers: prefix as name, URI as value, the declaring element as parent.
#include "xmpp/xml/XMLNamespaceNode.h"

#include "foundation/Text.h"
#include "xmpp/xml/XMLDocument.h"
#include "xmpp/xml/XMLPrimitives.h"

namespace tov {

using namespace xmlprim;

namespace {

// genericPtr() is untyped, so the type is checked before the cast. A null pointer, which a wrapper
// also gives once its primitive is gone, passes through as nullptr and the callers need one test.
xmlNsPtr asNs(void* p)
{
    return p && typeOf(p) == XML_NAMESPACE_DECL ? static_cast<xmlNsPtr>(p) : nullptr;
}

} // namespace

// `nsParent` is nullptr for a declaration that no element holds. The base class learns only of the
// primitive and its owner.
XMLNamespaceNode::XMLNamespaceNode(_xmlNs* primitive, _xmlNode* nsParent, fd::Ref<XMLNode> owner)
    : XMLNode(primitive, std::move(owner)), nsParentPtr_(nsParent)
{
}

fd::Ref<XMLNamespaceNode> XMLNamespaceNode::nodeWithNsPrimitive(_xmlNs* primitive, _xmlNode* nsParent,
                                                                 fd::Ref<XMLNode> owner)
{
    return primitive ? fd::make<XMLNamespaceNode>(primitive, nsParent, std::move(owner)) : nullptr;
}

// Hides the stored element once the declaration is gone, so that callers do not follow a pointer
// that may have died with it.
_xmlNode* XMLNamespaceNode::nsParentPtr() const
{
    return genericPtr() ? nsParentPtr_ : nullptr;
}

std::optional<std::string> XMLNamespaceNode::name() const
{
    xmlNsPtr ns = asNs(genericPtr());
    if (!ns)
        return std::nullopt;
    return std::string(view(ns->prefix));
}

void XMLNamespaceNode::setName(std::string_view name)
{
    xmlNsPtr ns = asNs(genericPtr());
    if (!ns)
        return;
    // Copies before the old prefix is freed, because `name` may view that same memory; the copy
    // also supplies the terminating NUL.
    std::string n(name);
    if (ns->prefix)
        xmlFree(const_cast<xmlChar*>(ns->prefix));
    // libxml2 marks the default namespace by a null prefix, so "" must be stored as null and not
    // as an empty string.
    ns->prefix = n.empty() ? nullptr : xmlStrdup(x(n));
}

std::optional<std::string> XMLNamespaceNode::stringValue() const
{
    xmlNsPtr ns = asNs(genericPtr());
    return ns ? text(ns->href) : std::nullopt;
}

void XMLNamespaceNode::setStringValue(std::string_view value)
{
    xmlNsPtr ns = asNs(genericPtr());
    if (!ns)
        return;
    // Text: each "&" in it is one, never the start of a reference.
    const std::string text = fd::text::replaceOccurrences(value, "&", "&#38;");
    // The new text is already a separate copy at this point, so `value` may have viewed the old
    // URI.
    if (ns->href)
        xmlFree(const_cast<xmlChar*>(ns->href));
    // With "a&b", escapedNamespaceName receives "a&#38;b". If it gives nothing, that text is
    // stored as it is.
    ns->href = xmlStrdup(x(escapedNamespaceName(text).value_or(text)));
}

// Walks the element's declaration list, since a declaration has no previous link to count by. The
// result starts at 0, and 0 is also the answer without a parent, so it does not prove that the
// declaration is in a list.
std::uint32_t XMLNamespaceNode::index() const
{
    xmlNsPtr ns = asNs(genericPtr());
    xmlNodePtr parent = nsParentPtr();
    if (!ns || !parent)
        return 0;
    std::uint32_t i = 0;
    for (xmlNsPtr d = parent->nsDef; d; d = d->next, ++i)
        if (d == ns)
            return i;
    return 0;
}

// Counts the element itself and then its ancestors, so a declaration lies one level below its
// element. On the root element of a document, which has level 1, this gives 2.
std::uint32_t XMLNamespaceNode::level() const
{
    xmlNodePtr parent = nsParentPtr();
    if (!parent)
        return 0;
    std::uint32_t n = 1;
    for (xmlNodePtr p = parent->parent; p; p = p->parent)
        ++n;
    return n;
}

// Reaches the document through the declaring element; a detached declaration has none and gives
// nullptr.
fd::Ref<XMLDocument> XMLNamespaceNode::rootDocument() const
{
    xmlNodePtr parent = nsParentPtr();
    if (!parent || !parent->doc)
        return nullptr;
    return fd::make<XMLDocument>(parent->doc, self());
}

fd::Ref<XMLNode> XMLNamespaceNode::parent() const
{
    return wrapInTree(nsParentPtr());
}

// Needs the element as well as the declaration, since detachNamespace must clear the bindings that
// point here. Ownership is taken last: becomeOwner may let go of the old tree, and by then nothing
// in it refers to this declaration.
void XMLNamespaceNode::detach()
{
    xmlNsPtr ns = asNs(genericPtr());
    xmlNodePtr parent = nsParentPtr();
    if (!ns || !parent)
        return;
    detachNamespace(ns, parent);
    nsParentPtr_ = nullptr;
    becomeOwner();
}

std::optional<std::string> XMLNamespaceNode::localName() const
{
    // The whole name is local; the base version would split it at a colon.
    return name();
}

fd::Ref<XMLNode> XMLNamespaceNode::copy() const
{
    xmlNsPtr ns = asNs(genericPtr());
    if (!ns)
        return nullptr;
    // The copy belongs to no element, and with no owner given its wrapper is responsible for
    // freeing it.
    xmlNsPtr c = newNamespace(ns->href, ns->prefix);
    return c ? fd::make<XMLNamespaceNode>(c, nullptr, nullptr) : nullptr;
}

} // namespace tov
