// A namespace declaration of the XML tree, with the element whose list holds it.
#pragma once

#include "xmpp/xml/XMLNode.h"

namespace tov {

class XMLNamespaceNode : public XMLNode {
public:
    // Makes a wrapper without primitive, which answers nothing.
    XMLNamespaceNode() = default;
    XMLNamespaceNode(_xmlNs* primitive, _xmlNode* nsParent, fd::Ref<XMLNode> owner);

    static fd::Ref<XMLNamespaceNode> nodeWithNsPrimitive(_xmlNs* primitive, _xmlNode* nsParent,
                                                         fd::Ref<XMLNode> owner);
    // The inherited factory would build a plain XMLNode around an element pointer, so calling it
    // through this class is ruled out.
    static fd::Ref<XMLNode> nodeWithPrimitive(_xmlNode*, fd::Ref<XMLNode>) = delete;

    // The prefix, "" when there is none.
    std::optional<std::string> name() const override;
    // An empty name turns the declaration into one for the default namespace.
    void setName(std::string_view name) override;
    // The URI.
    std::optional<std::string> stringValue() const override;
    void setStringValue(std::string_view value) override;
    using XMLNode::setStringValue;
    // Position in the element's declaration list, 0 also without parent.
    std::uint32_t index() const override;
    std::uint32_t level() const override;
    fd::Ref<XMLDocument> rootDocument() const override;
    fd::Ref<XMLNode> parent() const override;
    // A libxml2 declaration is not laid out like a node and has no previous, parent or child
    // links. The base versions would read those fields from it, so the navigation calls are
    // overridden with fixed answers.
    fd::Ref<XMLNode> previousSibling() const override { return nullptr; }
    fd::Ref<XMLNode> nextSibling() const override { return nullptr; }
    std::uint32_t childCount() const override { return 0; }
    NodeList children() const override { return {}; }
    fd::Ref<XMLNode> childAtIndex(std::uint32_t) const override { return nullptr; }
    fd::Ref<XMLNode> previousNode() const override { return nullptr; }
    fd::Ref<XMLNode> nextNode() const override { return nullptr; }
    void detach() override;
    std::optional<std::string> localName() const override;
    std::string prefix() const override { return {}; }
    std::optional<std::string> URI() const override { return std::nullopt; }
    // Does nothing: the URI is this node's value and changes through setStringValue.
    void setURI(std::optional<std::string_view>) override {}
    fd::Ref<XMLNode> copy() const override;

    // nullptr once the declaration is detached or its primitive is gone.
    _xmlNode* nsParentPtr() const;

private:
    friend class XMLElement;
    friend class XMLNode;

    // Not owned; nullptr without parent.
    _xmlNode* nsParentPtr_ = nullptr;
};

} // namespace tov
