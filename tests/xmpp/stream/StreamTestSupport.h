// What the stream tests share: a delegate that records every event and lets
// the test wait for them, a scripted server on the accept side of a loopback
// socket, a recording relay, and prosody as a real server.
#pragma once

#include "dispatch/Queue.h"
#include "support/ChildProcess.h"
#include "support/Dnsmasq.h"
#include "support/TestHome.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/core/XMPPStreamDelegate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tov::testing {

constexpr auto kStreamBound = std::chrono::seconds(10);

struct StreamEvent {
    std::string name;          // the delegate method without "xmppStream"
    fd::Ref<XMLElement> element;
    std::optional<fd::Error> error;
    std::string xml;           // the element's compact text when recorded; empty past 1 MiB of text
};

class RecordingStreamDelegate : public XMPPStreamDelegate {
public:
    using Method = XMPPStreamDelegate::Method;

    bool respondsTo(Method method) const override;

    std::vector<StreamEvent> events() const;
    std::vector<std::string> names() const;
    std::size_t count(const std::string& name) const;
    // Waits until `count` events of that name have come; the last of them.
    std::optional<StreamEvent> waitFor(const std::string& name, std::size_t count = 1,
                                       std::chrono::milliseconds bound = kStreamBound) const;

    // Filters and answers the tests choose; a method is implemented only while set.
    std::function<fd::Ref<XMPPMessage>(const fd::Ref<XMPPMessage>&)> willSendMessage;
    std::function<fd::Ref<XMPPPresence>(const fd::Ref<XMPPPresence>&)> willSendPresence;
    std::function<fd::Ref<XMPPMessage>(const fd::Ref<XMPPMessage>&)> willReceiveMessage;
    std::function<bool(const fd::Ref<XMPPIQ>&)> didReceiveIQ;
    std::function<std::optional<std::string>(const std::string&)> alternativeResource;
    std::function<void(fd::DictionaryBuilder&)> willSecure;
    // The socket of the last xmppStreamSocketDidConnect.
    fd::Ref<TcpSocket> socket() const;

    void xmppStreamWillConnect(XMPPStream&) override;
    void xmppStreamSocketDidConnect(XMPPStream&, const fd::Ref<TcpSocket>&) override;
    void xmppStreamDidStartNegotiation(XMPPStream&) override;
    void xmppStreamWillSecureWithSettings(XMPPStream&, fd::DictionaryBuilder& settings) override;
    void xmppStreamDidSecure(XMPPStream&) override;
    void xmppStreamDidConnect(XMPPStream&) override;
    void xmppStreamConnectDidTimeout(XMPPStream&) override;
    void xmppStreamWasToldToDisconnect(XMPPStream&) override;
    void xmppStreamDidDisconnect(XMPPStream&, const std::optional<fd::Error>& error) override;
    void xmppStreamDidChangeMyJID(XMPPStream&) override;
    void xmppStreamDidRegister(XMPPStream&) override;
    void xmppStreamDidNotRegister(XMPPStream&, const fd::Ref<XMLElement>& element) override;
    void xmppStreamDidAuthenticate(XMPPStream&) override;
    void xmppStreamDidNotAuthenticate(XMPPStream&, const fd::Ref<XMLElement>& element) override;
    std::optional<std::string> xmppStreamAlternativeResourceForConflictingResource(XMPPStream&,
                                                                                 const std::string& resource) override;
    fd::Ref<XMPPMessage> xmppStreamWillSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override;
    fd::Ref<XMPPPresence> xmppStreamWillSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence) override;
    fd::Ref<XMPPMessage> xmppStreamWillReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override;
    void xmppStreamDidSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) override;
    void xmppStreamDidSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override;
    void xmppStreamDidSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence) override;
    void xmppStreamDidFailToSendIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq, const fd::Error& error) override;
    void xmppStreamDidFailToSendMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message,
                                        const fd::Error& error) override;
    void xmppStreamDidFailToSendPresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence,
                                         const fd::Error& error) override;
    bool xmppStreamDidReceiveIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) override;
    void xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override;
    void xmppStreamDidReceivePresence(XMPPStream&, const fd::Ref<XMPPPresence>& presence) override;
    void xmppStreamDidReceiveError(XMPPStream&, const fd::Ref<XMLElement>& element) override;
    void xmppStreamWillSendP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>& features) override;
    void xmppStreamDidReceiveP2PFeatures(XMPPStream&, const fd::Ref<XMLElement>& features) override;
    void xmppStreamDidRegisterModule(XMPPStream&, const fd::Ref<XMPPModule>&) override;
    void xmppStreamWillUnregisterModule(XMPPStream&, const fd::Ref<XMPPModule>&) override;

