// The stream's fields and inner steps, shared by its sources (connection,
// negotiation, pipelines, login mechanisms). Private to the library.
#pragma once

#include "xmpp/core/XMPPStream.h"

#include "dispatch/Queue.h"
#include "xmpp/core/XMPPParser.h"
#include "xmpp/core/XMPPStreamDelegate.h"
#include "xmpp/socket/TcpSocketDelegate.h"
#include "xmpp/utilities/MulticastDelegate.h"
#include "xmpp/utilities/XMPPSRVResolver.h"

#include <deque>
#include <map>

namespace tov::dispatch {
class TimerSource;
}

namespace tov {

class XMPPIDTracker;
class XMPPModule;
class XMPPSRVRecord;

// Socket tags of the stream's reads and writes.
inline constexpr long kXMPPTagReadStart = 100;
inline constexpr long kXMPPTagReadStream = 101;
inline constexpr long kXMPPTagWriteStart = 200;
inline constexpr long kXMPPTagWriteStream = 201;
inline constexpr long kXMPPTagWriteReceipt = 202;
inline constexpr double kXMPPOpeningReadTimeout = 10;
// The most one read hands the parser; the next read waits for its parse.
inline constexpr std::size_t kXMPPReadMaxLength = 256 * 1024;
// Reads up to this size are parsed without leaving the stream's thread.
inline constexpr std::size_t kXMPPInlineParseMaxLength = 4096;

inline constexpr const char* kXMPPNamespaceClient = "jabber:client";
inline constexpr const char* kXMPPNamespaceStreams = "http://etherx.jabber.org/streams";
inline constexpr const char* kXMPPNamespaceTLS = "urn:ietf:params:xml:ns:xmpp-tls";
inline constexpr const char* kXMPPNamespaceSASL = "urn:ietf:params:xml:ns:xmpp-sasl";
inline constexpr const char* kXMPPNamespaceBind = "urn:ietf:params:xml:ns:xmpp-bind";
inline constexpr const char* kXMPPNamespaceSession = "urn:ietf:params:xml:ns:xmpp-session";
inline constexpr const char* kXMPPNamespaceStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr const char* kXMPPNamespaceRegister = "jabber:iq:register";
inline constexpr const char* kXMPPNamespaceAuth = "jabber:iq:auth";
inline constexpr const char* kXMPPFeatureRegister = "http://jabber.org/features/iq-register";
inline constexpr const char* kXMPPFeatureCompress = "http://jabber.org/features/compress";

// Bits of `flags` and `config`.
enum : std::uint8_t {
    kXMPPFlagP2PInitiator = 1,
    kXMPPFlagIsSecure = 2,
    kXMPPFlagIsAuthenticated = 4,
    kXMPPFlagDidStartNegotiation = 8,
};
enum : std::uint8_t {
    kXMPPConfigP2P = 1,
    kXMPPConfigResetByteCountPerConnection = 2,
    kXMPPConfigEnableBackgroundingOnSocket = 4,
};

fd::Error xmppStreamError(XMPPStreamErrorCode code, std::string_view description = {});

struct XMPPStream::Impl {
    using Method = XMPPStreamDelegate::Method;

    // The socket's, parser's and resolver's delegate: the stream's inner
    // steps, for as long as the stream lives.
    struct Callbacks : TcpSocketDelegate, XMPPParserDelegate, XMPPSRVResolverDelegate {
        fd::Weak<XMPPStream> stream;

        void socketDidConnectToHost(const fd::Ref<TcpSocket>& socket, const std::string& host,
                                    std::uint16_t port) override;
        void socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData& data, long tag) override;
        void socketDidWriteDataWithTag(const fd::Ref<TcpSocket>& socket, long tag) override;
        void socketDidDisconnect(const fd::Ref<TcpSocket>& socket, const std::optional<fd::Error>& error) override;
        void socketDidSecure(const fd::Ref<TcpSocket>& socket) override;

        bool respondsTo(XMPPParserDelegate::Method) const override { return true; }
        bool respondsTo(XMPPSRVResolverDelegate::Message) const override { return true; }
        void xmppParserDidReadRoot(XMPPParser& parser, const fd::Ref<XMLElement>& root) override;
        void xmppParserDidReadElement(XMPPParser& parser, const fd::Ref<XMLElement>& element) override;
        void xmppParserDidEnd(XMPPParser& parser) override;
        void xmppParserDidFail(XMPPParser& parser, const fd::Error& error) override;
        void xmppParserDidParseData(XMPPParser& parser) override;

        void xmppSRVResolverDidResolveRecords(const fd::Ref<XMPPSRVResolver>& sender,
                                              const std::vector<fd::Ref<XMPPSRVRecord>>& records) override;
        void xmppSRVResolverDidNotResolveDueToError(const fd::Ref<XMPPSRVResolver>& sender,
                                                    const fd::Error& error) override;
    };

    // A receipt and the element it travels with.
    struct Outgoing {
        fd::Ref<XMLElement> element;
        long tag = kXMPPTagWriteStream;
        fd::Ref<XMPPElementReceipt> receipt;
    };

