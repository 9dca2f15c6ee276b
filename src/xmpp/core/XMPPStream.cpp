// The stream object: creation, properties on the queue, connecting (host or
// SRV), the socket callbacks and read pump, disconnecting, the negotiation
// deadline, keep-alive and modules.
#include "xmpp/core/XMPPStreamImpl.h"

#include "dispatch/Clock.h"
#include "dispatch/Group.h"
#include "dispatch/TimerSource.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "security/Random.h"
#include "xmpp/auth/XMPPSASLAuthentication.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/socket/TcpSocket.h"
#include "xmpp/socket/TcpSocketErrors.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/utilities/XMPPIDTracker.h"
#include "xmpp/utilities/XMPPLogging.h"
#include "xmpp/utilities/XMPPModule.h"
#include "xmpp/utilities/XMPPSRVRecord.h"
#include "xmpp/xml/XMLElement.h"
#include "xmpp/xml/XMLPrimitives.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

namespace tov {

namespace {

// Room for a typical chat stanza, so that writing one rarely grows the buffer.
constexpr std::size_t kStanzaBytesReserved = 512;

double wallSeconds()
{
    return fd::Date::now().secondsSince1970;
}

// Empties the variable before it cancels, so a second call finds null and does nothing, and a
// caller that tests the variable sees at once that no timer runs.
void cancelTimer(fd::Ref<dispatch::TimerSource>& timer)
{
    if (timer)
        std::exchange(timer, nullptr)->cancel();
}

} // namespace

// The event runs on the stream's queue, so the callback may touch the fields directly. The handler
// holds the stream only weakly: the stream owns its timers, and a strong reference back would keep
// both alive for good. The one-shot timers pass kForever as interval.
fd::Ref<dispatch::TimerSource> XMPPStream::Impl::startTimer(double start, double interval,
                                                            std::function<void(Impl&)> fire)
{
    auto timer = dispatch::TimerSource::make(xmppQueue);
    fd::Weak<XMPPStream> weak = self();
    timer->setEventHandler([weak, fire = std::move(fire)] { withStream(weak, fire); });
    timer->setTimer(dispatch::Clock::deadlineAfter(start), interval, interval == dispatch::kForever ? 0 : 1e-9);
    timer->resume();
    return timer;
}

fd::Error xmppStreamError(XMPPStreamErrorCode code, std::string_view description)
{
    if (description.empty())
        return fd::Error(kXMPPStreamErrorDomain, static_cast<long>(code));
    return fd::Error::withDescription(kXMPPStreamErrorDomain, static_cast<long>(code), description);
}

// ---- creation -----------------------------------------------------------------------

XMPPStream::Impl::Impl(XMPPStream& stream)
    : owner(stream), xmppQueue(dispatch::Queue::serial("xmpp")),
      willSendIqQueue(dispatch::Queue::serial("xmpp.willSendIq")),
      willSendMessageQueue(dispatch::Queue::serial("xmpp.willSendMessage")),
      willSendPresenceQueue(dispatch::Queue::serial("xmpp.willSendPresence")),
      willReceiveIqQueue(dispatch::Queue::serial("xmpp.willReceiveIq")),
      willReceiveMessageQueue(dispatch::Queue::serial("xmpp.willReceiveMessage")),
      willReceivePresenceQueue(dispatch::Queue::serial("xmpp.willReceivePresence")),
      didReceiveIqQueue(dispatch::Queue::serial("xmpp.didReceiveIq"))
{
    // Key and value are both the address of this object's own tag, so two streams never share a
    // mark. xmppQueueTag() hands out the same address.
    xmppQueue->setSpecific(&xmppQueueTag, const_cast<char*>(&xmppQueueTag));
}

XMPPStream::Impl::~Impl()
{
    // The queue is reference counted and can outlive this object, so the mark goes before its
    // address becomes invalid.
    xmppQueue->setSpecific(&xmppQueueTag, nullptr);
}

XMPPStream::XMPPStream(Token) : d_(std::make_unique<Impl>(*this)) {}

fd::Ref<XMPPStream> XMPPStream::init()
{
    // The constructor cannot do this wiring: the callbacks, the ID tracker and the socket need
    // weak references to the stream, and those exist only once a shared pointer owns it. Hence the
    // two steps, with the callbacks linked to the stream before the socket is made.
    auto stream = fd::make<XMPPStream>(Token{});
    Impl& d = *stream->d_;
    d.callbacks->stream = stream;
    d.idTracker = fd::make<XMPPIDTracker>(fd::Weak<XMPPStreamInterface>(stream), d.xmppQueue);
    d.asyncSocket = d.makeSocket();
    return stream;
}

fd::Ref<XMPPStream> XMPPStream::initP2PFrom(const fd::Ref<XMPPJID>& myJID)
{
    auto stream = fd::make<XMPPStream>(Token{});
    Impl& d = *stream->d_;
    d.callbacks->stream = stream;
    d.idTracker = fd::make<XMPPIDTracker>(fd::Weak<XMPPStreamInterface>(stream), d.xmppQueue);
    // No socket is made here: connectTo() makes one when it dials, and connectP2PWithSocket()
    // takes over an accepted one. The assignment to config replaces the whole bit set, so P2P
    // starts as the only option switched on.
    d.myJIDSetByClient = myJID;
    d.config = kXMPPConfigP2P;
    return stream;
}

XMPPStream::~XMPPStream()
{
    Impl& d = *d_;
    // No block holds the stream any more, so its fields are ours here.
    if (d.asyncSocket) {
        // The delegate goes first, and synchronously, so that the disconnect on the next line
        // reports nothing to a stream that is being destroyed.
        d.asyncSocket->synchronouslySetDelegate(fd::Weak<TcpSocketDelegate>(), nullptr);
        d.asyncSocket->disconnect();
    }
    if (d.parser)
        d.parser->setDelegate(fd::Weak<XMPPParserDelegate>(), nullptr);
    if (d.srvResolver)
        d.srvResolver->stop();
    cancelTimer(d.keepAliveTimer);
    cancelTimer(d.connectTimer);
    cancelTimer(d.deadlineTimer);
    if (d.idTracker)
        d.idTracker->removeAllIDs();
    // No write will be confirmed from here on. Failing the pending receipts gives whoever waits on
    // one an answer instead of an endless wait.
    for (const auto& receipt : d.receipts)
        receipt->signalFailure();
    d.receipts.clear();
}

fd::Ref<XMPPStream> XMPPStream::self() const
{
    // In a const method shared_from_this() yields a pointer to const, which is why the const is
    // cast away before the downcast. It needs a living shared owner: in the constructor or the
    // destructor the call would throw.
    return std::static_pointer_cast<XMPPStream>(std::const_pointer_cast<fd::Object>(shared_from_this()));
}

fd::Ref<XMPPStream> XMPPStream::Impl::self() const
{
    return owner.self();
}

// Waiting on a serial queue from a block that runs on it would deadlock, so a caller already there
// runs the block inline. In both cases the block has finished on return, and callers may capture
// their locals by reference.
void XMPPStream::Impl::sync(const dispatch::Block& block) const
{
    if (onQueue())
        block();
    else
        xmppQueue->sync(block);
}

fd::Ref<TcpSocket> XMPPStream::Impl::makeSocket()
{
    // The socket works on the stream's queue too: a write goes out where it
    // is made and a read reaches the stream without a thread hop.
    return fd::make<TcpSocket>(fd::Weak<TcpSocketDelegate>(callbacks), xmppQueue, xmppQueue);
}

const fd::Ref<dispatch::Queue>& XMPPStream::xmppQueue() const
{
    return d_->xmppQueue;
}

const void* XMPPStream::xmppQueueTag() const
{
    return &d_->xmppQueueTag;
}

// ---- properties ---------------------------------------------------------------------

std::optional<std::string> XMPPStream::hostName() const
{
    return d_->get([&] { return d_->hostName; });
}

void XMPPStream::setHostName(std::optional<std::string_view> hostName)
{
    // The view may point to text that is gone by the time the queued block runs, so the block
    // takes its own string along.
    std::optional<std::string> copy = hostName ? std::optional<std::string>(*hostName) : std::nullopt;
    d_->async([copy = std::move(copy)](Impl& d) {
        if (d.hostName != copy)
            d.hostName = copy;
    });
}

std::uint16_t XMPPStream::hostPort() const
{
    return d_->get([&] { return d_->hostPort; });
}

void XMPPStream::setHostPort(std::uint16_t port)
{
    d_->async([port](Impl& d) { d.hostPort = port; });
}

bool XMPPStream::autoStartTLS() const
{
    return d_->get([&] { return d_->autoStartTLS; });
}

void XMPPStream::setAutoStartTLS(bool flag)
{
    d_->async([flag](Impl& d) { d.autoStartTLS = flag; });
}

bool XMPPStream::requireTLS() const
{
    return d_->get([&] { return d_->requireTLS; });
}

void XMPPStream::setRequireTLS(bool flag)
{
    d_->async([flag](Impl& d) { d.requireTLS = flag; });
}

fd::Ref<XMPPJID> XMPPStream::myJID() const
{
    return d_->get([&] { return d_->effectiveJID(); });
}

void XMPPStream::setMyJID(const fd::Ref<XMPPJID>& jid)
{
    d_->async([jid](Impl& d) { d.setMyJIDSetByClient(jid); });
}

fd::Ref<XMPPJID> XMPPStream::remoteJID() const
{
    return d_->get([&] { return d_->remoteJID; });
}

fd::Ref<XMPPPresence> XMPPStream::myPresence() const
{
    return d_->get([&] { return d_->myPresence; });
}

double XMPPStream::keepAliveInterval() const
{
    return d_->get([&] { return d_->keepAliveInterval; });
}

void XMPPStream::setKeepAliveInterval(double interval)
{
    d_->async([interval](Impl& d) {
        if (interval == d.keepAliveInterval)
            return;
        // A positive interval below 20 is raised to 20, while zero and negative values pass
        // unchanged and switch the keep-alive off. The test above compares with the stored value:
        // setting 5 twice finds 20 stored the second time, and merely sets the timer up again.
        d.keepAliveInterval = interval > 0 && interval < 20 ? 20 : interval;
        d.setupKeepAliveTimer();
    });
}

char XMPPStream::keepAliveWhitespaceCharacter() const
{
    return d_->get([&] { return d_->keepAliveData.empty() ? ' ' : d_->keepAliveData.front(); });
}

void XMPPStream::setKeepAliveWhitespaceCharacter(char character)
{
    // The character is written between stanzas, where XML allows nothing but white space; another
    // one would break the document for the peer. Such a request is ignored without an error.
    if (character != '\t' && character != '\n' && character != ' ')
        return;
    d_->async([character](Impl& d) { d.keepAliveData.assign(1, character); });
}

std::uint64_t XMPPStream::numberOfBytesSent() const
{
    return d_->get([&] { return d_->numberOfBytesSent; });
}

std::uint64_t XMPPStream::numberOfBytesReceived() const
{
    return d_->get([&] { return d_->numberOfBytesReceived; });
}

namespace {

void setBit(std::uint8_t& bits, std::uint8_t bit, bool on)
{
    // Changes one bit and leaves the others alone: with bits 0110 and bit 0010, off gives 0100 and
    // on gives 0110 again.
    bits = on ? bits | bit : bits & ~bit;
}

} // namespace

bool XMPPStream::resetByteCountPerConnection() const
{
    return d_->get([&] { return (d_->config & kXMPPConfigResetByteCountPerConnection) != 0; });
}

void XMPPStream::setResetByteCountPerConnection(bool flag)
{
    d_->async([flag](Impl& d) { setBit(d.config, kXMPPConfigResetByteCountPerConnection, flag); });
}

bool XMPPStream::skipStartSession() const
{
    return d_->get([&] { return d_->skipStartSession; });
}

void XMPPStream::setSkipStartSession(bool flag)
{
    d_->async([flag](Impl& d) { d.skipStartSession = flag; });
}

bool XMPPStream::enableBackgroundingOnSocket() const
{
    return d_->get([&] { return (d_->config & kXMPPConfigEnableBackgroundingOnSocket) != 0; });
}

void XMPPStream::setEnableBackgroundingOnSocket(bool flag)
{
    d_->async([flag](Impl& d) { setBit(d.config, kXMPPConfigEnableBackgroundingOnSocket, flag); });
}

fd::Value XMPPStream::tag() const
{
    // The tag has a mutex of its own instead of the stream's queue, so reading or setting it never
    // waits for stream work.
    std::lock_guard lock(tagMutex_);
    return userTag_;
}

void XMPPStream::setTag(fd::Value tag)
{
    std::lock_guard lock(tagMutex_);
    userTag_ = std::move(tag);
}

std::int32_t XMPPStream::state() const
{
    return d_->get([&] { return d_->state; });
}

bool XMPPStream::isDisconnected() const
{
    // This and the tests below are snapshots: off the stream's queue the state may have moved on
    // by the time the caller looks at the answer.
    return state() == XMPPStreamStateDisconnected;
}

bool XMPPStream::isConnecting() const
{
    return state() == XMPPStreamStateConnecting;
}

bool XMPPStream::isConnected() const
{
    return state() == XMPPStreamStateConnected;
}

bool XMPPStream::isAuthenticating() const
{
    return state() == XMPPStreamStateAuthenticating;
}

bool XMPPStream::isAuthenticated() const
{
    return d_->get([&] { return (d_->flags & kXMPPFlagIsAuthenticated) != 0; });
}

void XMPPStream::setIsAuthenticated(bool flag)
{
    d_->async([flag](Impl& d) {
        setBit(d.flags, kXMPPFlagIsAuthenticated, flag);
        // Flag and date change in the same block, so no reader on the queue sees one without the
        // other.
        d.authenticationDate = flag ? std::optional<fd::Date>(fd::Date::now()) : std::nullopt;
    });
}

bool XMPPStream::isSecure() const
{
    return d_->get([&] { return (d_->flags & kXMPPFlagIsSecure) != 0; });
}

void XMPPStream::setIsSecure(bool flag)
{
    d_->async([flag](Impl& d) { setBit(d.flags, kXMPPFlagIsSecure, flag); });
}

bool XMPPStream::isP2P() const
{
    return d_->get([&] { return (d_->config & kXMPPConfigP2P) != 0; });
}

bool XMPPStream::isP2PInitiator() const
{
    return d_->get([&] { return (d_->config & kXMPPConfigP2P) && (d_->flags & kXMPPFlagP2PInitiator); });
}

bool XMPPStream::isP2PRecipient() const
{
    // Recipient simply means P2P without the initiator flag. As that flag is set in connectTo()
    // and cleared with the others after a disconnect, an idle P2P stream also answers true here.
    return d_->get([&] { return (d_->config & kXMPPConfigP2P) && !(d_->flags & kXMPPFlagP2PInitiator); });
}

std::optional<fd::Date> XMPPStream::authenticationDate() const
{
    return d_->get([&] {
        return (d_->flags & kXMPPFlagIsAuthenticated) ? d_->authenticationDate : std::nullopt;
    });
}

fd::Ref<XMLElement> XMPPStream::rootElement() const
{
    return d_->get([&]() -> fd::Ref<XMLElement> {
        // The caller gets a copy, as the original stays in use on the stream's queue and must not
        // be changed or read from another thread. copy() returns the base type, hence the cast.
        return d_->rootElement ? std::dynamic_pointer_cast<XMLElement>(d_->rootElement->copy()) : nullptr;
    });
}

float XMPPStream::serverXmppStreamVersionNumber() const
{
    return d_->get([&] { return d_->rootElement ? d_->rootElement->attributeFloatValueForName("version") : 0.0f; });
}

bool XMPPStream::didStartNegotiation() const
{
    // Unlike the properties above, this one and its setter touch the flags without going through
    // the queue, so the caller has to be on the stream's queue already.
    return (d_->flags & kXMPPFlagDidStartNegotiation) != 0;
}

void XMPPStream::setDidStartNegotiation(bool flag)
{
    setBit(d_->flags, kXMPPFlagDidStartNegotiation, flag);
}

// ---- own address ----------------------------------------------------------------------

void XMPPStream::Impl::setMyJIDSetByClient(const fd::Ref<XMPPJID>& jid)
{
    // The pointer comparison also covers the case that both are null. A null address while one is
    // stored gets past this line and clears it.
    if (jid == myJIDSetByClient || (jid && jid->isEqualToJID(myJIDSetByClient)))
        return;
    myJIDSetByClient = jid;
    // While the server has assigned an address, that one is in effect, so a change of the client's
    // wish is stored without telling anybody.
    if (!myJIDSetByServer)
        postMyJIDChanged();
}

void XMPPStream::Impl::setMyJIDSetByServer(const fd::Ref<XMPPJID>& jid)
{
    if (jid == myJIDSetByServer || (jid && jid->isEqualToJID(myJIDSetByServer)))
        return;
    // The address in effect has to be read before the assignment. When the server merely confirms
    // the address the client asked for, the field changes but the effective address does not, and
    // no message goes out.
    fd::Ref<XMPPJID> previous = effectiveJID();
    myJIDSetByServer = jid;
    if (!previous || !previous->isEqualToJID(jid))
        postMyJIDChanged();
}

void XMPPStream::Impl::postMyJIDChanged()
{
    fd::NotificationCenter::defaultCenter().post(kXMPPStreamDidChangeMyJIDNotification,
                                                 std::static_pointer_cast<fd::Object>(self()));
    notify(XMPPStreamDelegate::Method::xmppStreamDidChangeMyJID, &XMPPStreamDelegate::xmppStreamDidChangeMyJID);
}

// ---- state and the negotiation deadline -------------------------------------------------

void XMPPStream::Impl::setState(std::int32_t newState)
{
    // Setting the current state again must not restart the deadline, or repeated calls could push
    // it out without end.
    if (newState == state)
        return;
    state = newState;
    // The range test relies on the numeric order of the states: those from opening to starting the
    // session are the negotiation. Each move to another of them starts the deadline afresh, so the
    // time limit applies to a single step and not to the negotiation as a whole.
    if (state >= XMPPStreamStateOpening && state <= XMPPStreamStateStartingSession) {
        startDeadline();
        return;
    }
    // Cancelling does not call back a timer event that already waits in the queue. Raising the
    // number first makes such an event recognisable as outdated.
    ++deadlineGeneration;
    cancelTimer(deadlineTimer);
}

void XMPPStream::Impl::startDeadline()
{
    double seconds = static_cast<double>(fd::Settings::shared().integer(
        kXMPPStreamNegotiationTimeoutKey, static_cast<std::int64_t>(kXMPPStreamDefaultNegotiationTimeout)));
    // Zero or a negative setting cannot switch the deadline off; it gives the default.
    if (seconds <= 0)
        seconds = kXMPPStreamDefaultNegotiationTimeout;
    cancelTimer(deadlineTimer);
    std::uint64_t generation = ++deadlineGeneration;
    deadlineTimer = startTimer(seconds, dispatch::kForever,
                               [generation](Impl& d) { d.deadlinePassed(generation); });
}

void XMPPStream::Impl::deadlinePassed(std::uint64_t generation)
{
    // Example: the timer was started with number 7 and its event is queued when the state changes.
    // The number is 8 when the event runs, so it returns without closing a stream that made
    // progress in time.
    if (generation != deadlineGeneration || !asyncSocket)
        return;
    cancelTimer(deadlineTimer);
    // The socket's disconnect leads to didDisconnect(), which reports this error to the delegates.
    // A cause noted earlier is kept, as it came first.
    if (!closeError)
        closeError = tcpsocket::readTimeoutError();
    asyncSocket->disconnect();
}

// ---- delegates ----------------------------------------------------------------------------

void XMPPStream::addDelegate(const fd::Ref<XMPPStreamDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue)
{
    d_->async([delegate, queue](Impl& d) { d.multicastDelegate.addDelegate(delegate, queue); });
}

void XMPPStream::removeDelegate(const XMPPStreamDelegate* delegate, const fd::Ref<dispatch::Queue>& queue)
{
    // Adding is queued, but removing waits: on return the delegate is off the list, so the caller
    // may go on to destroy it.
    d_->sync([&] { d_->multicastDelegate.removeDelegate(delegate, queue); });
}

void XMPPStream::removeDelegate(const XMPPStreamDelegate* delegate)
{
    d_->sync([&] { d_->multicastDelegate.removeDelegate(delegate); });
}

// ---- connecting -----------------------------------------------------------------------------

void XMPPStream::Impl::resetCounters()
{
    // Without this option the two counts run on across reconnects.
    if (config & kXMPPConfigResetByteCountPerConnection) {
        numberOfBytesSent = 0;
        numberOfBytesReceived = 0;
    }
}

fd::ErrorOr<void> XMPPStream::Impl::connectToHost(const std::string& host, std::uint16_t port, double timeout)
{
    // The counters and the timer are touched only once the socket has accepted the attempt, so a
    // refused one leaves both as they were and the caller can try the next target.
    fd::ErrorOr<void> started = asyncSocket->connectToHost(host, port);
    if (!started)
        return started;
    resetCounters();
    startConnectTimeout(timeout);
    return {};
}

fd::ErrorOr<void> XMPPStream::Impl::connect(double timeout)
{
    // The three refusals come before anything changes, so a refused call leaves the stream as it
    // was and sends no message.
    if (state != XMPPStreamStateDisconnected)
        return xmppStreamError(XMPPStreamErrorCode::InvalidState,
                               "Attempting to connect while already connected or connecting.");
    if (config & kXMPPConfigP2P)
        return xmppStreamError(XMPPStreamErrorCode::InvalidType,
                               "P2P streams must use either connectTo:withAddress: or connectP2PWithSocket:.");
    if (!myJIDSetByClient)
        return xmppStreamError(XMPPStreamErrorCode::InvalidProperty, "You must set myJID before calling connect.");
    notify(XMPPStreamDelegate::Method::xmppStreamWillConnect, &XMPPStreamDelegate::xmppStreamWillConnect);
    if (hostName && !hostName->empty()) {
        setState(XMPPStreamStateConnecting);
        fd::ErrorOr<void> started = connectToHost(*hostName, hostPort, -1);
        if (!started) {
            // An attempt that fails at once is reported through the return value alone; the state
            // goes back so that the caller can connect again.
            setState(XMPPStreamStateDisconnected);
            return started;
        }
    } else {
        // Without a host name the server is looked up from the domain of the client's address. The
        // results of an earlier lookup are cleared first, so that tryNextSrvResult() cannot walk
        // an old list should this lookup fail.
        setState(XMPPStreamStateResolvingSRV);
        srvResolver = fd::make<XMPPSRVResolver>(fd::Weak<XMPPSRVResolverDelegate>(callbacks), xmppQueue, nullptr);
        srvResults.reset();
        srvResultsIndex = 0;
        std::string domain = myJIDSetByClient->domain().value_or("");
        srvResolver->startWithSRVName(XMPPSRVResolver::srvNameFromXMPPDomain(domain).value_or(""), 30);
    }
    // This one timer covers the lookup and the connection attempts that follow it. That is why the
    // inner calls to connectToHost() pass -1, which starts no timer.
    startConnectTimeout(timeout);
    return {};
}

fd::ErrorOr<void> XMPPStream::connectWithTimeout(double timeout)
{
    fd::ErrorOr<void> result;
    d_->sync([&] { result = d_->connect(timeout); });
    return result;
}

fd::ErrorOr<void> XMPPStream::oldSchoolSecureConnectWithTimeout(double timeout)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        result = d_->connect(timeout);
        // Setting the flag after connect() is early enough: the socket's callbacks need the queue
        // this block occupies, so didConnectSocket() runs later and sees it. It then starts TLS
        // before any XMPP is sent.
        if (result)
            d_->flags |= kXMPPFlagIsSecure;
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::connectTo(const fd::Ref<XMPPJID>& jid, const TcpBytes& address, double timeout)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        Impl& d = *d_;
        // Checked before the flags and the remote address are touched, so a refused call cannot
        // damage a connection that is in use.
        if (std::optional<fd::Error> refusal = d.p2pConnectRefusal()) {
            result = *refusal;
            return;
        }
        d.flags |= kXMPPFlagP2PInitiator;
        d.remoteJID = jid ? jid->copy() : nullptr;
        d.notify(XMPPStreamDelegate::Method::xmppStreamWillConnect, &XMPPStreamDelegate::xmppStreamWillConnect);
        d.setState(XMPPStreamStateConnecting);
        d.dropSocket();
        d.asyncSocket = d.makeSocket();
        fd::ErrorOr<void> started = d.asyncSocket->connectToAddress(address);
        if (!started) {
            d.setState(XMPPStreamStateDisconnected);
            result = started;
            return;
        }
        d.resetCounters();
        d.startConnectTimeout(timeout);
    });
    return result;
}