private:
    void record(std::string name, const fd::Ref<XMLElement>& element = nullptr,
                std::optional<fd::Error> error = std::nullopt);

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<StreamEvent> events_;
    fd::Ref<TcpSocket> socket_;
};

// A stream with a recording delegate on a queue of its own.
struct StreamUnderTest {
    StreamUnderTest();
    ~StreamUnderTest();
    std::shared_ptr<RecordingStreamDelegate> delegate = std::make_shared<RecordingStreamDelegate>();
    fd::Ref<dispatch::Queue> delegateQueue = dispatch::Queue::serial("stream.delegate");
    fd::Ref<XMPPStream> stream;
};

// Polls a condition for things that change only when bytes come from outside.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = kStreamBound);

// The error's code in the domain, else -999.
long codeIn(const std::optional<fd::Error>& error, std::string_view domain);

// A scripted server: a listening socket on 127.0.0.1 and one accepted
// connection that the test reads and writes with bounded blocking calls.
class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    bool accept(std::chrono::milliseconds bound = kStreamBound);
    void send(std::string_view bytes);
    // Reads until the text holds `marker`; everything up to and including it
    // is taken and returned (empty when the bound passed or the peer closed).
    std::string readUntil(std::string_view marker, std::chrono::milliseconds bound = kStreamBound);
    // The next complete top-level element named `name` (the text before it is skipped).
    std::string readElement(std::string_view name, std::chrono::milliseconds bound = kStreamBound);
    // Everything until the connection ends.
    std::string readToEnd(std::chrono::milliseconds bound = kStreamBound);
    // Bytes that came but were not taken.
    std::string pending() const { return buffer_; }
    void closeConnection();

private:
    bool fill(std::chrono::milliseconds bound);

    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string buffer_;
    bool ended_ = false;
};

// The server's side of an opening, with its stream id.
std::string serverOpening(std::string_view id = "s1", std::string_view version = "1.0",
                          std::string_view from = "localhost");
std::string features(std::string_view inner);
std::string mechanisms(const std::vector<std::string>& names);
std::string saslElement(std::string_view name, std::string_view text = {});
// A server's side of DIGEST-MD5: the rspauth that proves it knows `password`,
// after checking the client's response element; empty when the response is
// not the right one.
std::string digestServerProof(const std::string& responseElement, const std::string& password);
// The base64 of the text.
std::string base64(std::string_view text);
std::string unbase64(std::string_view text);

// A relay between the stream and a server that records what passes each way.
class RecordingRelay {
public:
    explicit RecordingRelay(int serverPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    int port() const { return port_; }
    // The bytes of each connection, client to server and back.
    std::vector<std::string> clientBytes() const;
    std::vector<std::string> serverBytes() const;
    std::size_t connections() const;
    bool waitForClientBytes(const std::function<bool(const std::string&)>& match,
                            std::chrono::milliseconds bound = kStreamBound) const;

private:
    void serve();
    void pump(std::size_t index, int client, int server);

    int listener_ = -1;
    int port_ = 0;
    int serverPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> fromClient_;
    std::vector<std::string> fromServer_;
    std::vector<std::thread> pumps_;
    std::vector<int> fds_;
};

// prosody on a free loopback port with three hosts: "localhost", which needs
// TLS (a self-signed certificate the process trusts) and allows in-band
// registration, "tls.localhost", which offers TLS without needing it, and
// "clear.localhost" without TLS.
class Prosody {
public:
    struct Options {
        bool disableScram = false;
    };
    explicit Prosody(Options options);
    ~Prosody();
    Prosody(const Prosody&) = delete;
    Prosody& operator=(const Prosody&) = delete;

    // One for the whole test program.
    static Prosody& shared();

    bool started() const { return started_; }
    int port() const { return port_; }
    // TLS from the first byte on.
    int directTlsPort() const { return directTlsPort_; }
    std::string output() const;
    bool registerUser(const std::string& user, const std::string& host, const std::string& password);
    // Stops the server by its pid and starts it again on the same ports and data.
    bool restart();
    ChildProcess* process() { return process_.get(); }
    const std::filesystem::path& certificate() const { return certificate_; }

private:
    bool launch();

    TempDir dir_;
    std::filesystem::path config_;
    std::filesystem::path certificate_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    int directTlsPort_ = 0;
    bool started_ = false;
};

} // namespace tov::testing
