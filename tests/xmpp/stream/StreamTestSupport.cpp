// The stream tests' recording delegate, scripted server, relay and prosody.
#include "StreamTestSupport.h"

#include "dispatch/Clock.h"
#include "foundation/Base64.h"
#include "foundation/Settings.h"
#include "network/TrustStore.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/xml/XMLElement.h"

#include <arpa/inet.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace tov::testing {

using Method = XMPPStreamDelegate::Method;

// ---- recording delegate ----------------------------------------------------------------

bool RecordingStreamDelegate::respondsTo(Method method) const
{
    // The optional hooks decide what this delegate claims to implement: an unset hook answers
    // false, so a stream that asks first skips that method, and no event of that name is recorded.
    // Three filter methods are never claimed. Everything else falls to the default and is only
    // recorded.
    switch (method) {
    case Method::xmppStreamWillSendMessage:
        return bool(willSendMessage);
    case Method::xmppStreamWillSendPresence:
        return bool(willSendPresence);
    case Method::xmppStreamWillReceiveMessage:
        return bool(willReceiveMessage);
    case Method::xmppStreamDidReceiveIQ:
        return bool(didReceiveIQ);
    case Method::xmppStreamAlternativeResourceForConflictingResource:
        return bool(alternativeResource);
    case Method::xmppStreamWillSecureWithSettings:
        return bool(willSecure);
    case Method::xmppStreamWillSendIQ:
    case Method::xmppStreamWillReceiveIQ:
    case Method::xmppStreamWillReceivePresence:
        return false;
    default:
        return true;
    }
}

namespace {

// Past this much text an element keeps no snapshot: serializing tens of
// megabytes (seconds under the thread sanitizer) would hold up every event
// recorded after it.
constexpr std::size_t kSnapshotTextCap = 1 << 20;

// Declared ahead because the two counting functions call each other: an element counts its
// children, and a child that is an element counts its own.
std::size_t textBytes(const xmlNode* node, std::size_t cap);

// The bytes of text and attribute values below an element, counted until past `cap`.
std::size_t elementTextBytes(const xmlNode* element, std::size_t cap)
{
    std::size_t total = 0;
    // libxml2 keeps an attribute's value as child nodes of the attribute, so the same sibling walk
    // measures it.
    for (const xmlAttr* attribute = element->properties; attribute && total <= cap; attribute = attribute->next)
        total += textBytes(attribute->children, cap);
    return total + textBytes(element->children, cap);
}

// The same for `node`, its siblings after it and what they hold.
std::size_t textBytes(const xmlNode* node, std::size_t cap)
{
    // Siblings are walked in a loop, so recursion goes only as deep as the elements nest. Once the
    // total is past the cap the walk stops; the result is then good only for the comparison with
    // the cap, not as a size.
    std::size_t total = 0;
    for (; node && total <= cap; node = node->next) {
        if (node->content)
            total += static_cast<std::size_t>(xmlStrlen(node->content));
        if (node->type == XML_ELEMENT_NODE)
            total += elementTextBytes(node, cap);
    }
    return total;
}

// Gives the empty string for a missing element and for one whose text passes the cap. Exactly
// 1048576 bytes are still serialized; 1048577 are not.
std::string snapshot(const fd::Ref<XMLElement>& element)
{
    const auto* node = element ? static_cast<const xmlNode*>(element->genericPtr()) : nullptr;
    if (!node || elementTextBytes(node, kSnapshotTextCap) > kSnapshotTextCap)
        return {};
    return element->compactXMLString();
}

} // namespace

void RecordingStreamDelegate::record(std::string name, const fd::Ref<XMLElement>& element,
                                     std::optional<fd::Error> error)
{
    // The text is taken now because the element is shared and a filter or the stream may change it
    // later. It is built before the lock is taken, so threads reading the events do not wait for
    // the serialization.
    StreamEvent event{std::move(name), element, std::move(error), snapshot(element)};
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Wakes all waiters, since several threads may be waiting for different names and each has to
    // check its own condition.
    arrived_.notify_all();
}

