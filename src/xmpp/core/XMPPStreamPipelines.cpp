// The stream's stanza pipelines: sending through the will-send filters to
// the socket, receiving through the will-receive filters to the delegates,
// receipts, the feature-not-implemented answer to unhandled requests, and
// the check of which sender may answer a request.
#include "xmpp/core/XMPPStreamImpl.h"

#include "dispatch/Group.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/utilities/XMPPLogging.h"
#include "xmpp/xml/XMLElement.h"

#include <libxml/tree.h>

namespace tov {

namespace {

using StreamMethod = XMPPStreamDelegate::Method;

// The three stanza kinds share one step per stage, a template over the kind
// with Kind<S> holding what differs: sendAs<S> is the send step of each kind
// (sendIQ/sendMessage/sendPresence withTag), the continuation it hands to
// runFilters<S> is its continue-send step (continueSendIQ/Message/Presence,
// all ending in continueSendElement), failToSendElement reports each kind's
// failure (failToSendIQ/Message/Presence), and the `next` steps given to
// receiveThroughFilters<S> are continueReceiveMessage/Presence
// (continueReceiveIQ stays a member of its own).
template <class S> struct Kind;

// willSend and willReceive name the callback when looking for delegates that implement it; the
// matching Call member is the pointer runFilters calls it through. Each pair must name the same
// callback, or delegates are selected for one and called for another.
template <> struct Kind<XMPPIQ> {
    static constexpr const char* name = "iq";
    static constexpr StreamMethod willSend = StreamMethod::xmppStreamWillSendIQ;
    static constexpr StreamMethod willReceive = StreamMethod::xmppStreamWillReceiveIQ;
    static constexpr auto willSendCall = &XMPPStreamDelegate::xmppStreamWillSendIQ;
    static constexpr auto willReceiveCall = &XMPPStreamDelegate::xmppStreamWillReceiveIQ;
    // Filters change what goes on.
    static constexpr bool keepsFilterResult = true;
    static fd::Ref<XMPPIQ> from(const fd::Ref<XMLElement>& element) { return XMPPIQ::iqFromElement(element); }
};

template <> struct Kind<XMPPMessage> {
    static constexpr const char* name = "message";
    static constexpr StreamMethod willSend = StreamMethod::xmppStreamWillSendMessage;
    static constexpr StreamMethod willReceive = StreamMethod::xmppStreamWillReceiveMessage;
    static constexpr auto willSendCall = &XMPPStreamDelegate::xmppStreamWillSendMessage;
    static constexpr auto willReceiveCall = &XMPPStreamDelegate::xmppStreamWillReceiveMessage;
    static constexpr bool keepsFilterResult = true;
    static fd::Ref<XMPPMessage> from(const fd::Ref<XMLElement>& element)
    {
        return XMPPMessage::messageFromElement(element);
    }
};

template <> struct Kind<XMPPPresence> {
    static constexpr const char* name = "presence";
    static constexpr StreamMethod willSend = StreamMethod::xmppStreamWillSendPresence;
    static constexpr StreamMethod willReceive = StreamMethod::xmppStreamWillReceivePresence;
    static constexpr auto willSendCall = &XMPPStreamDelegate::xmppStreamWillSendPresence;
    static constexpr auto willReceiveCall = &XMPPStreamDelegate::xmppStreamWillReceivePresence;
    // Filters only decide whether the presence goes on, not what it holds.
    static constexpr bool keepsFilterResult = false;
    static fd::Ref<XMPPPresence> from(const fd::Ref<XMLElement>& element)
    {
        return XMPPPresence::presenceFromElement(element);
    }
};

// The element as the stanza kind it is, or by its name; nothing for other names.
template <class S> fd::Ref<S> asKind(const fd::Ref<XMLElement>& element)
{
    // A typed stanza is passed on as the same object. Only a plain element with the right name is
    // converted, so the element must not be null; the public entry points check that.
    if (auto stanza = std::dynamic_pointer_cast<S>(element))
        return stanza;
    if (element->name() == Kind<S>::name)
        return Kind<S>::from(element);
    return nullptr;
}

// Runs the filters of `filter` on the filter queue, each delegate on its own
// queue in turn; hands what survives to `done` on the stream's queue.
template <class S, class Filter, class Done>
void runFilters(XMPPStream& stream, MulticastDelegate<XMPPStreamDelegate>& delegates, StreamMethod which, Filter filter,
                const fd::Ref<dispatch::Queue>& filterQueue, fd::Ref<S> stanza, Done done,
                std::function<void()> dropped)
{
    // The enumerator is taken before the hop to the filter queue. The strong reference keeps the
    // stream alive until the last block has run.
    auto enumerator = delegates.delegateEnumerator();
    auto self = std::static_pointer_cast<XMPPStream>(stream.shared_from_this());
    filterQueue->async([self, enumerator, which, filter, stanza, done = std::move(done), dropped = std::move(dropped)] {
        fd::Ref<S> current = stanza;
        fd::Ref<XMPPStreamDelegate> delegate;
        fd::Ref<dispatch::Queue> queue;
        // Each filter gets what the one before returned. If the first changes a message and the
        // second returns null, the third is never asked and the message is dropped.
        while (current && enumerator->getNextDelegate(&delegate, &queue, which))
            queue->sync([&] { current = ((*delegate).*filter)(*self, current); });
        if (!current) {
            // Runs on the filter queue, unlike `done`, so it must not touch the stream's state.
            if (dropped)
                dropped();
            return;
        }
        // A presence goes on as the original object even if a filter returned a different one; the
        // filters' answer is used only as yes or no.
        fd::Ref<S> next = Kind<S>::keepsFilterResult ? current : stanza;
        // The stream may have changed state while the filters ran, so every `done` checks the
        // state again before it goes on.
        self->xmppQueue()->async([self, next, done] { done(*self, next); });
    });
}

} // namespace

// ---- sending --------------------------------------------------------------------------------

void XMPPStream::sendElement(const fd::Ref<XMLElement>& element)
{
    if (!element)
        return;
    // Returns before anything is written. A refusal is reported to the delegates later, not to the
    // caller.
    d_->async([element](Impl& d) { d.sendElementOnQueue(element, nullptr); });
}

fd::Ref<XMPPElementReceipt> XMPPStream::sendElementAndGetReceipt(const fd::Ref<XMLElement>& element)
{
    if (!element)
        return nullptr;
    fd::Ref<XMPPElementReceipt> receipt;
    // Synchronous so that the caller knows at once whether there is a receipt. If the stream takes
    // no stanzas the result is null, but the element is still passed on so that the delegates hear
    // of the failure.
    d_->sync([&] {
        if (d_->takesStanzas())
            receipt = fd::make<XMPPElementReceipt>();
        d_->sendElementOnQueue(element, receipt);
    });
    return receipt;
}

void XMPPStream::Impl::sendElementOnQueue(const fd::Ref<XMLElement>& element, const fd::Ref<XMPPElementReceipt>& receipt)
{
    if (!takesStanzas()) {
        failToSendElement(element, xmppStreamError(XMPPStreamErrorCode::InvalidState));
        if (receipt)
            receipt->signalFailure();
        return;
    }
    // The separate tag marks writes that have an entry in the list of receipts, so they can be
    // told apart from ordinary ones.
    sendElementWithTag(Outgoing{element, receipt ? kXMPPTagWriteReceipt : kXMPPTagWriteStream, receipt});
}

namespace {

template <class S> bool sendAs(XMPPStream::Impl& d, XMPPStream& stream, const XMPPStream::Impl::Outgoing& outgoing,
                               MulticastDelegate<XMPPStreamDelegate>& delegates, const fd::Ref<dispatch::Queue>& queue);

} // namespace

void XMPPStream::Impl::sendElementWithTag(Outgoing outgoing)
{
    // The first kind that matches takes the element and ends the chain; the others return false
    // without side effects. Each kind has its own filter queue, so a slow iq filter does not hold
    // messages back, and the order between kinds is not kept.
    if (sendAs<XMPPIQ>(*this, owner, outgoing, multicastDelegate, willSendIqQueue) ||
        sendAs<XMPPMessage>(*this, owner, outgoing, multicastDelegate, willSendMessageQueue) ||
        sendAs<XMPPPresence>(*this, owner, outgoing, multicastDelegate, willSendPresenceQueue))
        return;
    // Elements that are no stanza meet no filter and go straight to the check and the write.
    continueSendElement(outgoing);
}

namespace {

template <class S> bool sendAs(XMPPStream::Impl& d, XMPPStream& stream, const XMPPStream::Impl::Outgoing& outgoing,
                               MulticastDelegate<XMPPStreamDelegate>& delegates, const fd::Ref<dispatch::Queue>& queue)
{
    fd::Ref<S> stanza = asKind<S>(outgoing.element);
    if (!stanza)
        return false;
    XMPPStream::Impl::Outgoing typed = outgoing;
    // Carries the converted stanza onward. continueSendElement looks at the object's type, so a
    // plain element named "message" would otherwise be sent without its did-send notice.
    typed.element = stanza;
    // Without a filtering delegate the stanza is written within this call, with no trip through
    // another queue.
    if (!delegates.hasDelegateThatRespondsToSelector(Kind<S>::willSend)) {
        d.continueSendElement(typed);
        return true;
    }
    fd::Ref<XMPPElementReceipt> receipt = outgoing.receipt;
    runFilters<S>(
        stream, delegates, Kind<S>::willSend, Kind<S>::willSendCall, queue, stanza,
        [typed](XMPPStream& s, const fd::Ref<S>& next) {
            XMPPStream::Impl& impl = XMPPStream::Impl::of(s);
            XMPPStream::Impl::Outgoing going = typed;
            going.element = next;
            // The connection can end while the filters work. The stanza is then given up and
            // whoever waits on its receipt is released.
            if (!impl.takesStanzas()) {
                impl.dropOutgoing(going);
                return;
            }
            impl.continueSendElement(going);
        },
        [receipt] {
            if (receipt)
                receipt->signalFailure();
        });
    return true;
}

} // namespace

// Giving up a stanza must settle its receipt, or a caller waiting on it would go on waiting.
void XMPPStream::Impl::dropOutgoing(const Outgoing& outgoing)
{
    if (outgoing.receipt)
        outgoing.receipt->signalFailure();
}

namespace {

bool isXmlChar(std::uint32_t c)
{
    // The character range of XML 1.0: tab, line feed and carriage return are the only control
    // characters below 0x20, and the gap from 0xD800 to 0xDFFF leaves out the surrogates.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Well-formed UTF-8 of XML characters only, in one pass (bodies can be
// megabytes): anything else makes the server close the stream, and whatever
// is queued behind it is lost with it.
bool carriesAsXml(const xmlChar* bytes)
{
    // Nodes without a name or content have a null pointer here, which is nothing to object to.
    if (!bytes)
        return true;
    for (const xmlChar* p = bytes; *p;) {
        const std::uint32_t lead = *p;
        // One-byte characters are settled here without decoding, which covers the bulk of ordinary
        // text.
        if (lead < 0x80) {
            if (lead < 0x20 && lead != 0x9 && lead != 0xA && lead != 0xD)
                return false;
            ++p;
            continue;
        }
        // The lead byte gives the length. Zero marks bytes that cannot start a character: 0x80 to
        // 0xBF are continuation bytes, 0xC0 and 0xC1 occur only in overlong forms, and 0xF5
        // upwards lies beyond U+10FFFF.
        const int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4                               ? 4
                                                                                         : 0;
        if (length == 0)
            return false;
        // The shift leaves the payload bits of the lead: mask 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        std::uint32_t c = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) // also stops at the terminating NUL
                return false;
            c = (c << 6) | (p[k] & 0x3F);
        }
        // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, and is
        // refused as overlong; ED A0 80 decodes to 0xD800 and fails isXmlChar.
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < smallest || !isXmlChar(c)) // overlong forms, surrogates, U+FFFE and U+FFFF, beyond U+10FFFF
            return false;
        p += length;
    }
    return true;
}

// Declared ahead because the two functions call each other: one checks a node, the other a list of
// siblings.
bool treeCarriesAsXml(const xmlNode* node);

// Every name, text and attribute value below the node. Checked in the tree:
// the serializer turns a bad byte into a reference that hides it.
bool nodeCarriesAsXml(const xmlNode* node)
{
    // One return serves two cases: a null node gives true, as there is nothing to check, while a
    // node with a bad name or content gives false.
    if (!node || !carriesAsXml(node->name) || !carriesAsXml(node->content))
        return node == nullptr;
    // Only element nodes have an attribute list, so the fields read below must not be touched on
    // text or other nodes.
    if (node->type != XML_ELEMENT_NODE)
        return true;
    // libxml2 keeps an attribute's value as child nodes of the attribute, so the same walk checks
    // it.
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
        if (!carriesAsXml(attribute->name) || !treeCarriesAsXml(attribute->children))
            return false;
    return treeCarriesAsXml(node->children);
}

bool treeCarriesAsXml(const xmlNode* node)
{
    // Siblings are walked in a loop, so the recursion grows with the nesting depth and not with
    // the number of children.
    for (; node; node = node->next)
        if (!nodeCarriesAsXml(node))
            return false;
    return true;
}

} // namespace

