// The stream against prosody: TLS, PLAIN, binding and the session, messages
// and presence between two accounts, the answer to an unhandled request,
// receipts, registration, a wrong host, reconnecting, SRV through dnsmasq,
// and what a relay in between sees on the wire.
#include "StreamTestSupport.h"

#include "dispatch/Clock.h"
#include "foundation/Settings.h"
#include "network/SrvQuery.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/socket/TcpSocket.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <algorithm>
#include <signal.h>
#include <unistd.h>

using namespace tov;
using namespace tov::testing;

namespace {

// Pairs a recording stream with the two steps most tests here begin with: reaching the connected
// state and logging in. Both helpers fold a refused call and an event that does not come into the
// same false, so callers print the server's output next to the assertion.
struct Client {
    StreamUnderTest s;

    // Connects through TLS to the port; true once the stream is ready to log in.
    bool connect(const std::string& jid, int port, const std::string& host = "localhost")
    {
        s.stream->setMyJID(XMPPJID::jidWithString(jid));
        s.stream->setHostName(host);
        s.stream->setHostPort(static_cast<std::uint16_t>(port));
        // A good result from the call says only that the attempt has started. The connection
        // itself is reported later, as an event on the delegate, so the second half waits for that
        // and is skipped when the call was refused.
        return s.stream->connectWithTimeout(10).ok() && s.delegate->waitFor("DidConnect").has_value();
    }
    // Builds on connect with its default host, so the certificate is checked against "localhost".
    // The result is true only once DidAuthenticate is seen, which comes after binding and, where
    // it is offered, the session, so a caller may send stanzas at once.
    bool login(const std::string& jid, int port, const std::string& password = "secret")
    {
        return connect(jid, port) && s.stream->authenticateWithPassword(password).ok() &&
               s.delegate->waitFor("DidAuthenticate").has_value();
    }
};

// Gives each test the shared server with alice and bob registered. SetUp runs before every test,
// so registering an account that is already there has to count as success. Tests that stop or kill
// their server start one of their own.
class WithProsody : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so a server that
        // did not start shows up once, with its output, and not as a string of time-outs.
        ASSERT_TRUE(server().started()) << server().output();
        ASSERT_TRUE(server().registerUser("alice", "localhost", "secret"));
        ASSERT_TRUE(server().registerUser("bob", "localhost", "secret"));
    }
    static Prosody& server() { return Prosody::shared(); }
};

} // namespace