std::vector<StreamEvent> RecordingStreamDelegate::events() const
{
    // Returns a copy made under the lock, because the delegate's queue may append while the test
    // looks at the result.
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingStreamDelegate::names() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_)
        names.push_back(e.name);
    return names;
}

std::size_t RecordingStreamDelegate::count(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : events_)
        n += e.name == name;
    return n;
}

std::optional<StreamEvent> RecordingStreamDelegate::waitFor(const std::string& name, std::size_t wanted,
                                                            std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    std::optional<StreamEvent> found;
    // The predicate runs once before any waiting, so events recorded before the call count too.
    // With events A, B, A and `wanted` 2 for A, the third entry is returned. The event is copied
    // while the lock is held; if the bound passes, `found` stays empty. `wanted` starts at 1: 0
    // would never match and would use up the whole bound.
    arrived_.wait_for(lock, bound, [&] {
        std::size_t n = 0;
        for (const auto& e : events_) {
            if (e.name == name && ++n == wanted) {
                found = e;
                return true;
            }
        }
        return false;
    });
    return found;
}

void RecordingStreamDelegate::xmppStreamWillConnect(XMPPStream&) { record("WillConnect"); }
void RecordingStreamDelegate::xmppStreamSocketDidConnect(XMPPStream&, const fd::Ref<TcpSocket>& socket)
{
    {
        // The socket is stored before the event is recorded, so a test woken by "SocketDidConnect"
        // already finds it through socket(). The lock is released first because record() takes the
        // same non-recursive mutex.
        std::lock_guard lock(mutex_);
        socket_ = socket;
    }
    record("SocketDidConnect");
}
fd::Ref<TcpSocket> RecordingStreamDelegate::socket() const
{
    std::lock_guard lock(mutex_);
    return socket_;
}
void RecordingStreamDelegate::xmppStreamDidStartNegotiation(XMPPStream&) { record("DidStartNegotiation"); }
void RecordingStreamDelegate::xmppStreamWillSecureWithSettings(XMPPStream&, fd::DictionaryBuilder& settings)
{
    // Recorded before the hook runs, so the event is there even while the hook is still changing
    // the settings.
    record("WillSecure");
    if (willSecure)
        willSecure(settings);
}
void RecordingStreamDelegate::xmppStreamDidSecure(XMPPStream&) { record("DidSecure"); }
void RecordingStreamDelegate::xmppStreamDidConnect(XMPPStream&) { record("DidConnect"); }
void RecordingStreamDelegate::xmppStreamConnectDidTimeout(XMPPStream&) { record("ConnectDidTimeout"); }
void RecordingStreamDelegate::xmppStreamWasToldToDisconnect(XMPPStream&) { record("WasToldToDisconnect"); }
void RecordingStreamDelegate::xmppStreamDidDisconnect(XMPPStream&, const std::optional<fd::Error>& error)
{
    record("DidDisconnect", nullptr, error);
}
void RecordingStreamDelegate::xmppStreamDidChangeMyJID(XMPPStream&) { record("DidChangeMyJID"); }
void RecordingStreamDelegate::xmppStreamDidRegister(XMPPStream&) { record("DidRegister"); }
void RecordingStreamDelegate::xmppStreamDidNotRegister(XMPPStream&, const fd::Ref<XMLElement>& element)
{
    record("DidNotRegister", element);
}
void RecordingStreamDelegate::xmppStreamDidAuthenticate(XMPPStream&) { record("DidAuthenticate"); }
void RecordingStreamDelegate::xmppStreamDidNotAuthenticate(XMPPStream&, const fd::Ref<XMLElement>& element)
{
    record("DidNotAuthenticate", element);
}
std::optional<std::string> RecordingStreamDelegate::xmppStreamAlternativeResourceForConflictingResource(
    XMPPStream&, const std::string& resource)
{
    // The resource is part of the event's name: for "home" a test has to wait for
    // "AlternativeResource:home", not for the bare method name.
    record("AlternativeResource:" + resource);
    return alternativeResource ? alternativeResource(resource) : std::nullopt;
}
fd::Ref<XMPPMessage> RecordingStreamDelegate::xmppStreamWillSendMessage(XMPPStream&,
                                                                       const fd::Ref<XMPPMessage>& message)
{
    // The snapshot shows the message before the filter has touched it. The hook is called without
    // a check, which relies on respondsTo() having answered false while it is unset; calling an
    // empty std::function throws std::bad_function_call. The other send and receive filters and
    // the IQ handler follow the same rule.
    record("WillSendMessage", message);
    return willSendMessage(message);
}
fd::Ref<XMPPPresence> RecordingStreamDelegate::xmppStreamWillSendPresence(XMPPStream&,
                                                                         const fd::Ref<XMPPPresence>& presence)
{
    record("WillSendPresence", presence);
    return willSendPresence(presence);
}
fd::Ref<XMPPMessage> RecordingStreamDelegate::xmppStreamWillReceiveMessage(XMPPStream&,
                                                                          const fd::Ref<XMPPMessage>& message)
{
    record("WillReceiveMessage", message);
    return willReceiveMessage(message);
}
void RecordingStreamDelegate::xmppStreamDidSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) { record("DidSendIQ", iq); }
void RecordingStreamDelegate::xmppStreamDidSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message)
{
    record("DidSendMessage", message);
}
void RecordingStreamDelegate::xmppStreamDidSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence)
{
    record("DidSendPresence", presence);
}
void RecordingStreamDelegate::xmppStreamDidFailToSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq, const fd::Error& error)
{
    record("DidFailToSendIQ", iq, error);
}
void RecordingStreamDelegate::xmppStreamDidFailToSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message,
                                                             const fd::Error& error)
{
    record("DidFailToSendMessage", message, error);
}
void RecordingStreamDelegate::xmppStreamDidFailToSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence,
                                                              const fd::Error& error)
{
    record("DidFailToSendPresence", presence, error);
}
bool RecordingStreamDelegate::xmppStreamDidReceiveIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq)
{
    record("DidReceiveIQ", iq);
    return didReceiveIQ(iq);
}
void RecordingStreamDelegate::xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message)
{
    record("DidReceiveMessage", message);
}
void RecordingStreamDelegate::xmppStreamDidReceivePresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence)
{
    record("DidReceivePresence", presence);
}
void RecordingStreamDelegate::xmppStreamDidReceiveError(XMPPStream&, const fd::Ref<XMLElement>& element)
{
    record("DidReceiveError", element);
}
void RecordingStreamDelegate::xmppStreamWillSendP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>& features)
{
    record("WillSendP2PFeatures", features);
}
void RecordingStreamDelegate::xmppStreamDidReceiveP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>& features)
{
    record("DidReceiveP2PFeatures", features);
}
void RecordingStreamDelegate::xmppStreamDidRegisterModule(XMPPStream&, const fd::Ref<XMPPModule>&)
{
    record("DidRegisterModule");
}
void RecordingStreamDelegate::xmppStreamWillUnregisterModule(XMPPStream&, const fd::Ref<XMPPModule>&)
{
    record("WillUnregisterModule");
}

