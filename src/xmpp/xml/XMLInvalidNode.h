// The wrapper without primitive: every read answers nothing, every change does nothing.
#pragma once

#include "xmpp/xml/XMLNode.h"

namespace tov {

// A node whose primitive is gone behaves the same way.
class XMLInvalidNode : public XMLNode {
public:
    XMLInvalidNode() = default;
};

} // namespace tov