    explicit Impl(XMPPStream& owner);
    ~Impl();

    // ---- queue ----
    bool onQueue() const { return dispatch::Queue::currentSpecific(&xmppQueueTag) == &xmppQueueTag; }
    // Inline on the queue, else waiting for it.
    void sync(const dispatch::Block& block) const;
    // Inline on the queue, else queued with the stream kept alive; the block
    // is queued as it is, not wrapped in a callable of its own first.
    template <class F> void async(F&& block)
    {
        if (onQueue()) {
            block(*this);
            return;
        }
        xmppQueue->async([stream = self(), block = std::forward<F>(block)]() mutable { block(*stream->d_); });
    }
    fd::Ref<XMPPStream> self() const;
    static Impl& of(XMPPStream& stream) { return *stream.d_; }
    // Runs `f` with the stream's fields while the stream lives.
    template <class F> static void withStream(const fd::Weak<XMPPStream>& weak, const F& f)
    {
        if (fd::Ref<XMPPStream> stream = weak.lock())
            f(*stream->d_);
    }
    // A field read on the queue.
    template <class F> auto get(F read) const
    {
        decltype(read()) result{};
        sync([&] { result = read(); });
        return result;
    }
    // A timer on the queue that runs `fire` while the stream lives
    // (interval kForever: once).
    fd::Ref<dispatch::TimerSource> startTimer(double start, double interval, std::function<void(Impl&)> fire);

    template <class... Params, class... Args>
    void notify(Method which, void (XMPPStreamDelegate::*method)(XMPPStream&, Params...), const Args&... args)
    {
        multicastDelegate.invoke(which, method, self(), args...);
    }

    // ---- connection (XMPPStream.cpp) ----
    void setState(std::int32_t newState);
    void startDeadline();
    void deadlinePassed(std::uint64_t generation);
    void setMyJIDSetByClient(const fd::Ref<XMPPJID>& jid);
    void setMyJIDSetByServer(const fd::Ref<XMPPJID>& jid);
    void postMyJIDChanged();
    fd::Ref<XMPPJID> effectiveJID() const { return myJIDSetByServer ? myJIDSetByServer : myJIDSetByClient; }
    fd::ErrorOr<void> connectToHost(const std::string& host, std::uint16_t port, double timeout);
    fd::ErrorOr<void> connect(double timeout);
    void startConnectTimeout(double timeout);
    void endConnectTimeout();
    void doConnectTimeout();
    void tryNextSrvResult();
    void disconnectOnQueue(bool afterSending);
    void sendClosingTagOnQueue();
    // Connected, and no closing tag written yet.
    bool takesStanzas() const { return state == XMPPStreamStateConnected && !closingTagSent; }
    void resetCounters();
    void setupKeepAliveTimer();
    void keepAlive();
    void didConnectSocket();
    void didReadData(const TcpData& data);
    void didWriteData(long tag);
    void didDisconnect(const fd::Ref<TcpSocket>& socket, const std::optional<fd::Error>& error);
    void didResolveRecords(const fd::Ref<XMPPSRVResolver>& sender, const std::vector<fd::Ref<XMPPSRVRecord>>& records);
    void didNotResolve(const fd::Ref<XMPPSRVResolver>& sender);
    void readNext();
    void readChunk(double timeout, long tag);
    // The next read once the filters and delegates are done with what the
    // read before the one just parsed gave them: at once when they keep up.
    void readAfterDelegates();
    void disableNagle();
    void write(std::string_view text, long tag);
    // Counts the bytes as sent and hands them to the socket.
    void writeBytes(std::shared_ptr<const TcpBytes> bytes, long tag);
    void writeElement(const XMLElement& element, long tag);
    fd::Ref<TcpSocket> makeSocket();
    void dropSocket();
    // Why a P2P connect cannot start now, if it cannot.
    std::optional<fd::Error> p2pConnectRefusal() const;

    // ---- negotiation (XMPPStreamNegotiation.cpp) ----
    void startNegotiation();
    void sendOpeningNegotiation();
    void startTLS();
    void continueStartTLS(fd::DictionaryBuilder& settings);
    void sendStartTLSRequest();
    fd::Ref<XMLElement> features() const;
    void handleStreamFeatures();
    void handleStartTLSResponse(const fd::Ref<XMLElement>& response);
    void handleRegistration(const fd::Ref<XMLElement>& response);
    void handleAuth(const fd::Ref<XMLElement>& response);
    void handleBinding(const fd::Ref<XMLElement>& response);
    void continueHandleBinding(const std::optional<std::string>& alternativeResource);
    void sendBindRequest(const std::optional<std::string>& resource);
    void bindingFailed(const fd::Ref<XMLElement>& response);
    void handleStartSessionResponse(const fd::Ref<XMLElement>& response);
    void parserDidReadRoot(XMPPParser& parser, const fd::Ref<XMLElement>& root);
    void parserDidReadElement(XMPPParser& parser, const fd::Ref<XMLElement>& element);
    void parserDidParseData(XMPPParser& parser);
    void parserDidEnd(XMPPParser& parser);
    void parserDidFail(XMPPParser& parser, const fd::Error& error);
    // The error of a call that needs the connected state, outside it.
    std::optional<fd::Error> notConnectedError() const;
    // With requireTLS on a stream that is not secure: the error every login gets.
    std::optional<fd::Error> insecureLoginError() const;
    fd::ErrorOr<void> authenticateOnQueue(const fd::Ref<XMPPSASLAuthentication>& mechanism);
    bool supportsMechanismOnQueue(std::string_view mechanism) const;
    bool legacyAuthenticationEnabled() const;
    fd::Ref<XMPPIQ> trackedSetIQ(const fd::Ref<XMLElement>& child);