void XMPPStream::Impl::continueSendElement(const Outgoing& outgoing)
{
    // Comes after the filters, so what they put into the stanza is checked as well. Only this
    // element is examined, not the siblings it may have in a larger tree.
    if (!nodeCarriesAsXml(static_cast<const xmlNode*>(outgoing.element->genericPtr()))) {
        dropOutgoing(outgoing);
        failToSendElement(outgoing.element,
                          xmppStreamError(XMPPStreamErrorCode::InvalidParameter, "The element holds text XML cannot carry"));
        return;
    }
    writeElement(*outgoing.element, outgoing.tag);
    // Appended right after the write on the stream's queue, so the list has the same order as the
    // writes that carry the receipt tag.
    if (outgoing.receipt)
        receipts.push_back(outgoing.receipt);
    // Works because sendAs has converted stanzas to their own type by now. Other elements are
    // written without a notice.
    if (auto iq = std::dynamic_pointer_cast<XMPPIQ>(outgoing.element)) {
        notify(StreamMethod::xmppStreamDidSendIQ, &XMPPStreamDelegate::xmppStreamDidSendIQ, iq);
    } else if (auto message = std::dynamic_pointer_cast<XMPPMessage>(outgoing.element)) {
        notify(StreamMethod::xmppStreamDidSendMessage, &XMPPStreamDelegate::xmppStreamDidSendMessage, message);
    } else if (auto presence = std::dynamic_pointer_cast<XMPPPresence>(outgoing.element)) {
        std::string type = presence->type();
        // Only a presence for everyone is remembered. One addressed to a single contact, or of
        // another type such as "subscribe", does not describe our own availability and must not
        // replace it.
        if ((type == "available" || type == "unavailable") && !presence->toStr())
            myPresence = presence;
        notify(StreamMethod::xmppStreamDidSendPresence, &XMPPStreamDelegate::xmppStreamDidSendPresence, presence);
    }
}