StreamUnderTest::StreamUnderTest() : stream(XMPPStream::init())
{
    // The delegate and its queue have default initializers and are declared before the stream, so
    // both exist by now. Callbacks arrive on that queue while the test reads from its own thread,
    // which is why the recorder locks.
    stream->addDelegate(delegate, delegateQueue);
}

StreamUnderTest::~StreamUnderTest()
{
    // All three steps run in the destructor's body, before any member is destroyed, so callbacks
    // still queued during the drain find the delegate and its queue alive.
    stream->disconnect();
    stream.reset();
    // Nothing of the stream may still run when the program ends.
    dispatch::drain();
}

// The condition is tested before the clock, so one that already holds succeeds even with a bound
// of zero. It runs on the calling thread every 2 ms or so and must do its own locking for anything
// other threads change.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

long codeIn(const std::optional<fd::Error>& error, std::string_view domain)
{
    // No error and an error of another domain both give -999, so a test can compare a single
    // number without unpacking the optional first.
    return error && error->domain() == domain ? error->code() : -999;
}

// ---- scripted peer -------------------------------------------------------------------

namespace {

bool pollIn(int fd, int milliseconds)
{
    // poll reports a hang-up or an error even though only POLLIN is asked for, so true means that
    // recv will not block, not that there are bytes. A timeout and a failed poll both give false.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) > 0;
}

void sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return instead of a SIGPIPE that
        // would end the test program. The error just ends the sending; the caller is not told.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

ScriptedPeer::ScriptedPeer()
{
    listener_ = listenOnLoopback(&port_);
}

ScriptedPeer::~ScriptedPeer()
{
    closeConnection();
    if (listener_ >= 0)
        ::close(listener_);
}

bool ScriptedPeer::accept(std::chrono::milliseconds bound)
{
    // The old connection is given up only once a new one is waiting, so a timeout leaves it and
    // its unread bytes as they were.
    if (!pollIn(listener_, static_cast<int>(bound.count())))
        return false;
    closeConnection();
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Both are reset so that leftovers or the end of the previous connection are not taken for
    // something the new one did.
    buffer_.clear();
    ended_ = false;
    return connection_ >= 0;
}

void ScriptedPeer::send(std::string_view bytes)
{
    if (connection_ >= 0)
        sendAll(connection_, bytes);
}

bool ScriptedPeer::fill(std::chrono::milliseconds bound)
{
    // One wait and one read at most. False covers no connection, an ended one, a timeout and a
    // failed read, but only the end or an error sets `ended_`; after a timeout the caller may try
    // again.
    if (connection_ < 0 || ended_ || !pollIn(connection_, static_cast<int>(bound.count())))
        return false;
    char chunk[65536];
    ssize_t n = ::recv(connection_, chunk, sizeof chunk, 0);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string ScriptedPeer::readUntil(std::string_view marker, std::chrono::milliseconds bound)
{
    // The deadline is fixed once, so many small reads together still keep to the bound instead of
    // each starting it anew.
    auto end = std::chrono::steady_clock::now() + bound;
    while (buffer_.find(marker) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left))
            return {};
    }
    // With "<a/><b/>" buffered and the marker "/>", this returns "<a/>" and leaves "<b/>" for the
    // next call. When the marker does not come, the buffer is kept whole and pending() still shows
    // it.
    std::size_t stop = buffer_.find(marker) + marker.size();
    std::string taken = buffer_.substr(0, stop);
    buffer_.erase(0, stop);
    return taken;
}