TEST_F(WithProsody, TwoAccountsLogInOverTLSAndTalk)
{
    // The two logins differ on purpose: alice gives a bare address and takes whatever resource the
    // server picks, bob asks for "phone" and must get it.
    Client alice, bob;
    ASSERT_TRUE(alice.login("alice@localhost", server().port())) << server().output();
    ASSERT_TRUE(bob.login("bob@localhost/phone", server().port())) << server().output();
    EXPECT_TRUE(alice.s.stream->isSecure());
    // DidSecure came before the DidConnect that login already waited for. The delegate keeps its
    // events, so a wait for a past one returns at once.
    EXPECT_TRUE(alice.s.delegate->waitFor("DidSecure"));
    // The features are looked up under the root element by their prefixed name. After a login
    // these are the ones sent on the restarted stream.
    fd::Ref<XMLElement> offered = alice.s.stream->rootElement()->elementForName("stream:features");
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->elementForNameXmlns("session", "urn:ietf:params:xml:ns:xmpp-session"))
        << "the session was offered, and so opened before the login was reported";
    fd::Ref<XMPPJID> aliceJID = alice.s.stream->myJID();
    EXPECT_TRUE(aliceJID->resource() && !aliceJID->resource()->empty()) << "an empty bind gets the server's resource";
    fd::Ref<XMPPJID> bobJID = bob.s.stream->myJID();
    EXPECT_EQ(bobJID->full(), "bob@localhost/phone");

    alice.s.stream->sendElement(XMPPPresence::presence());
    bob.s.stream->sendElement(XMPPPresence::presence());
    // No subscription links the two accounts, so alice's general presence would not reach bob.
    // This one carries no type, which means available, and is addressed to his full address.
    alice.s.stream->sendElement(XMPPPresence::presenceWithType(std::nullopt, bobJID));
    // Bob first hears his own presence back.
    EXPECT_TRUE(waitUntil([&] {
        // The whole log is searched, not just the first presence, because bob's own comes back to
        // him too. The sender's address tells them apart.
        for (const auto& e : bob.s.delegate->events())
            if (e.name == "DidReceivePresence" &&
                std::static_pointer_cast<XMPPPresence>(e.element)->from()->isEqualToJID(aliceJID))
                return true;
        return false;
    }));

    // Mixes multi-byte characters with markup characters and a literal "&amp;". The latter must
    // arrive as the same five characters, which holds only if the text is escaped once on the way
    // out and unescaped once on the way in.
    const std::string text = "你好，老师 <b>&amp;\"'</b> 🙂";
    auto message = XMPPMessage::messageWithType("chat", bobJID);
    message->addBody(text);
    alice.s.stream->sendElement(message);
    auto received = bob.s.delegate->waitFor("DidReceiveMessage");
    ASSERT_TRUE(received);
    auto got = std::static_pointer_cast<XMPPMessage>(received->element);
    EXPECT_EQ(got->body(), text);
    // The message was built without a "from"; the server stamps the sender's full address on it.
    EXPECT_TRUE(got->from()->isEqualToJID(aliceJID));
    EXPECT_TRUE(alice.s.delegate->waitFor("DidSendMessage"));

    // A request nobody handles is answered by the stream itself.
    alice.s.delegate->didReceiveIQ = [](const fd::Ref<XMPPIQ>&) { return false; };
    auto query = XMLElement::elementWithNameXmlns("query", "jabber:iq:version");
    // Bob's delegate has no handler for requests, so his stream writes the error, and alice meets
    // it as an ordinary received IQ carrying the id "v1" of her request.
    alice.s.stream->sendElement(XMPPIQ::iqWithType("get", bobJID, "v1", query));
    auto answer = alice.s.delegate->waitFor("DidReceiveIQ");
    ASSERT_TRUE(answer);
    auto iq = std::static_pointer_cast<XMPPIQ>(answer->element);
    EXPECT_TRUE(iq->isErrorIQ());
    EXPECT_EQ(iq->elementID(), "v1");
    ASSERT_TRUE(iq->childErrorElement());
    EXPECT_EQ(iq->childErrorElement()->attributeStringValueForName("code"), "501");
    EXPECT_TRUE(iq->childErrorElement()->elementForNameXmlns("feature-not-implemented",
                                                              "urn:ietf:params:xml:ns:xmpp-stanzas"));
}

TEST_F(WithProsody, AReceiptSucceedsAfterItsWriteAndAPendingOneFailsWhenTheServerDies)
{
    // This test stops and then kills its server, which would take the shared one away from the
    // tests after it. A new server has no accounts, so alice is registered again here.
    Prosody own(Prosody::Options{});
    ASSERT_TRUE(own.started()) << own.output();
    ASSERT_TRUE(own.registerUser("alice", "localhost", "secret"));
    Client alice;
    ASSERT_TRUE(alice.login("alice@localhost", own.port())) << own.output();
    auto note = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("alice@localhost"));
    note->addBody("written");
    // Alice writes to her own account, so no second client is needed. The receipt speaks of the
    // write to the socket, not of the delivery.
    fd::Ref<XMPPElementReceipt> receipt = alice.s.stream->sendElementAndGetReceipt(note);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->wait(10));

    // A stopped server reads nothing, so a large stanza cannot be written out.
    ASSERT_EQ(::kill(own.process()->pid(), SIGSTOP), 0);
    auto large = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("alice@localhost"));
    // 32 << 20 is 33,554,432 bytes. The kernel still accepts data for a stopped process until its
    // socket buffers are full, so the body has to be far larger than those buffers.
    large->addBody(std::string(32 << 20, 'x'));
    fd::Ref<XMPPElementReceipt> pending = alice.s.stream->sendElementAndGetReceipt(large);
    ASSERT_TRUE(pending);
    // A wait of zero seconds only looks at the receipt: the write is still held up here, so it has
    // not succeeded.
    EXPECT_FALSE(pending->wait(0));
    // SIGKILL ends a stopped process too, without a SIGCONT first; the kernel then closes its
    // sockets, and the client sees the connection go.
    own.process()->kill(SIGKILL);
    ASSERT_TRUE(alice.s.delegate->waitFor("DidDisconnect"));
    EXPECT_FALSE(pending->wait(0));
}