void XMPPStream::Impl::failToSendElement(const fd::Ref<XMLElement>& element, const fd::Error& error)
{
    // Uses asKind rather than a cast, because a refusal in sendElementOnQueue comes before any
    // conversion. An element that is no stanza fails without a notice.
    if (auto iq = asKind<XMPPIQ>(element))
        notify(StreamMethod::xmppStreamDidFailToSendIQ, &XMPPStreamDelegate::xmppStreamDidFailToSendIQ, iq, error);
    else if (auto message = asKind<XMPPMessage>(element))
        notify(StreamMethod::xmppStreamDidFailToSendMessage, &XMPPStreamDelegate::xmppStreamDidFailToSendMessage, message,
               error);
    else if (auto presence = asKind<XMPPPresence>(element))
        notify(StreamMethod::xmppStreamDidFailToSendPresence, &XMPPStreamDelegate::xmppStreamDidFailToSendPresence,
               presence, error);
}

void XMPPStream::sendAuthElement(const fd::Ref<XMLElement>& element)
{
    if (!element)
        return;
    // Login elements go directly to the socket, past the filters and did-send notices, so
    // delegates do not see them there. The state is checked when the block runs, not when the
    // method is called.
    d_->async([element](Impl& d) {
        if (d.state == XMPPStreamStateAuthenticating) {
            d.writeElement(*element, kXMPPTagWriteStream);
            return;
        }
        // The element's name only: its text may be a password.
        XMPPLogWarn("Unable to send element while not in STATE_XMPP_AUTH: %s", element->name().value_or("").c_str());
    });
}

