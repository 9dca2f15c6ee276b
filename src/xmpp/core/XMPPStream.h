// One XMPP connection, client-to-server or peer-to-peer: connecting (to a
// host, or by SRV lookup), TLS, negotiation and login, resource binding,
// stanzas through filter queues to any number of delegates, and a whitespace
// keep-alive. Every field lives on the serial queue "xmpp": getters and the
// calls that answer something wait for it, setters and fire-and-forget calls
// are queued, and a call made on the queue itself runs inline.
//
// Where this stream is stricter than a plain reading of the protocol:
// - TLS starts whenever the server offers it (autoStartTLS is on by default).
// - PLAIN, the legacy plain login, X-OAUTH2 and X-PLATFORM-TOKEN never start
//   on a stream that is not secure: the call fails with code 4 "No suitable
//   authentication method found", so a server (or a man in the middle) that
//   hides STARTTLS learns no password or token.
// - With requireTLS on (off by default), STARTTLS is asked for whenever it is
//   offered and no login of any kind starts on a stream that is not secure
//   (code 4 "TLS is required but the stream is not secure").
// - The legacy jabber:iq:auth query and logins happen only when the setting
//   "xmpp.stream.legacyAuthentication" is on.
// - Each negotiation state (opening to starting the session) has a deadline,
//   the setting "xmpp.stream.negotiationTimeout" (30 s), restarted whenever
//   the state changes; when it passes the stream disconnects with the
//   socket's read time-out error.
// - A server that refuses the resource bind gets at most 3 more requests;
//   then, as for a bound address that does not parse, the delegates get
//   xmppStreamDidNotAuthenticate.
// - A receipt fails when its element is dropped before the write, and only
//   the completion of its own write makes it succeed.
// - Elements larger or deeper than the parser's caps (XMPPParser.h) end the
//   connection with the parser's error. The parser runs on a queue of its
//   own, entered from the stream's thread for a read of at most 4 KiB (such
//   a parse is short under the caps, and a chat message takes no thread hop
//   to reach it). Each read (at most 256 KiB) waits for the parse of the one
//   before, and for the receive filters and delegates to be done with the
//   stanzas of the read before that, on a secure stream too, so a flood from
//   the server stays in the socket.
// - An element whose serialized text XML cannot carry (a control character,
//   invalid UTF-8) is not written: its send fails with code 3.
// - sendClosingTag closes as a peer should: it goes on reading until the
//   server's closing tag.
#pragma once

#include "foundation/Date.h"
#include "foundation/Error.h"
#include "foundation/Object.h"
#include "foundation/Value.h"
#include "xmpp/core/XMPPStreamInterface.h"
#include "xmpp/socket/TcpData.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace tov::dispatch {
class Queue;
}

namespace tov {

class TcpSocket;
class XMLElement;
class XMPPElementReceipt;
class XMPPIQ;
class XMPPJID;
class XMPPMessage;
class XMPPModuleDelegate;
class XMPPPresence;
class XMPPSASLAuthentication;
class XMPPStreamDelegate;

inline constexpr const char* kXMPPStreamErrorDomain = "XMPPStreamErrorDomain";
inline constexpr const char* kXMPPStreamDidChangeMyJIDNotification = "XMPPStreamDidChangeMyJID";

// Settings read when they are needed.
inline constexpr const char* kXMPPStreamNegotiationTimeoutKey = "xmpp.stream.negotiationTimeout";
inline constexpr double kXMPPStreamDefaultNegotiationTimeout = 30;
inline constexpr const char* kXMPPStreamLegacyAuthenticationKey = "xmpp.stream.legacyAuthentication";
// The hosts of the token login services and the X-OAUTH2 namespace.
inline constexpr const char* kXMPPXOAuth2HostKey = "xmpp.auth.xoauth2.host";
inline constexpr const char* kXMPPXOAuth2NamespaceKey = "xmpp.auth.xoauth2.namespace";
inline constexpr const char* kXMPPPlatformTokenHostKey = "xmpp.auth.platformToken.host";

enum class XMPPStreamErrorCode : long {
    InvalidType = 0,      // wrong kind of stream (client versus P2P)
    InvalidState = 1,
    InvalidProperty = 2,  // a property that must be set is missing
    InvalidParameter = 3,
    Unsupported = 4,
};

enum XMPPStreamState : std::int32_t {
    XMPPStreamStateDisconnected = 0,
    XMPPStreamStateResolvingSRV = 1,
    XMPPStreamStateConnecting = 2,
    XMPPStreamStateOpening = 3,
    XMPPStreamStateNegotiating = 4,
    XMPPStreamStateStartTLSRequested = 5,
    XMPPStreamStateTLSHandshake = 6,
    XMPPStreamStateUnused = 7,
    XMPPStreamStateRegistering = 8,
    XMPPStreamStateAuthenticating = 9,
    XMPPStreamStateBinding = 10,
    XMPPStreamStateStartingSession = 11,
    XMPPStreamStateConnected = 12,
};

class XMPPStream : public fd::Object, public XMPPStreamInterface {
    struct Token {
        explicit Token() = default;
    };

public:
    using ModuleBlock = std::function<void(const fd::Ref<XMPPModule>& module, std::size_t index, bool* stop)>;