TEST_F(WithProsody, RegistrationInBandThenLogin)
{
    Client carol;
    // Carol has no account yet, so she connects without logging in. Registration is asked for on a
    // connected stream that is not yet authenticated.
    ASSERT_TRUE(carol.connect("carol@localhost", server().port())) << server().output();
    ASSERT_TRUE(carol.s.stream->supportsInBandRegistration());
    ASSERT_TRUE(carol.s.stream->registerWithPassword("carols-secret").ok());
    ASSERT_TRUE(carol.s.delegate->waitFor("DidRegister")) << server().output();
    // The registration leaves the stream connected, so the new account logs in over the same
    // connection.
    ASSERT_TRUE(carol.s.stream->authenticateWithPassword("carols-secret").ok());
    ASSERT_TRUE(carol.s.delegate->waitFor("DidAuthenticate"));
}

TEST_F(WithProsody, TLSFromTheFirstByteOnAndBackgrounding)
{
    Client alice;
    alice.s.stream->setEnableBackgroundingOnSocket(true);
    alice.s.stream->setMyJID(XMPPJID::jidWithString("alice@localhost"));
    alice.s.stream->setHostName("localhost");
    // This port speaks TLS from the start. The ordinary client port would expect a clear stream
    // header first and could not read the handshake.
    alice.s.stream->setHostPort(static_cast<std::uint16_t>(server().directTlsPort()));
    ASSERT_TRUE(alice.s.stream->oldSchoolSecureConnectWithTimeout(10).ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidConnect")) << server().output();
    EXPECT_TRUE(alice.s.stream->isSecure());
    auto names = alice.s.delegate->names();
    auto secured = std::find(names.begin(), names.end(), "DidSecure");
    auto opened = std::find(names.begin(), names.end(), "DidStartNegotiation");
    // Both events must have been recorded; their order is not compared here.
    EXPECT_TRUE(secured != names.end() && opened != names.end());
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate"));
}

TEST_F(WithProsody, SecureConnectionTurnsAConnectedClearStreamIntoATLSOne)
{
    // The account lives on a second virtual host. Accounts belong to a host, so the "alice" made
    // in SetUp does not exist on this one.
    ASSERT_TRUE(server().registerUser("alice", "tls.localhost", "secret"));
    Client alice;
    // With the automatic start on, the stream would take the optional offer by itself, and there
    // would be no clear connected state to begin from.
    alice.s.stream->setAutoStartTLS(false);
    ASSERT_TRUE(alice.connect("alice@tls.localhost", server().port())) << server().output();
    EXPECT_FALSE(alice.s.stream->isSecure());
    EXPECT_TRUE(alice.s.stream->supportsStartTLS()) << "offered, not required";
    ASSERT_TRUE(alice.s.stream->secureConnection().ok());
    // The first DidConnect, from the clear stream, is already in the log, so the wait asks for the
    // second.
    ASSERT_TRUE(alice.s.delegate->waitFor("DidConnect", 2)) << server().output();
    EXPECT_EQ(alice.s.stream->state(), XMPPStreamStateConnected);
    EXPECT_TRUE(alice.s.stream->isSecure());
    auto names = alice.s.delegate->names();
    auto first = std::find(names.begin(), names.end(), "DidConnect");
    // The whole tail of the log from the first DidConnect on is compared, so an extra event
    // between or after these three would fail the test as well.
    EXPECT_EQ(std::vector<std::string>(first, names.end()),
              (std::vector<std::string>{"DidConnect", "DidSecure", "DidConnect"}))
        << "the new features connect the stream again, now over TLS";
    EXPECT_FALSE(alice.s.stream->supportsStartTLS());

    auto again = alice.s.stream->secureConnection();
    ASSERT_FALSE(again.ok());
    // The refusal comes back as the result of the call; nothing is sent, and the login below goes
    // on over the same stream.
    EXPECT_EQ(again.error().domain(), kXMPPStreamErrorDomain);
    EXPECT_EQ(again.error().code(), 1);
    EXPECT_EQ(again.error().localizedDescription(), "The connection is already secure.");
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok()) << "PLAIN, now that the stream is secure";
    ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate"));
}