    // ---- pipelines (XMPPStreamPipelines.cpp) ----
    void sendElementWithTag(Outgoing outgoing);
    void continueSendElement(const Outgoing& outgoing);
    void failToSendElement(const fd::Ref<XMLElement>& element, const fd::Error& error);
    void dropOutgoing(const Outgoing& outgoing);
    void receiveElement(const fd::Ref<XMLElement>& element);
    void receiveIQ(const fd::Ref<XMPPIQ>& iq);
    void receiveMessage(const fd::Ref<XMPPMessage>& message);
    void receivePresence(const fd::Ref<XMPPPresence>& presence);
    void continueReceiveIQ(const fd::Ref<XMPPIQ>& iq);
    void sendElementOnQueue(const fd::Ref<XMLElement>& element, const fd::Ref<XMPPElementReceipt>& receipt);

    XMPPStream& owner;
    fd::Ref<Callbacks> callbacks = fd::make<Callbacks>();

    fd::Ref<dispatch::Queue> xmppQueue;
    const char xmppQueueTag = 0;
    fd::Ref<dispatch::Queue> willSendIqQueue;
    fd::Ref<dispatch::Queue> willSendMessageQueue;
    fd::Ref<dispatch::Queue> willSendPresenceQueue;
    fd::Ref<dispatch::Queue> willReceiveIqQueue;
    fd::Ref<dispatch::Queue> willReceiveMessageQueue;
    fd::Ref<dispatch::Queue> willReceivePresenceQueue;
    fd::Ref<dispatch::Queue> didReceiveIqQueue;

    fd::Ref<dispatch::TimerSource> connectTimer;
    MulticastDelegate<XMPPStreamDelegate> multicastDelegate;
    std::int32_t state = XMPPStreamStateDisconnected;
    fd::Ref<TcpSocket> asyncSocket;
    std::uint64_t numberOfBytesSent = 0;
    std::uint64_t numberOfBytesReceived = 0;
    fd::Ref<XMPPParser> parser;
    std::optional<fd::Error> parserError;
    std::uint8_t flags = 0;
    std::uint8_t config = 0;
    std::optional<std::string> hostName;
    std::uint16_t hostPort = 5222;
    bool autoStartTLS = true;
    bool requireTLS = false;
    bool skipStartSession = false;
    fd::Ref<XMPPSASLAuthentication> auth;
    std::optional<fd::Date> authenticationDate;
    fd::Ref<XMPPJID> myJIDSetByClient;
    fd::Ref<XMPPJID> myJIDSetByServer;
    fd::Ref<XMPPJID> remoteJID;
    fd::Ref<XMPPPresence> myPresence;
    fd::Ref<XMLElement> rootElement;
    double keepAliveInterval = 120.0;
    fd::Ref<dispatch::TimerSource> keepAliveTimer;
    double lastSendReceiveTime = 0;
    std::string keepAliveData = " ";
    std::vector<fd::Ref<XMPPModule>> registeredModules;
    std::map<std::string, MulticastDelegate<XMPPModuleDelegate>, std::less<>> autoDelegateDict;
    fd::Ref<XMPPSRVResolver> srvResolver;
    std::optional<std::vector<fd::Ref<XMPPSRVRecord>>> srvResults;
    std::uint32_t srvResultsIndex = 0;
    fd::Ref<XMPPIDTracker> idTracker;
    // One per write with a receipt handed to the socket, oldest first.
    std::deque<fd::Ref<XMPPElementReceipt>> receipts;

    // The negotiation deadline: its timer, and a number that moves with each
    // state change so a late firing is recognised.
    fd::Ref<dispatch::TimerSource> deadlineTimer;
    std::uint64_t deadlineGeneration = 0;
    // Why the stream closed the socket itself, reported at the disconnect.
    std::optional<fd::Error> closeError;
    // The closing tag is written: no stanza follows it, while reading goes on.
    bool closingTagSent = false;
    // What one read gave the filters and delegates: each queued call holds
    // it, and `then` runs once the last of them has let go.
    struct ReadHold {
        std::function<void()> then;
        ~ReadHold()
        {
            if (then)
                then();
        }
    };
    // The read being parsed, and the one before it.
    std::shared_ptr<ReadHold> readHold;
    std::weak_ptr<ReadHold> previousReadHold;
    // Bind requests refused since the last success.
    int bindRetries = 0;
    XMPPParserLimits parserLimits = XMPPParserLimits::fromSettings();
    std::optional<std::string> platformAppId;
};

} // namespace tov
