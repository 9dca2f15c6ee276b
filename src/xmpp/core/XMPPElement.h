// The base of the three stanza kinds: an element seen under another type,
// with readers of its id, "to" and "from". A stanza adds no data to the
// element: re-typing wraps the same primitive with the same owner, so any
// element can be viewed as any stanza kind without a copy.
#pragma once

#include "foundation/Coding.h"
#include "foundation/Runtime.h"
#include "xmpp/xml/XMLElement.h"

namespace tov {

class XMPPJID;

class XMPPElement : public XMLElement, public fd::Coding {
public:
    XMPPElement() = default;

    std::optional<std::string> elementID() const;
    std::optional<std::string> toStr() const;
    std::optional<std::string> fromStr() const;
    // nullptr when the attribute is missing or does not parse.
    fd::Ref<XMPPJID> to() const;
    fd::Ref<XMPPJID> from() const;

    bool isTo(const fd::Ref<XMPPJID>& jid) const;
    bool isTo(const fd::Ref<XMPPJID>& jid, unsigned options) const;
    bool isFrom(const fd::Ref<XMPPJID>& jid) const;
    bool isFrom(const fd::Ref<XMPPJID>& jid, unsigned options) const;
    bool isToOrFrom(const fd::Ref<XMPPJID>& jid) const;
    bool isToOrFrom(const fd::Ref<XMPPJID>& jid, unsigned options) const;
    // Addressed to the first JID and sent by the second.
    bool isTo(const fd::Ref<XMPPJID>& to, const fd::Ref<XMPPJID>& from) const;
    bool isTo(const fd::Ref<XMPPJID>& to, const fd::Ref<XMPPJID>& from, unsigned options) const;

    // The element's copy under the receiver's type.
    fd::Ref<XMLNode> copy() const override;

    // The compact XML text under the key "xmlString".
    void encodeWithCoder(fd::KeyedArchiver& coder) const override;
    void initWithCoder(fd::KeyedUnarchiver& coder) override;

    TOV_OBJECT(XMPPElement, XMLElement)

protected:
    // A stanza of type T over the same primitive and owner as the element.
    template <class T> static fd::Ref<T> retype(const fd::Ref<XMLElement>& element)
    {
        if (!element)
            return nullptr;
        auto stanza = fd::make<T>();
        stanza->wrapSameAs(*element);
        return stanza;
    }
    // A parse of the text under type T; nullptr with the parser's error.
    template <class T> static fd::ErrorOr<fd::Ref<T>> parsedAs(std::string_view text)
    {
        fd::ErrorOr<fd::Ref<XMLElement>> element = XMLElement::initWithXMLString(text);
        if (!element)
            return element.error();
        return retype<T>(*element);
    }
    // A new stanza element named `name` with the optional parts, in this order.
    template <class T>
    static fd::Ref<T> build(std::string_view name, std::optional<std::string_view> type, const fd::Ref<XMPPJID>& to,
                            std::optional<std::string_view> elementID, const fd::Ref<XMLElement>& child)
    {
        return retype<T>(buildElement(name, type, to, elementID, child));
    }
    static fd::Ref<XMLElement> buildElement(std::string_view name, std::optional<std::string_view> type,
                                            const fd::Ref<XMPPJID>& to, std::optional<std::string_view> elementID,
                                            const fd::Ref<XMLElement>& child);
    // The text of the first child element named `name`.
    std::optional<std::string> childText(std::string_view name) const;
};

} // namespace tov