TEST_F(WithProsody, TheWillSecureDelegateChoosesTheTLSSettings)
{
    // Reached by its address, the server's certificate (made out to
    // "localhost") passes only under the name a delegate gives.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "the delegate names the peer" : "no delegate settings");
        Client alice;
        if (named)
            alice.s.delegate->willSecure = [](fd::DictionaryBuilder& settings) {
                // Names the peer the certificate is checked against, in place of the host name the
                // stream connected to.
                settings.set(kCFStreamSSLPeerName, fd::Value("localhost"));
            };
        alice.s.stream->setMyJID(XMPPJID::jidWithString("alice@localhost"));
        alice.s.stream->setHostName("127.0.0.1");
        alice.s.stream->setHostPort(static_cast<std::uint16_t>(server().port()));
        ASSERT_TRUE(alice.s.stream->connectWithTimeout(10).ok());
        if (!named) {
            auto refused = alice.s.delegate->waitFor("DidDisconnect");
            ASSERT_TRUE(refused);
            // The recording delegate logs WillSecure only when it has a handler for it, hence zero
            // here and one in the second round.
            EXPECT_EQ(alice.s.delegate->count("WillSecure"), 0u);
            EXPECT_EQ(alice.s.delegate->count("DidSecure"), 0u);
            EXPECT_EQ(alice.s.delegate->count("DidConnect"), 0u);
            ASSERT_TRUE(refused->error);
            EXPECT_EQ(refused->error->domain(), kTcpSocketSSLErrorDomain) << refused->error->description();
            // The refused stream is gone, and the checks below hold only for the round in which
            // TLS came up.
            continue;
        }
        ASSERT_TRUE(alice.s.delegate->waitFor("DidConnect")) << server().output();
        EXPECT_EQ(alice.s.delegate->count("WillSecure"), 1u);
        EXPECT_TRUE(alice.s.stream->isSecure());
        ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok());
        ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate"));
    }
}

TEST_F(WithProsody, AWrongPasswordIsRefused)
{
    Client alice;
    ASSERT_TRUE(alice.connect("alice@localhost", server().port()));
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("wrong").ok());
    auto refused = alice.s.delegate->waitFor("DidNotAuthenticate");
    ASSERT_TRUE(refused);
    // The event keeps the server's failure element as text, which is how the reason reaches the
    // test.
    EXPECT_NE(refused->xml.find("not-authorized"), std::string::npos);
    // A refused login does not end the connection; the stream is back where another attempt can be
    // made.
    EXPECT_TRUE(alice.s.stream->isConnected());
}

TEST_F(WithProsody, AHostTheServerDoesNotServeEndsTheStream)
{
    Client stranger;
    // The address decides the domain named in the stream header, the host name only where to
    // connect. The server is therefore reached and then asked for a host it does not have.
    stranger.s.stream->setMyJID(XMPPJID::jidWithString("alice@nohost.test"));
    stranger.s.stream->setHostName("localhost");
    stranger.s.stream->setHostPort(static_cast<std::uint16_t>(server().port()));
    ASSERT_TRUE(stranger.s.stream->connectWithTimeout(10).ok());
    auto error = stranger.s.delegate->waitFor("DidReceiveError");
    ASSERT_TRUE(error);
    EXPECT_NE(error->xml.find("host-unknown"), std::string::npos);
    // The stream error and the disconnect are two separate events: the error carries the reason,
    // and the end of the connection follows it.
    ASSERT_TRUE(stranger.s.delegate->waitFor("DidDisconnect"));
    EXPECT_TRUE(stranger.s.stream->isDisconnected());
}

TEST_F(WithProsody, AStreamConnectsAgainAfterADisconnect)
{
    Client alice;
    ASSERT_TRUE(alice.login("alice@localhost/desk", server().port()));
    alice.s.stream->disconnect();
    ASSERT_TRUE(alice.s.delegate->waitFor("DidDisconnect"));
    EXPECT_FALSE(alice.s.stream->isAuthenticated());
    // The address, host name and port set for the first login are kept by the stream, so
    // connecting again needs none of them.
    ASSERT_TRUE(alice.s.stream->connectWithTimeout(10).ok());
    // From here on the waits ask for the second event of each kind, since the first connection
    // left one of each in the log.
    ASSERT_TRUE(alice.s.delegate->waitFor("DidConnect", 2));
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate", 2));
    // The resource "desk" is asked for again at the second bind and not lost with the first
    // connection.
    EXPECT_EQ(alice.s.stream->myJID()->full(), "alice@localhost/desk");
}

