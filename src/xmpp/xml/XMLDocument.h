// A parsed XML document, owner of its whole tree.
#pragma once

#include "xmpp/xml/XMLNode.h"

#include <cstdint>
#include <span>

namespace tov {

class XMLDocument : public XMLNode {
public:
    XMLDocument() = default;
    XMLDocument(void* primitive, fd::Ref<XMLNode> owner) : XMLNode(primitive, std::move(owner)) {}

    static fd::Ref<XMLDocument> nodeWithDocPrimitive(_xmlDoc* primitive, fd::Ref<XMLNode> owner);
    static fd::Ref<XMLNode> nodeWithPrimitive(_xmlNode*, fd::Ref<XMLNode>) = delete;

    // Blank text nodes are dropped. Errors in XMLErrorDomain: 0 no data, 1
    // not parsed. The options are not used.
    static fd::ErrorOr<fd::Ref<XMLDocument>> initWithXMLString(std::string_view text, unsigned options);
    static fd::ErrorOr<fd::Ref<XMLDocument>> initWithData(std::span<const std::uint8_t> data, unsigned options);

    fd::Ref<XMLElement> rootElement() const;
    std::vector<std::uint8_t> XMLData() const;
    std::vector<std::uint8_t> XMLDataWithOptions(unsigned options) const;
};

} // namespace tov