std::string ScriptedPeer::readElement(std::string_view name, std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    std::string open = "<" + std::string(name);
    std::string close = "</" + std::string(name) + ">";
    for (;;) {
        std::size_t start = buffer_.find(open);
        // A hit counts only if the name ends there, so a search for "iq" passes over "<iqx". If
        // the buffer ends right after the name the hit is kept for now; no '>' is found below, so
        // more bytes are read and the search starts again.
        while (start != std::string::npos && start + open.size() < buffer_.size() &&
               buffer_[start + open.size()] != ' ' && buffer_[start + open.size()] != '>' &&
               buffer_[start + open.size()] != '/')
            start = buffer_.find(open, start + 1);
        if (start != std::string::npos) {
            // This searches text and does not parse: the first '>' ends the opening tag, and a '/'
            // just before it means there is no closing tag to look for. Otherwise the first
            // closing tag of that name ends the element.
            std::size_t tagEnd = buffer_.find('>', start);
            std::size_t stop = std::string::npos;
            if (tagEnd != std::string::npos && buffer_[tagEnd - 1] == '/')
                stop = tagEnd + 1;
            else if (tagEnd != std::string::npos && buffer_.find(close, tagEnd) != std::string::npos)
                stop = buffer_.find(close, tagEnd) + close.size();
            if (stop != std::string::npos) {
                std::string element = buffer_.substr(start, stop - start);
                // Erases from the front of the buffer, not from `start`. Reading "iq" from
                // "<presence/><iq id='1'/><r" returns "<iq id='1'/>", drops the presence and
                // leaves "<r" to be completed by later bytes.
                buffer_.erase(0, stop);
                return element;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left))
            return {};
    }
}

