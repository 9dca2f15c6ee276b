// What an XMPPStream tells its delegates, each call queued on the delegate's
// own queue. Every method is optional: a delegate answers respondsTo() for
// the ones it implements and is asked only those. The filters (the
// will-send and will-receive methods) and xmppStreamDidReceiveIQ answer
// something and are called while the stream's filter queue waits; the rest
// are notifications the stream does not wait for.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <optional>
#include <string>

namespace tov::fd {
class DictionaryBuilder;
}

namespace tov {

class TcpSocket;
class XMLElement;
class XMPPIQ;
class XMPPMessage;
class XMPPModule;
class XMPPPresence;
class XMPPStream;

class XMPPStreamDelegate {
public:
    enum class Method {
        xmppStreamWillConnect,
        xmppStreamSocketDidConnect,
        xmppStreamDidStartNegotiation,
        xmppStreamWillSecureWithSettings,
        xmppStreamDidSecure,
        xmppStreamDidConnect,
        xmppStreamDidRegister,
        xmppStreamDidNotRegister,
        xmppStreamDidAuthenticate,
        xmppStreamDidNotAuthenticate,
        xmppStreamAlternativeResourceForConflictingResource,
        xmppStreamWillSendIQ,
        xmppStreamWillSendMessage,
        xmppStreamWillSendPresence,
        xmppStreamDidSendIQ,
        xmppStreamDidSendMessage,
        xmppStreamDidSendPresence,
        xmppStreamDidFailToSendIQ,
        xmppStreamDidFailToSendMessage,
        xmppStreamDidFailToSendPresence,
        xmppStreamWillReceiveIQ,
        xmppStreamWillReceiveMessage,
        xmppStreamWillReceivePresence,
        xmppStreamDidReceiveIQ,
        xmppStreamDidReceiveMessage,
        xmppStreamDidReceivePresence,
        xmppStreamDidReceiveError,
        xmppStreamWillSendP2PFeatures,
        xmppStreamDidReceiveP2PFeatures,
        xmppStreamConnectDidTimeout,
        xmppStreamWasToldToDisconnect,
        xmppStreamDidDisconnect,
        xmppStreamDidChangeMyJID,
        xmppStreamDidRegisterModule,
        xmppStreamWillUnregisterModule,
    };

    virtual ~XMPPStreamDelegate() = default;
    virtual bool respondsTo(Method) const { return false; }

    // ---- connection ----
    virtual void xmppStreamWillConnect(XMPPStream&) {}
    virtual void xmppStreamSocketDidConnect(XMPPStream&, const fd::Ref<TcpSocket>&) {}
    virtual void xmppStreamDidStartNegotiation(XMPPStream&) {}
    // May add TLS settings (TcpSocket's keys); with none added the stream
    // names the peer it expects.
    virtual void xmppStreamWillSecureWithSettings(XMPPStream&, fd::DictionaryBuilder&) {}
    virtual void xmppStreamDidSecure(XMPPStream&) {}
    // The stream is ready for registration or authentication.
    virtual void xmppStreamDidConnect(XMPPStream&) {}
    virtual void xmppStreamConnectDidTimeout(XMPPStream&) {}
    virtual void xmppStreamWasToldToDisconnect(XMPPStream&) {}
    virtual void xmppStreamDidDisconnect(XMPPStream&, const std::optional<fd::Error>&) {}
    virtual void xmppStreamDidChangeMyJID(XMPPStream&) {}

    // ---- registration and authentication ----
    virtual void xmppStreamDidRegister(XMPPStream&) {}
    virtual void xmppStreamDidNotRegister(XMPPStream&, const fd::Ref<XMLElement>&) {}
    // Ready for stanzas.
    virtual void xmppStreamDidAuthenticate(XMPPStream&) {}
    virtual void xmppStreamDidNotAuthenticate(XMPPStream&, const fd::Ref<XMLElement>&) {}
    // Another resource to bind after the server refused `resource` as taken;
    // nothing keeps the last answer of another delegate, empty asks the
    // server to choose.
    virtual std::optional<std::string> xmppStreamAlternativeResourceForConflictingResource(XMPPStream&,
                                                                                         const std::string&)
    {
        return std::nullopt;
    }

    // ---- filters: the stanza to go on with, or nothing to drop it ----
    virtual fd::Ref<XMPPIQ> xmppStreamWillSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) { return iq; }
    virtual fd::Ref<XMPPMessage> xmppStreamWillSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message)
    {
        return message;
    }
    virtual fd::Ref<XMPPPresence> xmppStreamWillSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence)
    {
        return presence;
    }
    virtual fd::Ref<XMPPIQ> xmppStreamWillReceiveIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) { return iq; }
    virtual fd::Ref<XMPPMessage> xmppStreamWillReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message)
    {
        return message;
    }
    virtual fd::Ref<XMPPPresence> xmppStreamWillReceivePresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence)
    {
        return presence;
    }

    // ---- stanzas ----
    virtual void xmppStreamDidSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>&) {}
    virtual void xmppStreamDidSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>&) {}
    virtual void xmppStreamDidSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>&) {}
    virtual void xmppStreamDidFailToSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>&, const fd::Error&) {}
    virtual void xmppStreamDidFailToSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>&, const fd::Error&) {}
    virtual void xmppStreamDidFailToSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>&, const fd::Error&) {}
    // True when this delegate handled a request (a "get" or "set"); a request
    // no delegate handles is answered with feature-not-implemented.
    virtual bool xmppStreamDidReceiveIQ(XMPPStream&, const fd::Ref<XMPPIQ>&) { return false; }
    virtual void xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>&) {}
    virtual void xmppStreamDidReceivePresence(XMPPStream&, const fd::Ref<XMPPPresence>&) {}
    // A stream error, or an element the stream does not know what to do with.
    virtual void xmppStreamDidReceiveError(XMPPStream&, const fd::Ref<XMLElement>&) {}

    // ---- peer-to-peer streams ----
    virtual void xmppStreamWillSendP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>&) {}
    virtual void xmppStreamDidReceiveP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>&) {}

    // ---- modules ----
    virtual void xmppStreamDidRegisterModule(XMPPStream&, const fd::Ref<XMPPModule>&) {}
    virtual void xmppStreamWillUnregisterModule(XMPPStream&, const fd::Ref<XMPPModule>&) {}
};

} // namespace tov
