// An attribute of the XML tree. Detached or bound to a URI that no ancestor
// declares, it keeps a namespace declaration of its own.
#pragma once

#include "xmpp/xml/XMLNode.h"

namespace tov {

class XMLAttributeNode : public XMLNode {
public:
    XMLAttributeNode() = default;
    XMLAttributeNode(void* primitive, fd::Ref<XMLNode> owner) : XMLNode(primitive, std::move(owner)) {}
    ~XMLAttributeNode() override;

    static fd::Ref<XMLAttributeNode> nodeWithAttrPrimitive(_xmlAttr* primitive, fd::Ref<XMLNode> owner);
    static fd::Ref<XMLNode> nodeWithPrimitive(_xmlNode*, fd::Ref<XMLNode>) = delete;

    std::optional<std::string> name() const override;
    std::optional<std::string> stringValue() const override;
    void setStringValue(std::string_view value) override;
    using XMLNode::setStringValue;
    fd::Ref<XMLNode> previousNode() const override { return nullptr; }
    fd::Ref<XMLNode> nextNode() const override { return nullptr; }
    std::optional<std::string> URI() const override;
    void setURI(std::optional<std::string_view> uri) override;
    void detach() override;
    fd::Ref<XMLNode> copy() const override;

private:
    void freeOwnNamespace();

    // A declaration this wrapper owns, or nullptr.
    _xmlNs* attrNsPtr_ = nullptr;
};

} // namespace tov