std::string ScriptedPeer::readToEnd(std::chrono::milliseconds bound)
{
    auto end = std::chrono::steady_clock::now() + bound;
    while (!ended_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The result is not needed: `ended_` tells the end of the connection apart from a timeout,
        // and the deadline check handles the latter.
        fill(left);
    }
    // Returns what has come even if the bound passed first, and leaves the buffer empty.
    return std::exchange(buffer_, {});
}

void ScriptedPeer::closeConnection()
{
    if (connection_ >= 0)
        ::close(connection_);
    // The -1 makes a repeated call harmless, as when a test closes the connection and the
    // destructor closes it again. The buffer is left alone, so bytes already read can still be
    // taken.
    connection_ = -1;
}

std::string serverOpening(std::string_view id, std::string_view version, std::string_view from)
{
    std::string text = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                       "xmlns:stream='http://etherx.jabber.org/streams' id='" +
                       std::string(id) + "' from='" + std::string(from) + "'";
    // An empty version leaves the attribute out altogether, which lets a test play a server that
    // announces none. The stream element is not closed here because it stays open for as long as
    // the session lasts.
    if (!version.empty())
        text += " version='" + std::string(version) + "'";
    return text + ">";
}

std::string features(std::string_view inner)
{
    return "<stream:features>" + std::string(inner) + "</stream:features>";
}

std::string mechanisms(const std::vector<std::string>& names)
{
    std::string text = "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
    for (const auto& name : names)
        text += "<mechanism>" + name + "</mechanism>";
    return text + "</mechanisms>";
}

std::string saslElement(std::string_view name, std::string_view text)
{
    // Without text the element closes itself. Text goes in as given, neither encoded nor escaped,
    // so the caller passes it through base64() where the exchange calls for that.
    if (text.empty())
        return "<" + std::string(name) + " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
    return "<" + std::string(name) + " xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + std::string(text) + "</" +
           std::string(name) + ">";
}

std::string digestServerProof(const std::string& responseElement, const std::string& password)
{
    auto response = XMLElement::initWithXMLString(responseElement);
    if (!response.ok())
        return {};
    auto pairs = XMPPDigestMD5Authentication::dictionaryFromChallenge((*response)->stringValue().value_or(""));
    // The authentication object serves only as a calculator here, so it gets an empty stream
    // reference. Apart from the password, all values set on it come from the client's own reply;
    // if the two responses differ, the client computed with something else, such as another
    // password.
    XMPPDigestMD5Authentication expected(fd::Weak<XMPPStream>(), password);
    expected.setUsername(pairs["username"]);
    expected.setRealm(pairs["realm"]);
    expected.setNonce(pairs["nonce"]);
    expected.setCnonce(pairs["cnonce"]);
    expected.setDigestURI(pairs["digest-uri"]);
    return pairs["response"] == expected.responseValue() ? expected.rspauthValue() : std::string();
}

std::string base64(std::string_view text)
{
    return fd::base64::encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                            text.size()));
}