    // A client stream, disconnected, with its socket.
    static fd::Ref<XMPPStream> init();
    // A peer-to-peer stream for the own address; its socket comes with the connect.
    static fd::Ref<XMPPStream> initP2PFrom(const fd::Ref<XMPPJID>& myJID);
    // A client stream for the token service: own address and host from the
    // "xmpp.auth.platformToken.host" setting.
    static fd::Ref<XMPPStream> initWithPlatformAppId(std::string_view appId);

    explicit XMPPStream(Token);
    // Lets go of the socket and the parser, fails pending receipts; no delegate hears of it.
    ~XMPPStream() override;

    const fd::Ref<dispatch::Queue>& xmppQueue() const;
    const void* xmppQueueTag() const;

    // ---- properties ----
    std::optional<std::string> hostName() const;
    void setHostName(std::optional<std::string_view> hostName);
    std::uint16_t hostPort() const;
    void setHostPort(std::uint16_t port);
    bool autoStartTLS() const;
    void setAutoStartTLS(bool flag);
    bool requireTLS() const;
    void setRequireTLS(bool flag);
    // The address bound by the server, else the one set here.
    fd::Ref<XMPPJID> myJID() const;
    void setMyJID(const fd::Ref<XMPPJID>& jid);
    fd::Ref<XMPPJID> remoteJID() const;
    fd::Ref<XMPPPresence> myPresence() const;
    // 0 or less turns the keep-alive off; anything under 20 s becomes 20 s.
    double keepAliveInterval() const;
    void setKeepAliveInterval(double interval);
    // Tab, line feed or space; anything else is ignored.
    char keepAliveWhitespaceCharacter() const;
    void setKeepAliveWhitespaceCharacter(char character);
    std::uint64_t numberOfBytesSent() const;
    std::uint64_t numberOfBytesReceived() const;
    bool resetByteCountPerConnection() const;
    void setResetByteCountPerConnection(bool flag);
    bool skipStartSession() const;
    void setSkipStartSession(bool flag);
    bool enableBackgroundingOnSocket() const;
    void setEnableBackgroundingOnSocket(bool flag);
    // Anything the owner attaches; not bound to the queue.
    fd::Value tag() const;
    void setTag(fd::Value tag);

    std::int32_t state() const;
    bool isDisconnected() const;
    // Connecting the socket (not resolving, not negotiating).
    bool isConnecting() const;
    bool isConnected() const;
    bool isAuthenticating() const;
    bool isAuthenticated() const;
    void setIsAuthenticated(bool flag);
    bool isSecure() const;
    void setIsSecure(bool flag);
    bool isP2P() const;
    bool isP2PInitiator() const;
    bool isP2PRecipient() const;
    // Set only while authenticated.
    std::optional<fd::Date> authenticationDate() const;
    // A copy of the server's stream root and the features it holds.
    fd::Ref<XMLElement> rootElement() const;
    float serverXmppStreamVersionNumber() const;
    // On the queue only.
    bool didStartNegotiation() const;
    void setDidStartNegotiation(bool flag);

    // ---- delegates (held weakly) ----
    void addDelegate(const fd::Ref<XMPPStreamDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue);
    void removeDelegate(const XMPPStreamDelegate* delegate, const fd::Ref<dispatch::Queue>& queue);
    void removeDelegate(const XMPPStreamDelegate* delegate);

    // ---- connecting and disconnecting (a negative time-out means none) ----
    fd::ErrorOr<void> connectWithTimeout(double timeout);
    // TLS as soon as the socket connects, before the stream opens.
    fd::ErrorOr<void> oldSchoolSecureConnectWithTimeout(double timeout);
    fd::ErrorOr<void> connectTo(const fd::Ref<XMPPJID>& remoteJID, const TcpBytes& address, double timeout);
    fd::ErrorOr<void> connectP2PWithSocket(const fd::Ref<TcpSocket>& acceptedSocket);
    void disconnect();
    // Sends the closing tag after everything queued, then closes.
    void disconnectAfterSending();
    // Sends the closing tag after everything queued and goes on reading:
    // what the server sends until its own closing tag still reaches the
    // delegates, and that tag (or the connection's end) disconnects. From
    // here on the stream takes no stanza (its send fails). The caller bounds
    // the wait with disconnect(). Off a connected stream, as
    // disconnectAfterSending.
    void sendClosingTag();

