// Attribute wrappers: prefixed names, text content, namespace binding and detaching.
#include "xmpp/xml/XMLAttributeNode.h"

#include "xmpp/xml/XMLPrimitives.h"

namespace tov {

using namespace xmlprim;

namespace {

// Reads, changes and detaches a libxml2 attribute, and manages the namespace declaration the
// wrapper may own in attrNsPtr_. Methods reach the attribute through this checked cast, which
// gives nullptr for a missing primitive or one of another type. setURI() and detach() create the
// owned declaration when the tree offers none that will last, and freeOwnNamespace() releases it
// or hands it to the shared state when the wrapper goes.
xmlAttrPtr asAttr(void* p)
{
    return p && typeOf(p) == XML_ATTRIBUTE_NODE ? static_cast<xmlAttrPtr>(p) : nullptr;
}

} // namespace

XMLAttributeNode::~XMLAttributeNode()
{
    freeOwnNamespace();
}

void XMLAttributeNode::freeOwnNamespace()
{
    if (!attrNsPtr_)
        return;
    xmlNsPtr ns = std::exchange(attrNsPtr_, nullptr);
    xmlAttrPtr attr = asAttr(genericPtr());
    if (attr && attr->ns == ns && state_->owningWrapper != this) {
        // The attribute lives on in a tree still bound to the declaration:
        // it goes with the attribute instead.
        ns->next = state_->orphanedNamespaces;
        state_->orphanedNamespaces = ns;
        return;
    }
    // The binding is cleared before the declaration is freed, or the attribute would keep a
    // dangling pointer.
    if (attr && attr->ns == ns)
        attr->ns = nullptr;
    xmlFreeNs(ns);
}

fd::Ref<XMLAttributeNode> XMLAttributeNode::nodeWithAttrPrimitive(_xmlAttr* primitive, fd::Ref<XMLNode> owner)
{
    return primitive ? fd::make<XMLAttributeNode>(primitive, std::move(owner)) : nullptr;
}

std::optional<std::string> XMLAttributeNode::name() const
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr || !attr->name)
        return std::nullopt;
    std::string n(view(attr->name));
    // A stored name that already has a colon is returned as it is; otherwise x bound to prefix p
    // gives "p:x".
    if (n.find(':') == std::string::npos && attr->ns && attr->ns->prefix)
        return std::string(view(attr->ns->prefix)) + ":" + n;
    return n;
}

std::optional<std::string> XMLAttributeNode::stringValue() const
{
    return attributeText(asAttr(genericPtr()));
}

void XMLAttributeNode::setStringValue(std::string_view value)
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr)
        return;
    std::string v(value);
    if (attr->children) {
        freeNodeList(attr->children);
        attr->children = attr->last = nullptr;
        // xmlNodeSetContent parses entity references in its input, so the text is escaped first:
        // "a&b" goes in as "a&amp;b" and is stored as "a&b" again. The branch below makes a text
        // node directly, which takes the raw text.
        xmlChar* escaped = xmlEncodeSpecialChars(attr->doc, x(v));
        xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(attr), escaped);
        xmlFree(escaped);
        return;
    }
    xmlNodePtr t = xmlNewDocText(attr->doc, x(v));
    if (!t)
        return;
    t->parent = reinterpret_cast<xmlNodePtr>(attr);
    attr->children = attr->last = t;
}

std::optional<std::string> XMLAttributeNode::URI() const
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr)
        return std::nullopt;
    if (attr->ns)
        return text(attr->ns->href);
    if (!attr->parent)
        return std::nullopt;
    std::string prefix = prefixForName(name());
    xmlNsPtr ns = xmlSearchNs(attr->doc, attr->parent, prefix.empty() ? nullptr : x(prefix));
    return ns ? text(ns->href) : std::nullopt;
}

void XMLAttributeNode::setURI(std::optional<std::string_view> uri)
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr)
        return;
    // Unbound first, since the old binding may be the owned declaration freed next.
    attr->ns = nullptr;
    if (attrNsPtr_)
        xmlFreeNs(std::exchange(attrNsPtr_, nullptr));
    if (!uri)
        return;
    // The nearest ancestor declaration with this URI is shared, whatever its prefix, and stays the
    // property of its element, so attrNsPtr_ remains null.
    for (xmlNodePtr n = attr->parent; n && n->type == XML_ELEMENT_NODE; n = n->parent)
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (d->href && view(d->href) == *uri) {
                attr->ns = d;
                return;
            }
    std::string u(*uri);
    attrNsPtr_ = newNamespace(x(u), nullptr);
    attr->ns = attrNsPtr_;
}

void XMLAttributeNode::detach()
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr || !attr->parent)
        return;
    // A declaration in the tree belongs to an element that may be freed before this attribute, so
    // its URI and prefix are copied while the attribute is still linked. One the wrapper already
    // owns is kept.
    if (attr->ns && attr->ns != attrNsPtr_) {
        xmlNsPtr copy = newNamespace(attr->ns->href, attr->ns->prefix);
        if (attrNsPtr_)
            xmlFreeNs(attrNsPtr_);
        attrNsPtr_ = copy;
    }
    detachAttribute(attr, true);
    attr->ns = attrNsPtr_;
    becomeOwner();
}

fd::Ref<XMLNode> XMLAttributeNode::copy() const
{
    xmlAttrPtr attr = asAttr(genericPtr());
    if (!attr)
        return nullptr;
    // Without a target element the copy has no parent, so it can be added to an element directly.
    xmlAttrPtr c = xmlCopyProp(nullptr, attr);
    return c ? fd::make<XMLAttributeNode>(c, nullptr) : nullptr;
}

} // namespace tov