fd::ErrorOr<void> XMPPStream::connectP2PWithSocket(const fd::Ref<TcpSocket>& acceptedSocket)
{
    fd::ErrorOr<void> result;
    d_->sync([&] {
        Impl& d = *d_;
        if (std::optional<fd::Error> refusal = d.p2pConnectRefusal()) {
            result = *refusal;
            return;
        }
        if (!acceptedSocket) {
            result = xmppStreamError(XMPPStreamErrorCode::InvalidParameter, "Parameter acceptedSocket is nil.");
            return;
        }
        // The other side opened this connection, so a flag left by an earlier connectTo() has to
        // go.
        d.flags &= static_cast<std::uint8_t>(~kXMPPFlagP2PInitiator);
        d.dropSocket();
        d.asyncSocket = acceptedSocket;
        // The accepted socket may still report to whoever accepted it. The change is synchronous,
        // so that from here on its callbacks reach this stream, on its own queue, before the
        // negotiation begins.
        d.asyncSocket->synchronouslySetDelegate(fd::Weak<TcpSocketDelegate>(d.callbacks), d.xmppQueue);
        d.notify(XMPPStreamDelegate::Method::xmppStreamSocketDidConnect, &XMPPStreamDelegate::xmppStreamSocketDidConnect, acceptedSocket);
        // The socket is connected already, so didConnectSocket() is not needed: the delegates are
        // told here, no connect timeout starts and the negotiation begins directly.
        d.setState(XMPPStreamStateConnecting);
        d.resetCounters();
        d.startNegotiation();
    });
    return result;
}

