// A "message" stanza: builders and readers of its type, subject, body and thread.
#pragma once

#include "foundation/Error.h"
#include "xmpp/core/XMPPElement.h"

namespace tov {

inline constexpr const char* kXMPPStanzaErrorDomain = "urn:ietf:params:xml:ns:xmpp-stanzas";

class XMPPMessage : public XMPPElement {
public:
    using Text = std::optional<std::string_view>;

    XMPPMessage() = default;

    // A "message" element with the type, the "to" JID's full text, the id and
    // the child, each when given, in this order.
    static fd::Ref<XMPPMessage> messageWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID,
                                                const fd::Ref<XMLElement>& child);
    static fd::Ref<XMPPMessage> message();
    static fd::Ref<XMPPMessage> messageWithType(Text type);
    static fd::Ref<XMPPMessage> messageWithType(Text type, const fd::Ref<XMPPJID>& to);
    static fd::Ref<XMPPMessage> messageWithType(Text type, const fd::Ref<XMPPJID>& to, Text elementID);
    static fd::Ref<XMPPMessage> messageWithType(Text type, Text elementID);
    static fd::Ref<XMPPMessage> messageWithType(Text type, Text elementID, const fd::Ref<XMLElement>& child);
    static fd::Ref<XMPPMessage> messageWithType(Text type, const fd::Ref<XMLElement>& child);

    static fd::Ref<XMPPMessage> messageFromElement(const fd::Ref<XMLElement>& element);
    static fd::ErrorOr<fd::Ref<XMPPMessage>> initWithXMLString(std::string_view text);

    // The "type" attribute unchanged.
    std::optional<std::string> type() const;
    std::optional<std::string> subject() const;
    std::optional<std::string> body() const;
    std::optional<std::string> thread() const;
    // The first body whose "xml:lang" (else "lang") equals the language; an
    // empty or missing language matches bodies without one.
    std::optional<std::string> bodyForLanguage(Text language) const;

    void addSubject(std::string_view subject);
    void addBody(std::string_view body);
    // With an "xml:lang" attribute when the language is not empty.
    void addBody(std::string_view body, std::string_view language);
    void addThread(std::string_view thread);

    bool isChatMessage() const;
    bool isErrorMessage() const;
    bool isMessageWithBody() const;
    bool isChatMessageWithBody() const;
    // For an error message: code from the first "error" child's "code"
    // attribute, description its compact XML.
    std::optional<fd::Error> errorMessage() const;

    TOV_OBJECT(XMPPMessage, XMPPElement)
};

} // namespace tov
