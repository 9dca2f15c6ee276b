// An "iq" stanza: builders and readers of its type and its child.
#pragma once

#include "xmpp/core/XMPPElement.h"

namespace tov {

class XMPPIQ : public XMPPElement {
public:
    using Text = std::optional<std::string_view>;

    XMPPIQ() = default;

    // An "iq" element with, in this order, the type, the "to" JID's full
    // text, the id and the child, each when given.
    static fd::Ref<XMPPIQ> iqWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID,
                                      const fd::Ref<XMLElement>& child);
    static fd::Ref<XMPPIQ> iq();
    static fd::Ref<XMPPIQ> iqWithType(Text type);
    static fd::Ref<XMPPIQ> iqWithType(Text type, const fd::Ref<XMPPJID>& to);
    static fd::Ref<XMPPIQ> iqWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID);
    static fd::Ref<XMPPIQ> iqWithType(Text type, Text elementID);
    static fd::Ref<XMPPIQ> iqWithType(Text type, Text elementID, const fd::Ref<XMLElement>& child);
    static fd::Ref<XMPPIQ> iqWithType(Text type, const fd::Ref<XMLElement>& child);

    // The very element seen as an iq: no copy, no name check.
    static fd::Ref<XMPPIQ> iqFromElement(const fd::Ref<XMLElement>& element);
    static fd::ErrorOr<fd::Ref<XMPPIQ>> initWithXMLString(std::string_view text);

    // The "type" attribute in lower case.
    std::optional<std::string> type() const;
    bool isGetIQ() const;
    bool isSetIQ() const;
    bool isResultIQ() const;
    bool isErrorIQ() const;
    bool requiresResponse() const;
    // The first child element not named "error" (any case) / the first named so.
    fd::Ref<XMLElement> childElement() const;
    fd::Ref<XMLElement> childErrorElement() const;

    TOV_OBJECT(XMPPIQ, XMPPElement)
};

} // namespace tov