std::optional<fd::Error> XMPPStream::Impl::p2pConnectRefusal() const
{
    if (state != XMPPStreamStateDisconnected)
        return xmppStreamError(XMPPStreamErrorCode::InvalidState,
                               "Attempting to connect while already connected or connecting.");
    if (!(config & kXMPPConfigP2P))
        return xmppStreamError(XMPPStreamErrorCode::InvalidType, "Non P2P streams must use the connect: method");
    return std::nullopt;
}

void XMPPStream::Impl::dropSocket()
{
    if (!asyncSocket)
        return;
    // The delegate is taken off before the disconnect, so dropping an old socket is not reported
    // as the end of the connection that replaces it.
    asyncSocket->setDelegate(fd::Weak<TcpSocketDelegate>(), nullptr);
    asyncSocket->disconnect();
    asyncSocket.reset();
}

void XMPPStream::Impl::startConnectTimeout(double timeout)
{
    // A negative timeout means no limit. A timer that already runs is kept, so a second call
    // cannot extend the time the caller of connect() allowed.
    if (timeout < 0 || connectTimer)
        return;
    connectTimer = startTimer(timeout, dispatch::kForever, [](Impl& d) { d.doConnectTimeout(); });
}

void XMPPStream::Impl::endConnectTimeout()
{
    cancelTimer(connectTimer);
}