std::string unbase64(std::string_view text)
{
    auto bytes = fd::base64::decode(text);
    // Input that does not decode gives the same empty string as empty input.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// ---- relay ---------------------------------------------------------------------------

RecordingRelay::RecordingRelay(int serverPort) : serverPort_(serverPort)
{
    listener_ = listenOnLoopback(&port_);
    // Started in the body and not in the initializer list: the mutex and the vectors that serve()
    // uses are declared after `acceptor_` and would not have been constructed yet.
    acceptor_ = std::thread([this] { serve(); });
}

RecordingRelay::~RecordingRelay()
{
    // The order matters. Only the acceptor adds pumps, so once it is joined the list no longer
    // grows and can be walked without the lock. The descriptors are closed after the pumps are
    // joined, so none of them still polls a number that the system may already have given to
    // another file.
    stop_ = true;
    acceptor_.join();
    for (auto& t : pumps_)
        t.join();
    for (int fd : fds_)
        ::close(fd);
    ::close(listener_);
}

void RecordingRelay::serve()
{
    while (!stop_) {
        // The short timeout is there so the loop sees `stop_` again within about 20 ms even when
        // nobody connects.
        if (!pollIn(listener_, 20))
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // One lock covers all the lists, so a reader never sees a connection in one and not in the
        // other. The pump gets an index instead of references, because a later connection may make
        // the vectors move their strings.
        std::lock_guard lock(mutex_);
        std::size_t index = fromClient_.size();
        fromClient_.emplace_back();
        fromServer_.emplace_back();
        fds_.push_back(client);
        fds_.push_back(server);
        pumps_.emplace_back([this, index, client, server] { pump(index, client, server); });
    }
}

void RecordingRelay::pump(std::size_t index, int client, int server)
{
    // Side 0 is the client and side 1 the server, so `1 - side` is always the opposite end. One
    // thread serves both directions of a connection.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char chunk[65536];
    while (!stop_) {
        if (::poll(fds, 2, 20) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            // Hang-ups and errors are handled like data: recv then returns what is left, or the
            // end that finishes the pump.
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::recv(fds[side].fd, chunk, sizeof chunk, 0);
            // The end is passed on by shutting down the other side's write direction. The
            // descriptors are not closed here; they stay in `fds_` for the destructor.
            if (n <= 0) {
                ::shutdown(fds[1 - side].fd, SHUT_WR);
                return;
            }
            {
                // Bytes are recorded before they are forwarded, so when one end reacts to
                // something, the record already holds it. The lock ends before the sending, which
                // may block on a slow receiver.
                std::lock_guard lock(mutex_);
                (side == 0 ? fromClient_ : fromServer_)[index].append(chunk, static_cast<std::size_t>(n));
            }
            sendAll(fds[1 - side].fd, std::string_view(chunk, static_cast<std::size_t>(n)));
        }
    }
}

std::vector<std::string> RecordingRelay::clientBytes() const
{
    std::lock_guard lock(mutex_);
    // Entry i here and entry i of serverBytes() belong to the same connection, in the order they
    // were accepted.
    return fromClient_;
}

std::vector<std::string> RecordingRelay::serverBytes() const
{
    std::lock_guard lock(mutex_);
    return fromServer_;
}

std::size_t RecordingRelay::connections() const
{
    std::lock_guard lock(mutex_);
    // Counts every connection accepted so far, closed ones included, since entries are never
    // removed.
    return fromClient_.size();
}

bool RecordingRelay::waitForClientBytes(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds bound) const
{
    // `match` sees all the bytes of a connection so far, so text split over several reads is still
    // found. It runs with the mutex held and must not call this relay's own accessors, which would
    // lock it again.
    return waitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            for (const auto& bytes : fromClient_)
                if (match(bytes))
                    return true;
            return false;
        },
        bound);
}

// ---- prosody ---------------------------------------------------------------------------

namespace {

bool runToEnd(const std::vector<std::string>& arguments)
{
    auto child = ChildProcess::start(arguments);
    // True only if the program could be started and its wait() gave 0.
    return child && child->wait() == 0;
}

} // namespace