    // ---- negotiation ----
    fd::ErrorOr<void> secureConnection();
    fd::ErrorOr<void> registerWithElements(const std::vector<fd::Ref<XMLElement>>& elements);
    fd::ErrorOr<void> registerWithPassword(std::string_view password);
    // DIGEST-MD5, else PLAIN, else a legacy login, among those the server
    // offers and this stream may use.
    fd::ErrorOr<void> authenticateWithPassword(std::string_view password);
    fd::ErrorOr<void> authenticate(const fd::Ref<XMPPSASLAuthentication>& mechanism);
    // Answer false or nothing before TLS and negotiation are done (state 6 or lower).
    bool supportsStartTLS() const;
    bool supportsInBandRegistration() const;
    std::vector<std::string> supportedAuthenticationMechanisms() const;
    bool supportsAuthenticationMechanism(std::string_view mechanism) const;
    std::vector<std::string> supportedCompressionMethods() const;
    bool supportsCompressionMethod(std::string_view method) const;

    // ---- login mechanisms (xmpp/auth) ----
    bool supportsDigestMD5Authentication() const;
    bool supportsPlainAuthentication() const;
    bool supportsAnonymousAuthentication() const;
    bool supportsXOAuth2Authentication() const;
    bool supportsXPlatformTokenAuthentication() const;
    bool supportsDeprecatedDigestAuthentication() const;
    bool supportsDeprecatedPlainAuthentication() const;
    fd::ErrorOr<void> authenticateAnonymously();
    fd::ErrorOr<void> authenticateWithOAuth2AccessToken(std::string_view accessToken);
    fd::ErrorOr<void> authenticateWithPlatformAccessToken(std::string_view accessToken);
    std::optional<std::string> platformAppId() const;
    void setPlatformAppId(std::optional<std::string_view> appId);

    // ---- stanzas ----
    // From any thread; calls from one thread keep their order. Nothing for null.
    void sendElement(const fd::Ref<XMLElement>& element);
    // Waits until the element is queued; the receipt tells when it is written.
    // Nothing (and a failure report) when the stream is not connected.
    fd::Ref<XMPPElementReceipt> sendElementAndGetReceipt(const fd::Ref<XMLElement>& element);
    // The login mechanisms' writes: only while authenticating.
    void sendAuthElement(const fd::Ref<XMLElement>& element);
    void resendMyPresence();
    // As if the element had been received.
    void injectElement(const fd::Ref<XMLElement>& element);
    bool isValidResponseElementFrom(const fd::Ref<XMPPJID>& from, const fd::Ref<XMPPJID>& to) const;
    bool isValidResponseElement(const fd::Ref<XMPPElement>& response, const fd::Ref<XMPPElement>& request) override;

    // ---- modules ----
    void registerModule(const fd::Ref<XMPPModule>& module) override;
    void unregisterModule(const fd::Ref<XMPPModule>& module) override;
    void addModuleDelegate(const fd::Ref<XMPPModule>& module, const fd::Ref<dispatch::Queue>& queue) override;
    void removeModuleDelegate(const XMPPModule& module, const fd::Ref<dispatch::Queue>& queue) override;
    // Modules of class M or a subclass get the delegate, now and when they register.
    template <class M>
    void autoAddDelegate(const fd::Ref<XMPPModuleDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue)
    {
        autoAddDelegate(delegate, queue, typeid(M), &isModuleOf<M>);
    }
    template <class M>
    void removeAutoDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue)
    {
        removeAutoDelegate(delegate, queue, &typeid(M), &isModuleOf<M>);
    }
    // From modules of every class.
    void removeAutoDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue);
    void enumerateModulesWithBlock(const ModuleBlock& block) const;
    template <class M> void enumerateModulesOfClass(const ModuleBlock& block) const
    {
        enumerateModules(&isModuleOf<M>, block);
    }

    // A new UUID text, nothing when none can be made.
    static std::optional<std::string> generateUUID();

    std::string className() const override { return "XMPPStream"; }

    // The stream's fields and inner steps, private to the library.
    struct Impl;

private:
    friend struct Impl;
    using ModuleTest = bool (*)(const XMPPModule&);
    template <class M> static bool isModuleOf(const XMPPModule& module)
    {
        return dynamic_cast<const M*>(&module) != nullptr;
    }
    void autoAddDelegate(const fd::Ref<XMPPModuleDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue,
                         const std::type_info& moduleClass, ModuleTest test);
    void removeAutoDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue,
                            const std::type_info* moduleClass, ModuleTest test);
    void enumerateModules(ModuleTest test, const ModuleBlock& block) const;
    fd::Ref<XMPPStream> self() const;

    std::unique_ptr<Impl> d_;
    mutable std::mutex tagMutex_;
    fd::Value userTag_;
};

} // namespace tov