void XMPPStream::Impl::doConnectTimeout()
{
    // Clears the timer variable although the timer has fired, as startConnectTimeout() would
    // otherwise take it for a running one and start none for the next connection.
    endConnectTimeout();
    if (state == XMPPStreamStateDisconnected)
        return;
    notify(XMPPStreamDelegate::Method::xmppStreamConnectDidTimeout, &XMPPStreamDelegate::xmppStreamConnectDidTimeout);
    // During the lookup no connection attempt is under way whose end could be reported, so the
    // state is set back by hand. Later on, disconnecting the socket leads to didDisconnect(),
    // which does the clean-up.
    if (state == XMPPStreamStateResolvingSRV) {
        if (srvResolver)
            std::exchange(srvResolver, nullptr)->stop();
        setState(XMPPStreamStateDisconnected);
        return;
    }
    asyncSocket->disconnect();
}

void XMPPStream::Impl::didResolveRecords(const fd::Ref<XMPPSRVResolver>& sender,
                                         const std::vector<fd::Ref<XMPPSRVRecord>>& records)
{
    // A resolver that was stopped or replaced may still have an answer queued. The comparison
    // drops it, so it cannot start a connection nobody asked for any more.
    if (sender != srvResolver)
        return;
    srvResults = records;
    srvResultsIndex = 0;
    setState(XMPPStreamStateConnecting);
    tryNextSrvResult();
}