Prosody::Prosody(Options options)
{
    const auto& dir = dir_.path();
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "certs");
    certificate_ = dir / "localhost.crt";
    std::filesystem::path key = dir / "localhost.key";
    // The name and the alternative name are both "localhost", the host the streams connect to with
    // TLS required. -nodes leaves the key without a passphrase, so the server can load it
    // unattended. On failure the constructor returns early with `started_` false, which is why
    // tests have to ask started().
    if (!runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=DNS:localhost", "-keyout", key.string(), "-out", certificate_.string()}))
        return;
    if (!net::TrustStore::addCertificates(certificate_))
        return;
    // Chosen before the configuration is written, because it contains them, and kept in members so
    // that restart() comes back on the same ports.
    port_ = freeTcpPort();
    directTlsPort_ = freeTcpPort();
    config_ = dir / "prosody.cfg.lua";
    std::ofstream config(config_);
    config << "daemonize = false\n"
           << "run_as_root = true\n"
           << "pidfile = \"" << (dir / "prosody.pid").string() << "\"\n"
           << "data_path = \"" << (dir / "data").string() << "\"\n"
           << "certificates = \"" << (dir / "certs").string() << "\"\n"
           << "interfaces = { \"127.0.0.1\" }\n"
           << "c2s_ports = { " << port_ << " }\n"
           << "s2s_ports = { }\n"
           << "c2s_direct_tls_ports = { " << directTlsPort_ << " }\n"
           << "ssl = { certificate = \"" << certificate_.string() << "\", key = \"" << key.string() << "\" }\n"
           << "log = { { levels = { min = \"info\" }, to = \"console\" } }\n"
           << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"register\", \"ping\" }\n"
           << "modules_disabled = { \"s2s\" }\n";
    // Goes before the first VirtualHost line because prosody applies what follows such a line to
    // that host alone; the indentation below is only for the reader. Besides the SCRAM mechanisms
    // listed, this also turns off DIGEST-MD5.
    if (options.disableScram)
        config << "disable_sasl_mechanisms = { \"SCRAM-SHA-1\", \"SCRAM-SHA-1-PLUS\", \"DIGEST-MD5\" }\n";
    config << "VirtualHost \"localhost\"\n"
           << "  ssl = { certificate = \"" << certificate_.string() << "\", key = \"" << key.string() << "\" }\n"
           << "  c2s_require_encryption = true\n"
           << "  allow_registration = true\n"
           << "VirtualHost \"tls.localhost\"\n"
           << "  ssl = { certificate = \"" << certificate_.string() << "\", key = \"" << key.string() << "\" }\n"
           << "  c2s_require_encryption = false\n"
           << "VirtualHost \"clear.localhost\"\n"
           << "  c2s_require_encryption = false\n"
           << "  allow_unencrypted_plain_auth = true\n"
           << "  modules_disabled = { \"tls\" }\n";
    // Flushes the text to disk before prosody is started to read it.
    config.close();
    started_ = launch();
}

bool Prosody::launch()
{
    process_ = ChildProcess::start({"prosody", "--config", config_.string(), "-F"});
    // The log line alone does not prove that the chosen port is served, so the port is also
    // checked to be held by this very process and not by another one that took it in the meantime.
    // It needs the console log set up in the configuration, and -F to keep the server in the
    // foreground under the child's pid.
    return process_ && process_->waitForOutput("Activated service 'c2s'") &&
           waitUntil([&] { return listensOnPort(process_->pid(), port_); });
}

bool Prosody::restart()
{
    if (!process_)
        return false;
    process_->kill(SIGTERM);
    // Waits for the old process to exit, so its ports and data are released before the new one
    // claims them.
    process_->wait();
    started_ = launch();
    return started_;
}

// Members go in reverse order of declaration, so the process object is released before the
// temporary directory that holds its configuration and data.
Prosody::~Prosody() = default;

Prosody& Prosody::shared()
{
    // Started by the first caller and reused by later ones; the language makes this initialization
    // safe across threads. A failed start is kept as well and is not tried again here.
    static Prosody server(Options{});
    return server;
}

std::string Prosody::output() const
{
    return process_ ? process_->output() : "prosody did not start";
}

bool Prosody::registerUser(const std::string& user, const std::string& host, const std::string& password)
{
    // Uses the server's own configuration file, so the account lands in the same data directory
    // and is still there after restart().
    return runToEnd({"prosodyctl", "--config", config_.string(), "register", user, host, password});
}

} // namespace tov::testing