void XMPPStream::resendMyPresence()
{
    d_->async([](Impl& d) {
        // A remembered "unavailable" is not sent again. The resent presence takes the normal path
        // and meets the filters once more.
        if (d.myPresence && d.myPresence->type() == "available")
            d.sendElementOnQueue(d.myPresence, nullptr);
    });
}

// ---- receiving ----------------------------------------------------------------------------

void XMPPStream::Impl::receiveElement(const fd::Ref<XMLElement>& element)
{
    // Sorts what the negotiation has no use for. The kinds are tried first; what is left is a
    // peer's features or is reported to the delegates as an error.
    if (auto iq = asKind<XMPPIQ>(element)) {
        receiveIQ(iq);
        return;
    }
    if (auto message = asKind<XMPPMessage>(element)) {
        receiveMessage(message);
        return;
    }
    if (auto presence = asKind<XMPPPresence>(element)) {
        receivePresence(presence);
        return;
    }
    std::optional<std::string> name = element->name();
    if ((config & kXMPPConfigP2P) && (name == "stream:features" || name == "features")) {
        notify(StreamMethod::xmppStreamDidReceiveP2PFeatures, &XMPPStreamDelegate::xmppStreamDidReceiveP2PFeatures,
               element);
        return;
    }
    notify(StreamMethod::xmppStreamDidReceiveError, &XMPPStreamDelegate::xmppStreamDidReceiveError, element);
}