void XMPPStream::Impl::didNotResolve(const fd::Ref<XMPPSRVResolver>& sender)
{
    if (sender != srvResolver)
        return;
    // A failed lookup does not end the attempt: there are no results, so tryNextSrvResult() skips
    // its loop and goes straight to the domain itself.
    setState(XMPPStreamStateConnecting);
    tryNextSrvResult();
}

void XMPPStream::Impl::tryNextSrvResult()
{
    // The index stays on the record being tried, so that didDisconnect() can go on from there.
    // With three records, where the first is refused at once and the second starts, the loop
    // returns with the index at 1; if that connection then drops, didDisconnect() raises it to 2
    // and calls again.
    while (srvResults && srvResultsIndex < srvResults->size()) {
        const fd::Ref<XMPPSRVRecord>& record = (*srvResults)[srvResultsIndex];
        if (connectToHost(record->target(), record->port(), -1))
            return;
        ++srvResultsIndex;
    }
    std::string domain = myJIDSetByClient ? myJIDSetByClient->domain().value_or("") : "";
    // Reached without records, or when none from the current index on could be started: the domain
    // itself is tried on 5222, the standard client port.
    fd::ErrorOr<void> started = connectToHost(domain, 5222, -1);
    if (started)
        return;
    // Nothing is under way in the socket, so no callback will follow. The timer, the state and the
    // message to the delegates therefore have to be dealt with here.
    endConnectTimeout();
    setState(XMPPStreamStateDisconnected);
    notify(XMPPStreamDelegate::Method::xmppStreamDidDisconnect, &XMPPStreamDelegate::xmppStreamDidDisconnect,
           std::optional<fd::Error>(started.error()));
}

// ---- socket callbacks and the read pump ----------------------------------------------------

void XMPPStream::Impl::didConnectSocket()
{
    endConnectTimeout();
    if (config & kXMPPConfigEnableBackgroundingOnSocket) {
        bool enabled = false;
        fd::Ref<TcpSocket> socket = asyncSocket;
        // The result is read right after this call, so the code depends on performBlock()
        // returning only once the block has run. The local reference keeps the socket alive
        // meanwhile. A failure is logged and the connection goes on.
        socket->performBlock([&] { enabled = socket->enableBackgroundingOnSocket(); });
        if (!enabled)
            XMPPLogError("%s: Error enabling backgrounding on socket!", XMPP_THIS_FILE);
    }
    disableNagle();
    notify(XMPPStreamDelegate::Method::xmppStreamSocketDidConnect, &XMPPStreamDelegate::xmppStreamSocketDidConnect, asyncSocket);
    // The search for a server ends here. With the records cleared, a later loss of this connection
    // is reported to the delegates instead of leading to an attempt at the next record.
    srvResolver.reset();
    srvResults.reset();
    if (flags & kXMPPFlagIsSecure)
        startTLS();
    else
        startNegotiation();
}