TEST_F(WithProsody, AnEmptyHostNameFindsTheServerBySRV)
{
    // The fields of the record are the service name, the target host, the port, the priority and
    // the weight. Neither host name nor port is set on the stream below, so both can come only
    // from this record.
    Dnsmasq dns({"_xmpp-client._tcp.localhost,localhost," + std::to_string(server().port()) + ",10,10"});
    ASSERT_TRUE(dns.started());

    Client alice;
    alice.s.stream->setMyJID(XMPPJID::jidWithString("alice@localhost"));
    ASSERT_TRUE(alice.s.stream->connectWithTimeout(10).ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidConnect")) << server().output();
    EXPECT_TRUE(alice.s.stream->isSecure()) << "the certificate is checked against the domain";
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate"));
}

// ---- on the wire ----------------------------------------------------------------------

TEST_F(WithProsody, NothingGoesInClearAfterProceed)
{
    // The client connects to the relay's port, and the relay keeps the bytes of both directions.
    // The certificate check still passes, as it goes by the name "localhost" and not by the port.
    RecordingRelay relay(server().port());
    Client alice;
    ASSERT_TRUE(alice.connect("alice@localhost", relay.port()));
    ASSERT_TRUE(alice.s.stream->authenticateWithPassword("secret").ok());
    ASSERT_TRUE(alice.s.delegate->waitFor("DidAuthenticate"));
    // Checked before the recordings are indexed with 0 below; it also shows that TLS starts on the
    // same connection and not on a new one.
    ASSERT_EQ(relay.connections(), 1u);
    std::string sent = relay.clientBytes()[0];
    // All that the client may send unencrypted: one declaration, one header and the request for
    // TLS. The comparison is exact, so one more byte in clear would shift the handshake and fail
    // the check after it.
    const std::string clear = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                              "xmlns:stream='http://etherx.jabber.org/streams' version='1.0' to='localhost'>"
                              "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";
    ASSERT_EQ(sent.substr(0, clear.size()), clear);
    EXPECT_NE(relay.serverBytes()[0].find("<proceed"), std::string::npos);
    std::string rest = sent.substr(clear.size());
    // Must hold before rest[0] is read.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(static_cast<unsigned char>(rest[0]), 0x16) << "a TLS handshake record";
    // These are pieces of the second header, the login and the requests that follow it; in the
    // encrypted part none of them may be readable.
    for (const char* plain : {"<?xml", "<stream", "<auth", "<iq", "PLAIN", "secret"})
        EXPECT_EQ(rest.find(plain), std::string::npos) << plain;
}

TEST_F(WithProsody, OnTheClearHostTheRelaySeesOneSpacePerIntervalAndTheClosingTag)
{
    // Made before the stream connects, so the keep-alive timer runs on this clock and moves only
    // when the test advances it.
    dispatch::VirtualClock clock;
    RecordingRelay relay(server().port());
    Client plain;
    // Twenty seconds is the shortest interval the stream keeps; smaller positive values are raised
    // to it.
    plain.s.stream->setKeepAliveInterval(20);
    ASSERT_TRUE(plain.connect("alice@clear.localhost", relay.port())) << server().output();
    EXPECT_FALSE(plain.s.stream->isSecure());
    EXPECT_TRUE(plain.s.stream->supportsPlainAuthentication());
    // The server offers PLAIN on this host, yet the call is refused while the stream is not
    // secure. Nothing is written, which the count of spaces below relies on.
    EXPECT_FALSE(plain.s.stream->authenticateWithPassword("secret").ok()) << "PLAIN stays shut in clear";
    // Counts the spaces from the end of the header on, since the header has spaces of its own
    // between its attributes. Until the header has reached the relay it returns npos.
    auto spaces = [&] {
        std::string sent = relay.clientBytes()[0];
        std::size_t header = sent.find("to='clear.localhost'>");
        return header == std::string::npos ? std::string::npos
                                           : static_cast<std::size_t>(std::count(sent.begin() + header, sent.end(), ' '));
    };
    // Taken as a baseline, so the checks speak of the spaces added by each interval.
    std::size_t before = spaces();
    clock.advance(20);
    ASSERT_TRUE(waitUntil([&] { return spaces() == before + 1; }));
    clock.advance(20);
    ASSERT_TRUE(waitUntil([&] { return spaces() == before + 2; }));
    plain.s.stream->disconnectAfterSending();
    // The relay's recording runs behind the stream, so the test waits for the closing tag to be
    // the last thing in it before it reads the bytes.
    ASSERT_TRUE(relay.waitForClientBytes([](const std::string& b) { return b.ends_with("</stream:stream>"); }));
    std::string sent = relay.clientBytes()[0];
    EXPECT_EQ(sent.find("<?xml"), 0u);
    // The search starts at 1 to pass over the declaration at position 0.
    EXPECT_EQ(sent.find("<?xml", 1), std::string::npos) << "one declaration per connection";
}
