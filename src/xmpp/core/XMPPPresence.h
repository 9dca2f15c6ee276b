// A "presence" stanza: builders and readers of its type, show, status and priority.
#pragma once

#include "xmpp/core/XMPPElement.h"

namespace tov {

class XMPPPresence : public XMPPElement {
public:
    using Text = std::optional<std::string_view>;

    XMPPPresence() = default;

    // A "presence" element without attributes.
    static fd::Ref<XMPPPresence> presence();
    // With the type and the "to" JID's full text, each when given, in this order.
    static fd::Ref<XMPPPresence> presenceWithType(Text type);
    static fd::Ref<XMPPPresence> presenceWithType(Text type, const fd::Ref<XMPPJID>& to);

    static fd::Ref<XMPPPresence> presenceFromElement(const fd::Ref<XMLElement>& element);
    static fd::ErrorOr<fd::Ref<XMPPPresence>> initWithXMLString(std::string_view text);

    // The "type" attribute in lower case; "available" without one.
    std::string type() const;
    std::optional<std::string> show() const;
    std::optional<std::string> status() const;
    // The leading integer of the first "priority" child; 0 without one.
    int priority() const;
    // dnd 0, xa 1, away 2, chat 4, anything else (none included) 3.
    int intShow() const;
    bool isErrorPresence() const;

    TOV_OBJECT(XMPPPresence, XMPPElement)
};

} // namespace tov