void XMPPStream::Impl::disableNagle()
{
    // Stanzas are small and each waits for an answer: send them at once
    // rather than behind the peer's delayed acknowledgement.
    fd::Ref<TcpSocket> socket = asyncSocket;
    socket->performBlock([&] {
        int one = 1;
        int fd = socket->socketFD();
        // The result is not checked: if the option cannot be set, small stanzas may go out later,
        // but the stream still works.
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
}

void XMPPStream::Impl::readNext()
{
    // Only the opening has a read timeout, as the server owes an answer then. On a running stream
    // silence is normal, so those reads wait without limit.
    if (state == XMPPStreamStateOpening)
        readChunk(kXMPPOpeningReadTimeout, kXMPPTagReadStart);
    else
        readChunk(-1, kXMPPTagReadStream);
}

void XMPPStream::Impl::readAfterDelegates()
{
    // A slow delegate or filter (the main queue, say) slows the reads down
    // instead of collecting the stanzas of a flood in its queue; one that
    // keeps up costs no thread hop. At most two reads' stanzas wait for them.
    std::weak_ptr<ReadHold> parsed = readHold;
    // Once the stream and the delegate list let go, only deliveries still under way keep this
    // read's hold alive. A weak pointer to it is therefore enough to find out later whether they
    // are done.
    readHold.reset();
    multicastDelegate.setHold(nullptr);
    // Example: after the first read there is no earlier hold, so the second read starts at once.
    // After the second, the first one's hold is looked up: if it is gone, reading goes on
    // directly; if a delegate is still busy with it, the third read waits.
    std::shared_ptr<ReadHold> earlier = std::exchange(previousReadHold, parsed).lock();
    if (!earlier) {
        readNext();
        return;
    }
    // The continuation may run on a delegate's thread, so it holds the stream weakly and returns
    // to the stream's queue before it reads. The parser's address is only compared, never
    // followed, as that parser may be gone by then.
    earlier->then = [weak = fd::Weak<XMPPStream>(self()), current = parser.get()] {
        withStream(weak, [&](Impl& d) {
            d.async([current](Impl& onQueue) {
                // A new parser (a restart after the login or TLS) has read already.
                if (onQueue.parser.get() == current && onQueue.state != XMPPStreamStateDisconnected &&
                    onQueue.state != XMPPStreamStateTLSHandshake)
                    onQueue.readNext();
            });
        });
    };
}

void XMPPStream::Impl::readChunk(double timeout, long tag)
{
    // The length limit on a read, together with asking for the next one only after the last was
    // dealt with, bounds what piles up in memory.
    asyncSocket->readDataWithTimeout(timeout, nullptr, 0, kXMPPReadMaxLength, tag);
}

void XMPPStream::Impl::didReadData(const TcpData& data)
{
    lastSendReceiveTime = wallSeconds();
    numberOfBytesReceived += data.size();
    // Each chunk gets a hold of its own, set before the parse, so that the deliveries its stanzas
    // cause are tied to this chunk and not to the one before.
    readHold = std::make_shared<ReadHold>();
    multicastDelegate.setHold(readHold);
    // The next read waits for this chunk's parse, also on a secure stream,
    // so a flood from the server stays in the socket's buffers.
    if (!parser)
        return;
    // A small chunk (a chat message) is parsed here, on the parser's queue
    // entered from this one, which is free between reads: the parse is
    // short under the element caps, and two thread hops per stanza go.
    // Larger chunks queue, so a slow parse never holds the stream's queue.
    if (data.size() <= kXMPPInlineParseMaxLength) {
        fd::Ref<XMPPParser> current = parser;
        // Waiting here cannot deadlock as long as the parser's queue never waits for this one, and
        // the parser keeps to that by queueing its messages. The local reference keeps the parser
        // alive until the block is done.
        current->parserQueue()->sync([&] { current->parseData(data.bytes()); });
        return;
    }
    parser->parseData(data.bytes());
}

void XMPPStream::Impl::didWriteData(long tag)
{
    lastSendReceiveTime = wallSeconds();
    if (tag != kXMPPTagWriteReceipt)
        return;
    // Receipts are matched by order alone: the socket finishes writes in the order they were made,
    // so the front one belongs to this write. Whoever writes with this tag has to append exactly
    // one receipt, in the same order, or later receipts would answer for the wrong stanza.
    if (receipts.empty()) {
        XMPPLogWarn("%s: Found TAG_XMPP_WRITE_RECEIPT with no pending receipts!", XMPP_THIS_FILE);
        return;
    }
    fd::Ref<XMPPElementReceipt> receipt = std::move(receipts.front());
    receipts.pop_front();
    receipt->signalSuccess();
}

void XMPPStream::Impl::didDisconnect(const fd::Ref<TcpSocket>& socket, const std::optional<fd::Error>& error)
{
    // A socket that was dropped or replaced may still report its end; that must not tear down its
    // successor.
    if (socket != asyncSocket)
        return;
    endConnectTimeout();
    // While connecting by records, a failed attempt moves on to the next one without a message to
    // the delegates. With three records this happens at index 0 and 1; at index 2 the end is
    // reported below.
    if (srvResults && srvResultsIndex + 1 < srvResults->size()) {
        ++srvResultsIndex;
        tryNextSrvResult();
        return;
    }
    // Leaving the negotiation states this way also cancels the deadline.
    setState(XMPPStreamStateDisconnected);
    if (parser) {
        parser->setDelegate(fd::Weak<XMPPParserDelegate>(), nullptr);
        parser.reset();
    }
    auth.reset();
    authenticationDate.reset();
    myJIDSetByServer.reset();
    myPresence.reset();
    rootElement.reset();
    cancelTimer(keepAliveTimer);
    if (srvResolver)
        std::exchange(srvResolver, nullptr)->stop();
    srvResults.reset();
    idTracker->removeAllIDs();
    // The list is emptied before the receipts are failed, so a receipt added in response to a
    // failure belongs to the next connection and is not failed along with these.
    std::deque<fd::Ref<XMPPElementReceipt>> failed = std::exchange(receipts, {});
    for (const auto& receipt : failed)
        receipt->signalFailure();
    // The flags describe one connection (authenticated, secure, initiator) and start over. The
    // options in config, the host name and the client's own address stay for the next connect.
    flags = 0;
    closingTagSent = false;
    bindRetries = 0;
    // The most telling cause wins: a parser error, then a reason noted when the stream closed
    // itself, then what the socket reports. After a passed deadline the delegates thus get the
    // read timeout, whatever the socket says about the disconnect.
    std::optional<fd::Error> reported = error;
    if (parserError)
        reported = std::exchange(parserError, std::nullopt);
    else if (closeError)
        reported = closeError;
    closeError.reset();
    // Comes last, so that a delegate which reconnects right away finds the stream fully reset.
    notify(XMPPStreamDelegate::Method::xmppStreamDidDisconnect, &XMPPStreamDelegate::xmppStreamDidDisconnect, reported);
}

void XMPPStream::Impl::write(std::string_view text, long tag)
{
    writeBytes(makeTcpBytes(text), tag);
}

void XMPPStream::Impl::writeBytes(std::shared_ptr<const TcpBytes> bytes, long tag)
{
    // Bytes count as sent when they are handed to the socket, so the number includes writes that
    // are still waiting there.
    numberOfBytesSent += bytes->size();
    asyncSocket->writeData(std::move(bytes), -1, tag);
}

void XMPPStream::Impl::writeElement(const XMLElement& element, long tag)
{
    // A stanza is written straight into the bytes the socket sends.
    auto bytes = std::make_shared<TcpBytes>();
    bytes->reserve(kStanzaBytesReserved);
    // When the direct way declines the element, its buffer is dropped, whatever it holds by then,
    // and the element goes out by way of a string instead.
    if (!xmlprim::appendCompactLoneElement(element.genericPtr(), *bytes)) {
        write(element.compactXMLString(), tag);
        return;
    }
    writeBytes(std::move(bytes), tag);
}

// ---- disconnecting ----------------------------------------------------------------------

void XMPPStream::Impl::disconnectOnQueue(bool afterSending)
{
    if (state == XMPPStreamStateDisconnected)
        return;
    // Told once: a closing tag sent already told them.
    if (!closingTagSent)
        notify(XMPPStreamDelegate::Method::xmppStreamWasToldToDisconnect,
               &XMPPStreamDelegate::xmppStreamWasToldToDisconnect);
    // No connection exists yet, so no socket callback will report the end. The lookup is stopped
    // and the delegates are told here, without an error.
    if (state == XMPPStreamStateResolvingSRV) {
        if (srvResolver)
            std::exchange(srvResolver, nullptr)->stop();
        endConnectTimeout();
        setState(XMPPStreamStateDisconnected);
        notify(XMPPStreamDelegate::Method::xmppStreamDidDisconnect, &XMPPStreamDelegate::xmppStreamDidDisconnect,
               std::optional<fd::Error>());
        return;
    }
    if (!afterSending) {
        // Closes at once: writes still waiting in the socket are given up, and the end is reported
        // through didDisconnect().
        asyncSocket->disconnect();
        return;
    }
    // The exchange lets the closing tag out once per connection, also when sendClosingTag() came
    // first. The socket then closes only after the queued writes, so the tag still reaches the
    // peer.
    if (!std::exchange(closingTagSent, true))
        write("</stream:stream>", kXMPPTagWriteStream);
    asyncSocket->disconnectAfterWriting();
}

void XMPPStream::Impl::sendClosingTagOnQueue()
{
    // There is no established stream to end politely in the other states, so the request becomes a
    // full disconnect after the pending writes.
    if (state != XMPPStreamStateConnected) {
        disconnectOnQueue(true);
        return;
    }
    if (std::exchange(closingTagSent, true))
        return;
    notify(XMPPStreamDelegate::Method::xmppStreamWasToldToDisconnect, &XMPPStreamDelegate::xmppStreamWasToldToDisconnect);
    // Nothing may follow the closing tag, not even white space from the keep-alive. The socket
    // stays open, so the peer can still send what it has and close its side.
    cancelTimer(keepAliveTimer);
    write("</stream:stream>", kXMPPTagWriteStream);
}

void XMPPStream::disconnect()
{
    // The only one of the three that waits: on return the socket has been told to close, while the
    // message about the end arrives later through the callbacks.
    d_->sync([&] { d_->disconnectOnQueue(false); });
}

void XMPPStream::sendClosingTag()
{
    d_->async([](Impl& d) { d.sendClosingTagOnQueue(); });
}

void XMPPStream::disconnectAfterSending()
{
    d_->async([](Impl& d) { d.disconnectOnQueue(true); });
}

// ---- keep-alive ---------------------------------------------------------------------------

void XMPPStream::Impl::setupKeepAliveTimer()
{
    // The old timer goes in any case, so this can be called after every change of state or
    // interval and leaves a timer only where one is wanted.
    cancelTimer(keepAliveTimer);
    if (state != XMPPStreamStateConnected || keepAliveInterval <= 0)
        return;
    // Checking four times per interval keeps the ping close to its time. With an interval of 120
    // the check runs every 30 seconds, so a silent stream is pinged after 120 to about 150
    // seconds, and not after up to 240 as with one check per interval.
    double quarter = keepAliveInterval / 4.0;
    keepAliveTimer = startTimer(quarter, quarter, [](Impl& d) { d.keepAlive(); });
}

void XMPPStream::Impl::keepAlive()
{
    if (!takesStanzas())
        return;
    double now = wallSeconds();
    double elapsed = now - lastSendReceiveTime;
    // The time comes from the wall clock, which can be set back. A negative difference therefore
    // does not count as recent traffic: one ping goes out and the time is taken anew, instead of
    // silence until the clock has caught up.
    if (elapsed >= 0 && elapsed < keepAliveInterval)
        return;
    write(keepAliveData, kXMPPTagWriteStream);
    // Noted now and not only when the write completes, so a ping stuck in the socket is not
    // followed by another at each check.
    lastSendReceiveTime = now;
}

// ---- modules --------------------------------------------------------------------------------

void XMPPStream::registerModule(const fd::Ref<XMPPModule>& module)
{
    if (!module)
        return;
    d_->async([module](Impl& d) {
        d.registeredModules.push_back(module);
        // Automatic delegates that asked for this class before the module existed are added now.
        // autoAddDelegate() covers the opposite order, so it does not matter which of the two is
        // called first.
        auto found = d.autoDelegateDict.find(module->moduleName());
        if (found != d.autoDelegateDict.end()) {
            auto enumerator = found->second.delegateEnumerator();
            fd::Ref<XMPPModuleDelegate> delegate;
            fd::Ref<dispatch::Queue> queue;
            while (enumerator->getNextDelegate(&delegate, &queue))
                module->addDelegate(delegate, queue);
        }
        d.notify(XMPPStreamDelegate::Method::xmppStreamDidRegisterModule, &XMPPStreamDelegate::xmppStreamDidRegisterModule, module);
    });
}

void XMPPStream::unregisterModule(const fd::Ref<XMPPModule>& module)
{
    if (!module)
        return;
    d_->sync([&] {
        Impl& d = *d_;
        // Sent while the module is still registered, so that it leaves the list only after its
        // delegates' message is on its way.
        d.notify(XMPPStreamDelegate::Method::xmppStreamWillUnregisterModule, &XMPPStreamDelegate::xmppStreamWillUnregisterModule, module);
        auto found = d.autoDelegateDict.find(module->moduleName());
        if (found != d.autoDelegateDict.end()) {
            auto enumerator = found->second.delegateEnumerator();
            fd::Ref<XMPPModuleDelegate> delegate;
            fd::Ref<dispatch::Queue> queue;
            // Does not wait for the module's queue: a module that is waiting for the stream's
            // queue at this moment would otherwise deadlock with it.
            while (enumerator->getNextDelegate(&delegate, &queue))
                module->removeDelegate(delegate.get(), queue, dispatch::Wait::No);
        }
        std::erase(d.registeredModules, module);
    });
}

void XMPPStream::addModuleDelegate(const fd::Ref<XMPPModule>& module, const fd::Ref<dispatch::Queue>& queue)
{
    // A module that is no stream delegate is left out without an error.
    if (auto delegate = std::dynamic_pointer_cast<XMPPStreamDelegate>(module))
        addDelegate(delegate, queue);
}

void XMPPStream::removeModuleDelegate(const XMPPModule& module, const fd::Ref<dispatch::Queue>& queue)
{
    if (auto delegate = dynamic_cast<const XMPPStreamDelegate*>(&module))
        removeDelegate(delegate, queue);
}

void XMPPStream::autoAddDelegate(const fd::Ref<XMPPModuleDelegate>& delegate, const fd::Ref<dispatch::Queue>& queue,
                                 const std::type_info& moduleClass, ModuleTest test)
{
    std::string name = XMPPModule::classNameOf(moduleClass);
    d_->async([delegate, queue, test, name = std::move(name)](Impl& d) {
        // Modules already registered are picked by the test, while later ones are found by the
        // class name the delegate is stored under. Both steps run in one block, so no registration
        // can slip in between and be missed.
        for (const auto& module : d.registeredModules)
            if (test(*module))
                module->addDelegate(delegate, queue);
        d.autoDelegateDict[name].addDelegate(delegate, queue);
    });
}

void XMPPStream::removeAutoDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue,
                                    const std::type_info* moduleClass, ModuleTest test)
{
    std::string name = moduleClass ? XMPPModule::classNameOf(*moduleClass) : std::string();
    d_->sync([&] {
        Impl& d = *d_;
        // Without a test the delegate is removed from all registered modules.
        for (const auto& module : d.registeredModules)
            if (!test || test(*module))
                module->removeDelegate(delegate, queue, dispatch::Wait::No);
        for (auto it = d.autoDelegateDict.begin(); it != d.autoDelegateDict.end();) {
            // With a class given only its own entry is searched, else every entry. An entry left
            // without delegates is erased, and erase() returns the next position, so the loop must
            // not advance a second time.
            if (moduleClass && it->first != name) {
                ++it;
                continue;
            }
            it->second.removeDelegate(delegate, queue);
            it = it->second.count() == 0 ? d.autoDelegateDict.erase(it) : std::next(it);
        }
    });
}

void XMPPStream::removeAutoDelegate(const XMPPModuleDelegate* delegate, const fd::Ref<dispatch::Queue>& queue)
{
    removeAutoDelegate(delegate, queue, nullptr, nullptr);
}

void XMPPStream::enumerateModules(ModuleTest test, const ModuleBlock& block) const
{
    if (!block)
        return;
    d_->sync([&] {
        bool stop = false;
        std::size_t index = 0;
        for (const auto& module : d_->registeredModules) {
            if (test && !test(*module))
                continue;
            // The index counts matching modules only: if the first and the third match, the block
            // gets 0 and 1. It runs on the stream's queue and must not unregister a module, as
            // that would change the list being walked.
            block(module, index++, &stop);
            if (stop)
                break;
        }
    });
}

void XMPPStream::enumerateModulesWithBlock(const ModuleBlock& block) const
{
    enumerateModules(nullptr, block);
}

std::optional<std::string> XMPPStream::generateUUID()
{
    fd::ErrorOr<std::string> uuid = sec::newUuidString();
    if (!uuid)
        return std::nullopt;
    return *uuid;
}

// ---- callbacks --------------------------------------------------------------------------------

void XMPPStream::Impl::Callbacks::socketDidConnectToHost(const fd::Ref<TcpSocket>& socket, const std::string&,
                                                         std::uint16_t)
{
    withStream(stream, [&](Impl& d) {
        // The comparison here and in the callbacks below drops events of a socket the stream has
        // since replaced.
        if (socket == d.asyncSocket)
            d.didConnectSocket();
    });
}

void XMPPStream::Impl::Callbacks::socketDidReadData(const fd::Ref<TcpSocket>& socket, const TcpData& data, long)
{
    withStream(stream, [&](Impl& d) {
        if (socket == d.asyncSocket)
            d.didReadData(data);
    });
}

void XMPPStream::Impl::Callbacks::socketDidWriteDataWithTag(const fd::Ref<TcpSocket>& socket, long tag)
{
    withStream(stream, [&](Impl& d) {
        if (socket == d.asyncSocket)
            d.didWriteData(tag);
    });
}

void XMPPStream::Impl::Callbacks::socketDidDisconnect(const fd::Ref<TcpSocket>& socket,
                                                      const std::optional<fd::Error>& error)
{
    withStream(stream, [&](Impl& d) {
        // Without a parser there are no last bytes to wait for, and didDisconnect() itself ignores
        // a socket that is not the current one.
        if (socket != d.asyncSocket || !d.parser) {
            d.didDisconnect(socket, error);
            return;
        }
        // The parser may still hold the server's last bytes (a stream error,
        // say): its events come first, then the end.
        d.parser->parserQueue()->async([weak = stream, queue = d.xmppQueue, socket, error] {
            // The two hops give the order: the first block runs behind the chunks already queued
            // for the parser, and the second one lands behind the messages those chunks put on the
            // stream's queue.
            queue->async([weak, socket, error] { withStream(weak, [&](Impl& d) { d.didDisconnect(socket, error); }); });
        });
    });
}

void XMPPStream::Impl::Callbacks::socketDidSecure(const fd::Ref<TcpSocket>& socket)
{
    withStream(stream, [&](Impl& d) {
        if (socket == d.asyncSocket)
            d.notify(XMPPStreamDelegate::Method::xmppStreamDidSecure, &XMPPStreamDelegate::xmppStreamDidSecure);
    });
}

void XMPPStream::Impl::Callbacks::xmppParserDidReadRoot(XMPPParser& parser, const fd::Ref<XMLElement>& root)
{
    withStream(stream, [&](Impl& d) { d.parserDidReadRoot(parser, root); });
}

void XMPPStream::Impl::Callbacks::xmppParserDidReadElement(XMPPParser& parser, const fd::Ref<XMLElement>& element)
{
    withStream(stream, [&](Impl& d) { d.parserDidReadElement(parser, element); });
}

void XMPPStream::Impl::Callbacks::xmppParserDidEnd(XMPPParser& parser)
{
    withStream(stream, [&](Impl& d) { d.parserDidEnd(parser); });
}

void XMPPStream::Impl::Callbacks::xmppParserDidFail(XMPPParser& parser, const fd::Error& error)
{
    withStream(stream, [&](Impl& d) { d.parserDidFail(parser, error); });
}

void XMPPStream::Impl::Callbacks::xmppParserDidParseData(XMPPParser& parser)
{
    withStream(stream, [&](Impl& d) { d.parserDidParseData(parser); });
}

void XMPPStream::Impl::Callbacks::xmppSRVResolverDidResolveRecords(const fd::Ref<XMPPSRVResolver>& sender,
                                                                   const std::vector<fd::Ref<XMPPSRVRecord>>& records)
{
    // The sender goes along, so that the answer of a replaced resolver can be told apart.
    withStream(stream, [&](Impl& d) { d.didResolveRecords(sender, records); });
}

void XMPPStream::Impl::Callbacks::xmppSRVResolverDidNotResolveDueToError(const fd::Ref<XMPPSRVResolver>& sender,
                                                                         const fd::Error&)
{
    // The error is not passed on, as the stream carries on with the plain domain; the delegates
    // hear of a failure only if that attempt fails too.
    withStream(stream, [&](Impl& d) { d.didNotResolve(sender); });
}

} // namespace tov