namespace {

// The filter step of the receive side; `next` runs with what survives, on
// the stream's queue, while the stream is connected.
template <class S, class Next>
void receiveThroughFilters(XMPPStream::Impl& d, const fd::Ref<S>& stanza, const fd::Ref<dispatch::Queue>& queue,
                           Next next)
{
    // With no filtering delegate `next` runs at once, still inside the handling of the current
    // read, so the hold already in place is the right one.
    if (!d.multicastDelegate.hasDelegateThatRespondsToSelector(Kind<S>::willReceive)) {
        next(d, stanza);
        return;
    }
    // The stanza keeps its read's hold through the filters (`done` holds it,
    // dropped or not) to the delegates.
    runFilters<S>(
        d.owner, d.multicastDelegate, Kind<S>::willReceive, Kind<S>::willReceiveCall, queue, stanza,
        [next, hold = d.multicastDelegate.hold()](XMPPStream& s, const fd::Ref<S>& survivor) {
            XMPPStream::Impl& impl = XMPPStream::Impl::of(s);
            // A stanza that leaves the filters after the stream has left the connected state is
            // dropped without a notice.
            if (impl.state != XMPPStreamStateConnected)
                return;
            // By now the delegate list may carry the hold of a later read. This stanza's own hold
            // is put in place while `next` hands it out, and the other is restored afterwards, so
            // neither read is released too early or too late.
            std::shared_ptr<void> current = impl.multicastDelegate.hold();
            impl.multicastDelegate.setHold(hold);
            next(impl, survivor);
            impl.multicastDelegate.setHold(std::move(current));
        },
        nullptr);
}

} // namespace

void XMPPStream::Impl::receiveIQ(const fd::Ref<XMPPIQ>& iq)
{
    receiveThroughFilters(*this, iq, willReceiveIqQueue,
                          [](Impl& d, const fd::Ref<XMPPIQ>& survivor) { d.continueReceiveIQ(survivor); });
}

void XMPPStream::Impl::receiveMessage(const fd::Ref<XMPPMessage>& message)
{
    // Messages and presences end with the notice to the delegates. An iq needs the longer path
    // through continueReceiveIQ, because a request must get an answer.
    receiveThroughFilters(*this, message, willReceiveMessageQueue, [](Impl& d, const fd::Ref<XMPPMessage>& survivor) {
        d.notify(StreamMethod::xmppStreamDidReceiveMessage, &XMPPStreamDelegate::xmppStreamDidReceiveMessage, survivor);
    });
}

void XMPPStream::Impl::receivePresence(const fd::Ref<XMPPPresence>& presence)
{
    receiveThroughFilters(*this, presence, willReceivePresenceQueue,
                          [](Impl& d, const fd::Ref<XMPPPresence>& survivor) {
                              d.notify(StreamMethod::xmppStreamDidReceivePresence,
                                       &XMPPStreamDelegate::xmppStreamDidReceivePresence, survivor);
                          });
}

namespace {

// The feature-not-implemented answer to a request no delegate handled.
fd::Ref<XMPPIQ> notImplementedReply(const fd::Ref<XMPPIQ>& request)
{
    fd::Ref<XMPPJID> to = request->from();
    // Goes back to the sender under the request's id, which is how the other side pairs the two.
    fd::Ref<XMPPIQ> reply = XMPPIQ::iqWithType("error", to, request->elementID(), nullptr);
    // The request's child is repeated in the error as a copy, since the original still belongs to
    // the request, which delegates may have kept.
    if (fd::Ref<XMLElement> child = request->childElement())
        reply->addChild(child->copy());
    auto error = XMLElement::elementWithName("error");
    error->addAttributeWithNameStringValue("type", "cancel");
    error->addAttributeWithNameStringValue("code", "501");
    error->addChild(XMLElement::elementWithNameXmlns("feature-not-implemented", kXMPPNamespaceStanzas));
    reply->addChild(error);
    return reply;
}

} // namespace

void XMPPStream::Impl::continueReceiveIQ(const fd::Ref<XMPPIQ>& iq)
{
    fd::Ref<XMPPStream> stream = self();
    auto delegates = multicastDelegate.delegateEnumerator();
    fd::Ref<XMPPStreamDelegate> delegate;
    fd::Ref<dispatch::Queue> queue;
    // Each delegate's block keeps its own share of the hold, so it lasts until the slowest
    // delegate is done.
    std::shared_ptr<void> hold = multicastDelegate.hold();
    // Results and errors must not be answered, so here the delegates' return value has no effect
    // and nobody waits for them.
    if (!iq->requiresResponse()) {
        while (delegates->getNextDelegate(&delegate, &queue, StreamMethod::xmppStreamDidReceiveIQ))
            queue->async([delegate, stream, iq, hold] { delegate->xmppStreamDidReceiveIQ(*stream, iq); });
        return;
    }
    // The group tells when every delegate has finished; the semaphore counts those that returned
    // true.
    auto group = dispatch::Group::make();
    auto handled = dispatch::Semaphore::make(0);
    while (delegates->getNextDelegate(&delegate, &queue, StreamMethod::xmppStreamDidReceiveIQ))
        group->async(queue, [delegate, stream, iq, handled, hold] {
            if (delegate->xmppStreamDidReceiveIQ(*stream, iq))
                handled->signal();
        });
    // The wait has its own queue. On the stream's queue it would block all traffic, and a delegate
    // calling back into the stream would never finish.
    didReceiveIqQueue->async([stream, iq, group, handled] {
        group->wait();
        // Does not block: all delegates are done, so the count is final. With three delegates and
        // one that handled the request the count is 1 and no reply goes out; with none the wait
        // times out and the error is sent.
        if (handled->wait(0) == dispatch::WaitResult::Done)
            return;
        stream->sendElement(notImplementedReply(iq));
    });
}

void XMPPStream::injectElement(const fd::Ref<XMLElement>& element)
{
    if (!element)
        return;
    d_->async([element](Impl& d) {
        // Tested inside the block, so the state at the moment of injection counts. Injected
        // stanzas then pass the same filters as received ones.
        if (d.state != XMPPStreamStateConnected)
            return;
        if (auto iq = asKind<XMPPIQ>(element))
            d.receiveIQ(iq);
        else if (auto message = asKind<XMPPMessage>(element))
            d.receiveMessage(message);
        else if (auto presence = asKind<XMPPPresence>(element))
            d.receivePresence(presence);
        else
            d.notify(StreamMethod::xmppStreamDidReceiveError, &XMPPStreamDelegate::xmppStreamDidReceiveError, element);
    });
}

// ---- responses ------------------------------------------------------------------------------

bool XMPPStream::isValidResponseElementFrom(const fd::Ref<XMPPJID>& from, const fd::Ref<XMPPJID>& to) const
{
    if (to)
        return from && from->isEqualToJID(to, XMPPJIDCompareFull);
    // A request without `to` goes to our own server, which may leave out the sender in its answer.
    if (!from)
        return true;
    fd::Ref<XMPPJID> me = myJID();
    if (!me)
        return false;
    return from->isEqualToJID(me, XMPPJIDCompareBare) || from->isEqualToJID(me, XMPPJIDCompareFull) ||
           from->isEqualToJID(me->domainJID(), XMPPJIDCompareFull);
}

// Judges the addresses only; that the ids agree has to be established by the caller.
bool XMPPStream::isValidResponseElement(const fd::Ref<XMPPElement>& response, const fd::Ref<XMPPElement>& request)
{
    if (!response || !request)
        return false;
    return isValidResponseElementFrom(response->from(), request->to());
}

} // namespace tov
