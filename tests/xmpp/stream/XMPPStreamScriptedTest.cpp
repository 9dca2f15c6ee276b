// The stream against a scripted server on loopback: the negotiation's states
// and error texts, the login mechanisms on the wire, binding, registration,
// the legacy logins, deadlines, parser failures, keep-alive and the stanza
// pipelines.
#include "StreamTestSupport.h"

#include "dispatch/Clock.h"
#include "dispatch/Diagnostics.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Shutdown.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "network/SrvQuery.h"
#include "support/log/LogTestSupport.h"
#include "xmpp/auth/XMPPDigestMD5Authentication.h"
#include "xmpp/auth/XMPPPlainAuthentication.h"
#include "xmpp/auth/XMPPSASLAuthentication.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPParser.h"
#include "xmpp/core/XMPPPresence.h"
#include "xmpp/socket/TcpSocket.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/utilities/XMPPModule.h"
#include "xmpp/xml/XMLElement.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <atomic>
#include <mutex>

using namespace tov;
using namespace tov::testing;

namespace {

// A stream lets go of its parser on the parser's own queue, after the last
// callback a test waits for. This suite ends the dispatch layer as the
// program does, so no worker still frees a parser while libxml2 cleans up at
// exit. (Not in the shared stream support: the chat suites' child programs
// end with a stream's teardown still queued, which shutdown would drop.)
// A name lookup a test stopped keeps its worker until the silent
// nameserver's time-out; it is left running, as the program would.
class EndDispatchBeforeExit : public ::testing::Environment {
public:
    // GoogleTest calls this once, after the last test. Shutdown has to happen here and not in a
    // static destructor, since by then the cleanup it must come before may already be running.
    void TearDown() override
    {
        // While the layer shuts down its reports go to stderr and are not handled in the usual
        // way. The length is passed to the format because a string_view need not end in a zero
        // byte.
        dispatch::ProgrammingErrorHandler previous = dispatch::setProgrammingErrorHandler([](std::string_view message) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        });
        dispatch::shutdown();
        // The earlier handler is put back once the shutdown has returned, so the replacement
        // covers just that step.
        dispatch::setProgrammingErrorHandler(std::move(previous));
    }
};

// Registers the environment while the globals are set up, before the tests run. GoogleTest takes
// ownership of the object, so it is not deleted here, and the variable exists only to make the
// call happen.
[[maybe_unused]] ::testing::Environment* const gEndDispatchBeforeExit =
    ::testing::AddGlobalTestEnvironment(new EndDispatchBeforeExit);

// What the client writes first, byte for byte, for an address at "localhost". The byte-count test
// also takes its length as the number of bytes sent per connection, so a change to the header has
// to be made here too.
const char* kOpeningText = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                           "xmlns:stream='http://etherx.jabber.org/streams' version='1.0' to='localhost'>";
const char* kBindFeature = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>";
const char* kSessionFeature = "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";

// Goes through the same "--set key=value" parsing as the command line, with a program name in
// first place. The settings are shared by the whole process, so a value set here stays for later
// tests until it is set again. A failed assertion leaves only this helper, not the test that
// called it.
void setSetting(const std::string& key, const std::string& value)
{
    std::string argument = key + "=" + value;
    const char* argv[] = {"test", "--set", argument.c_str()};
    ASSERT_TRUE(fd::Settings::shared().applyArguments(3, argv).ok());
}

// Text that is not well-formed XML gives a null reference, which callers have to check before they
// use the result.
fd::Ref<XMLElement> parse(const std::string& text)
{
    auto element = XMLElement::initWithXMLString(text);
    return element ? *element : nullptr;
}

// The pairs of a DIGEST-MD5 response text.
std::map<std::string, std::string> responsePairs(const std::string& element)
{
    // The client's response is a list of name=value pairs like the server's challenge, so the
    // stream's own challenge parser reads it. An element that does not parse counts as empty text,
    // and the lookups that follow then find nothing.
    fd::Ref<XMLElement> parsed = parse(element);
    return XMPPDigestMD5Authentication::dictionaryFromChallenge(parsed ? parsed->stringValue().value_or("") : "");
}

// One stream and one scripted server per test, both new each time. The helpers build on each
// other: connect reads the client's header, connectWith adds the features, digestLogin runs the
// exchange, restartWith answers the second header and readIQ takes the bind and session requests.
// Each reads from the wire in order, so a test that skips a step leaves bytes behind for the next
// read.
class Scripted : public ::testing::Test {
protected:
    // Declared before the stream: the server then has its port before the stream needs it, and is
    // destroyed after the stream.
    ScriptedPeer peer;
    StreamUnderTest s;

    // Connects and reads the declaration and the header.
    void connect(const std::string& jid = "user@localhost")
    {
        s.stream->setMyJID(XMPPJID::jidWithString(jid));
        // A literal address with a port set by hand needs no SRV lookup, so the connection depends
        // on no nameserver.
        s.stream->setHostName("127.0.0.1");
        s.stream->setHostPort(static_cast<std::uint16_t>(peer.port()));
        ASSERT_TRUE(s.stream->connectWithTimeout(5).ok());
        ASSERT_TRUE(peer.accept());
        // "to" is the last attribute of the header, so reading up to it takes in the whole header.
        // It also means that the address passed in must be at "localhost", or this read finds
        // nothing.
        opening = peer.readUntil("to='localhost'>");
        ASSERT_FALSE(opening.empty());
    }
    // Connects and offers the features; waits for the connected state.
    void connectWith(const std::string& offered, const std::string& jid = "user@localhost")
    {
        // A fatal assertion inside a helper returns only from that helper. The wrapper carries the
        // failure outwards, so the test stops here and does not go on with a stream that never
        // opened.
        ASSERT_NO_FATAL_FAILURE(connect(jid));
        peer.send(serverOpening() + features(offered));
        // Waits for the first DidConnect in the log. A test that connects the same stream several
        // times has to count the events itself.
        ASSERT_TRUE(s.delegate->waitFor("DidConnect"));
        ASSERT_EQ(s.stream->state(), XMPPStreamStateConnected);
    }
    // DIGEST-MD5 up to and including the server's success; answers with the
    // given rspauth (empty: the right one).
    void digestLogin(const std::string& rspauth = {})
    {
        ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
        ASSERT_FALSE(peer.readElement("auth").empty());
        // The nonce has a comma inside its quotes. A parser that split the list at each comma
        // would hand back a shorter nonce, which the check after the response would catch.
        peer.send(saslElement("challenge", base64("realm=\"localhost\",nonce=\"abc,def\",qop=\"auth\",charset=utf-8,"
                                                  "algorithm=md5-sess")));
        std::string response = peer.readElement("response");
        ASSERT_EQ(responsePairs(response)["nonce"], "abc,def");
        // The proof is computed from the client's own response, since it depends on values the
        // client picks, such as the cnonce.
        std::string proof = digestServerProof(response, "secret");
        ASSERT_FALSE(proof.empty()) << response;
        // The helper ends with this second challenge. The client's answer to it, and the success
        // element, are left to the caller, because the tests with a wrong proof go another way
        // from here.
        peer.send(saslElement("challenge", base64("rspauth=" + (rspauth.empty() ? proof : rspauth))));
    }
    // The stream after SASL success: a new header, then the features.
    void restartWith(const std::string& offered)
    {
        // After the success the client opens the stream anew on the same connection. It writes a
        // second header but no second declaration, which XML allows only at the very start.
        std::string header = peer.readUntil("to='localhost'>");
        ASSERT_FALSE(header.empty());
        EXPECT_EQ(header.find("<?xml"), std::string::npos);
        // The restarted stream gets another id than the first one, as a real server would give it.
        peer.send(serverOpening("s2") + features(offered));
    }
    // A call the connected stream refused with that error; the stream stays
    // connected, and nothing of a login follows on the wire.
    void expectLoginRefused(const std::vector<fd::ErrorOr<void>>& results, long code, std::string_view text)
    {
        // The calls were made while the caller built the vector, so by now their outcome is fixed,
        // and what remains is to compare each with the same code and text.
        for (const auto& refused : results) {
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().domain(), kXMPPStreamErrorDomain);
            EXPECT_EQ(refused.error().code(), code);
            EXPECT_EQ(refused.error().localizedDescription(), text);
        }
        EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
        // Closing the stream gives the read an end to wait for. Only then can the missing "<auth"
        // be judged over everything the client wrote, without a time-out deciding.
        s.stream->disconnectAfterSending();
        std::string rest = peer.readToEnd();
        EXPECT_EQ(rest.find("<auth"), std::string::npos) << rest;
        EXPECT_NE(rest.find("</stream:stream>"), std::string::npos);
    }
    // Reads a bind or session request and answers it.
    fd::Ref<XMLElement> readIQ()
    {
        // The next iq element on the wire, parsed. What was read is not checked here, so callers
        // assert on the reference before they take the id out of it.
        std::string text = peer.readElement("iq");
        return parse(text);
    }

    // The bytes of the client's declaration and header, filled in by connect.
    std::string opening;
};

} // namespace

// ---- opening and features -------------------------------------------------------------

TEST_F(Scripted, OpensWithTheDeclarationOnceAndConnectsOnFeaturesWithoutBind)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(opening, kOpeningText);
    // The stream has sent its header and heard nothing yet. The server's header and its features
    // are sent apart below, so each of the two state changes can be seen on its own.
    EXPECT_EQ(s.stream->state(), XMPPStreamStateOpening);
    peer.send(serverOpening());
    // Polled, because the header goes through the socket and the parser before the state changes,
    // and no event marks this step.
    ASSERT_TRUE(waitUntil([&] { return s.stream->state() == XMPPStreamStateNegotiating; }));
    peer.send(features(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.delegate->waitFor("DidConnect"));
    // The complete log of a connection without TLS, in order. With neither bind nor TLS to settle,
    // the features alone connect the stream.
    EXPECT_EQ(s.delegate->names(),
              (std::vector<std::string>{"DidChangeMyJID", "WillConnect", "SocketDidConnect", "DidStartNegotiation",
                                        "DidConnect"}));
    EXPECT_TRUE(s.stream->isConnected());
    EXPECT_EQ(s.stream->supportedAuthenticationMechanisms(), std::vector<std::string>{"DIGEST-MD5"});
    EXPECT_TRUE(s.stream->supportsDigestMD5Authentication());
    EXPECT_FALSE(s.stream->supportsPlainAuthentication());
    EXPECT_FLOAT_EQ(s.stream->serverXmppStreamVersionNumber(), 1.0f);
    // The root element is the server's stream header, so its attributes stay readable for the life
    // of the connection.
    EXPECT_EQ(s.stream->rootElement()->attributeStringValueForName("id"), "s1");
    EXPECT_GT(s.stream->numberOfBytesSent(), 0u);
    EXPECT_GT(s.stream->numberOfBytesReceived(), 0u);
}

TEST_F(Scripted, ConnectCallsRefuseTheWrongStateKindAndMissingAddress)
{
    // The streams here show the codes for a refused connect: 0 for the wrong kind of stream, 1 for
    // the wrong state, 2 for a missing address and 3 for a missing parameter.
    auto noJID = XMPPStream::init();
    auto error = noJID->connectWithTimeout(1);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().code(), 2);
    EXPECT_EQ(error.error().localizedDescription(), "You must set myJID before calling connect.");

    // Leaves the stream in its opening state, which is already enough for a second connect to be
    // refused.
    ASSERT_NO_FATAL_FAILURE(connect());
    auto again = s.stream->connectWithTimeout(1);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().domain(), kXMPPStreamErrorDomain);
    EXPECT_EQ(again.error().code(), 1);
    EXPECT_EQ(again.error().localizedDescription(), "Attempting to connect while already connected or connecting.");

    // A peer-to-peer stream has an address, so it is its kind and not a missing address that makes
    // the ordinary connect fail.
    auto p2p = XMPPStream::initP2PFrom(XMPPJID::jidWithString("me@host"));
    auto wrong = p2p->connectWithTimeout(1);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), 0);
    EXPECT_EQ(wrong.error().localizedDescription(),
              "P2P streams must use either connectTo:withAddress: or connectP2PWithSocket:.");
    auto noSocket = p2p->connectP2PWithSocket(nullptr);
    ASSERT_FALSE(noSocket.ok());
    EXPECT_EQ(noSocket.error().code(), 3);
    EXPECT_EQ(noSocket.error().localizedDescription(), "Parameter acceptedSocket is nil.");
    auto client = XMPPStream::init();
    // The address bytes are empty on purpose: the kind of the stream is checked first, so they do
    // not matter to the result.
    auto notP2P = client->connectTo(XMPPJID::jidWithString("a@b"), TcpBytes{}, 1);
    ASSERT_FALSE(notP2P.ok());
    EXPECT_EQ(notP2P.error().code(), 0);
    EXPECT_EQ(notP2P.error().localizedDescription(), "Non P2P streams must use the connect: method");
}

TEST_F(Scripted, RequiredStartTLSIsRequestedAndAnyAnswerButProceedCloses)
{
    // The automatic start is off, so it can only be the <required/> in the offer that makes the
    // stream ask for TLS.
    s.stream->setAutoStartTLS(false);
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send(serverOpening() + features("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"));
    EXPECT_EQ(peer.readElement("starttls"), "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    EXPECT_EQ(s.stream->state(), XMPPStreamStateStartTLSRequested);
    // The server turns the request down. The stream does not fall back to the clear connection it
    // has: it closes, and a login is never possible.
    peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidDisconnect"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateDisconnected);
    EXPECT_EQ(s.delegate->count("DidConnect"), 0u);
}

TEST_F(Scripted, OptionalStartTLSIsUsedByDefaultAndSkippedWhenTurnedOff)
{
    EXPECT_TRUE(s.stream->autoStartTLS());
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send(serverOpening() + features("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"));
    EXPECT_FALSE(peer.readElement("starttls").empty());

    // The stream of the fixture is now waiting for an answer to its TLS request, so the other
    // setting needs a fresh stream and server. They are set up by hand, as the helpers work on the
    // fixture's own pair.
    ScriptedPeer second;
    StreamUnderTest off;
    off.stream->setAutoStartTLS(false);
    off.stream->setMyJID(XMPPJID::jidWithString("user@localhost"));
    off.stream->setHostName("127.0.0.1");
    off.stream->setHostPort(static_cast<std::uint16_t>(second.port()));
    ASSERT_TRUE(off.stream->connectWithTimeout(5).ok());
    ASSERT_TRUE(second.accept());
    // The same optional offer, with a login mechanism beside it. The stream connects in clear and
    // still reports that TLS is to be had.
    second.send(serverOpening() + features("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" +
                                           mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(off.delegate->waitFor("DidConnect"));
    EXPECT_TRUE(off.stream->supportsStartTLS());
    EXPECT_FALSE(off.stream->isSecure());
}

TEST_F(Scripted, SecureConnectionRequestsStartTLSOnAConnectedStream)
{
    // Keeps the stream from taking the offer by itself, so that it gets to the connected state in
    // which the call is allowed.
    s.stream->setAutoStartTLS(false);
    ASSERT_NO_FATAL_FAILURE(
        connectWith("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" + mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.stream->secureConnection().ok());
    // The state has changed by the time the call returns, so no waiting is needed before it is
    // read.
    EXPECT_EQ(s.stream->state(), XMPPStreamStateStartTLSRequested);
    EXPECT_EQ(peer.readElement("starttls"), "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // The server has not answered, and the stream no longer counts as connected. A second request
    // is turned away instead of being written twice.
    auto busy = s.stream->secureConnection();
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().localizedDescription(), "Please wait until the stream is connected.");
}

TEST_F(Scripted, AStreamErrorIsReportedAndTheServersCloseDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // The error and the closing tag go out in one write. The error must still be reported by
    // itself before the end of the connection.
    peer.send(serverOpening() +
              "<stream:error><host-unknown xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>"
              "</stream:stream>");
    auto error = s.delegate->waitFor("DidReceiveError");
    ASSERT_TRUE(error);
    EXPECT_NE(error->xml.find("host-unknown"), std::string::npos);
    ASSERT_TRUE(s.delegate->waitFor("DidDisconnect"));
}

// A closing tag sent as a peer should: the stream writes nothing after it
// (a stanza sent then fails), reads on and delivers what the server still
// sends, and the server's own closing tag ends the connection.
TEST_F(Scripted, AfterItsClosingTagTheStreamReadsOnUntilTheServersOwn)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Handed over before the closing tag, so it must be on the wire ahead of it.
    s.stream->sendElement(parse("<message to='peer@localhost' id='before'><body>before</body></message>"));
    s.stream->sendClosingTag();
    s.stream->sendElement(parse("<message to='peer@localhost' id='after'><body>after</body></message>"));
    // The closing tag is out, so the call gives no receipt at all, rather than one that fails
    // later.
    EXPECT_FALSE(s.stream->sendElementAndGetReceipt(parse("<message to='peer@localhost' id='receipted'/>")));
    const std::string written = peer.readUntil("</stream:stream>");
    EXPECT_NE(written.find("id=\"before\""), std::string::npos) << written;
    EXPECT_EQ(written.find("after"), std::string::npos) << written;
    // Two failures: the stanza with the id "after" and the one a receipt was asked for.
    ASSERT_TRUE(s.delegate->waitFor("DidFailToSendMessage", 2));
    // Sending the closing tag ends only the client's half. The connection stays until the server
    // closes too, which leaves room for the late message below.
    EXPECT_FALSE(s.stream->isDisconnected());

    peer.send("<message from='peer@localhost/desk' to='user@localhost' id='late'><body>late</body></message>");
    auto late = s.delegate->waitFor("DidReceiveMessage");
    ASSERT_TRUE(late);
    EXPECT_NE(late->xml.find("late"), std::string::npos);
    peer.send("</stream:stream>");
    ASSERT_TRUE(s.delegate->waitFor("DidDisconnect"));
    // The earlier read stopped right behind the closing tag, so whatever is left until the end of
    // the connection would have been written after it.
    EXPECT_EQ(peer.readToEnd(), "") << "written after the closing tag";
    // Nothing but sendClosingTag was called, so the one event comes from there, and the server's
    // closing tag adds no second.
    EXPECT_EQ(s.delegate->count("WasToldToDisconnect"), 1u);
}

// ---- login ------------------------------------------------------------------------------

TEST_F(Scripted, DigestMD5IsPreferredAndLeadsThroughBindAndSession)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"PLAIN", "DIGEST-MD5"})));
    ASSERT_NO_FATAL_FAILURE(digestLogin());
    // The proof was right, and the client says so with an empty response. The login is not done
    // yet: the state stays authenticating until the server's success.
    EXPECT_EQ(peer.readElement("response"), "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>");
    EXPECT_EQ(s.stream->state(), XMPPStreamStateAuthenticating);
    peer.send(saslElement("success"));
    // The new features offer bind and session, which the client takes one after the other, each
    // request waiting for the answer to the one before.
    ASSERT_NO_FATAL_FAILURE(restartWith(std::string(kBindFeature) + kSessionFeature));
    fd::Ref<XMLElement> bind = readIQ();
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->attributeStringValueForName("type"), "set");
    fd::Ref<XMLElement> bindChild = bind->elementForNameXmlns("bind", "urn:ietf:params:xml:ns:xmpp-bind");
    ASSERT_TRUE(bindChild);
    EXPECT_EQ(bindChild->childCount(), 0u) << "no resource: the server picks one";
    EXPECT_EQ(s.stream->state(), XMPPStreamStateBinding);
    // The answer repeats the id of the request, and the address in it becomes the stream's own.
    // The resource "picked" shows that it is the server's choice that counts.
    peer.send("<iq type='result' id='" + *bind->attributeStringValueForName("id") +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/picked</jid></bind></iq>");
    fd::Ref<XMLElement> session = readIQ();
    ASSERT_TRUE(session && session->elementForNameXmlns("session", "urn:ietf:params:xml:ns:xmpp-session"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateStartingSession);
    // An empty result is enough to open the session; only now is the login reported.
    peer.send("<iq type='result' id='" + *session->attributeStringValueForName("id") + "'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidAuthenticate"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    EXPECT_TRUE(s.stream->isAuthenticated());
    EXPECT_TRUE(s.stream->authenticationDate());
    EXPECT_EQ(s.stream->myJID()->full(), "user@localhost/picked");
    // Once for the address set before connecting and once for the one the server gave at the bind.
    EXPECT_EQ(s.delegate->count("DidChangeMyJID"), 2u);
}

TEST_F(Scripted, ARspauthThatIsNotTheRightOneFailsTheLogin)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Has the shape of a proof but not the value computed from this exchange.
    ASSERT_NO_FATAL_FAILURE(digestLogin("0123456789abcdef0123456789abcdef"));
    auto failed = s.delegate->waitFor("DidNotAuthenticate");
    ASSERT_TRUE(failed);
    // The server reported no failure here; the client turned the login down. What the event
    // carries is therefore the challenge with the wrong proof.
    EXPECT_NE(failed->xml.find("challenge"), std::string::npos);
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    EXPECT_FALSE(s.stream->isAuthenticated());
}

TEST_F(Scripted, SuccessWithoutTheServersProofFails)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    ASSERT_FALSE(peer.readElement("auth").empty());
    // The smallest challenge these tests use, without a realm or an algorithm.
    peer.send(saslElement("challenge", base64("nonce=\"n\",qop=\"auth\"")));
    ASSERT_FALSE(peer.readElement("response").empty());
    // The server claims success without having shown that it knows the password. With DIGEST-MD5
    // the client asks for that proof and fails the login without it.
    peer.send(saslElement("success"));
    ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate"));
    EXPECT_FALSE(s.stream->isAuthenticated());
}

TEST_F(Scripted, TheProofMayComeWithTheSuccess)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    ASSERT_FALSE(peer.readElement("auth").empty());
    peer.send(saslElement("challenge", base64("nonce=\"n\",qop=\"auth\"")));
    auto pairs = responsePairs(peer.readElement("response"));
    // The proof is computed by the same class the stream uses, fed with the values from the
    // client's response. The empty weak reference shows that the computation needs no stream.
    XMPPDigestMD5Authentication expected(fd::Weak<XMPPStream>(), "secret");
    expected.setUsername(pairs["username"]);
    expected.setRealm(pairs["realm"]);
    expected.setNonce(pairs["nonce"]);
    expected.setCnonce(pairs["cnonce"]);
    expected.setDigestURI(pairs["digest-uri"]);
    EXPECT_EQ(pairs["realm"], "localhost") << "no realm in the challenge: the JID's domain";
    EXPECT_EQ(pairs["digest-uri"], "xmpp/localhost");
    // The proof travels inside the success and not in a challenge before it, so the client has no
    // further response to send.
    peer.send(saslElement("success", base64("rspauth=" + expected.rspauthValue())));
    ASSERT_NO_FATAL_FAILURE(restartWith(""));
    ASSERT_TRUE(waitUntil([&] { return s.stream->isConnected(); })) << "no bind offered: connected without a message";
    EXPECT_TRUE(s.stream->isAuthenticated());
    // With no bind to end the login, no event marks it either, which is why the wait above polls
    // the state.
    EXPECT_EQ(s.delegate->count("DidAuthenticate"), 0u);
}

TEST_F(Scripted, TheDigestRealmComesFromTheChallengeElseTheDomainElseTheHostName)
{
    // One login each: the address and challenge that go in, and the realm and digest URI expected
    // on the wire.
    struct Case {
        fd::Ref<XMPPJID> jid;
        const char* challenge;
        const char* realm;
        const char* digestURI;
    };
    const Case cases[] = {
        {XMPPJID::jidWithString("user@localhost"), "realm=\"example.org\",nonce=\"n\",qop=\"auth\"", "example.org",
         "xmpp/localhost"},
        {XMPPJID::jidWithString("user@localhost"), "nonce=\"n\",qop=\"auth\"", "localhost", "xmpp/localhost"},
        {XMPPJID::jidWithPrevalidatedUser("user", "", std::nullopt), "nonce=\"n\",qop=\"auth\"", "127.0.0.1",
         "xmpp/127.0.0.1"},
    };
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // The cases share one connection, so each waits for its own refusal by number: the first, the
    // second, the third.
    std::size_t attempt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.realm);
        // The address may be changed between logins on a connected stream, and the next login
        // takes the new one.
        s.stream->setMyJID(c.jid);
        ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
        ASSERT_FALSE(peer.readElement("auth").empty());
        peer.send(saslElement("challenge", base64(c.challenge)));
        auto pairs = responsePairs(peer.readElement("response"));
        EXPECT_EQ(pairs["realm"], c.realm);
        EXPECT_EQ(pairs["digest-uri"], c.digestURI);
        EXPECT_EQ(pairs["username"], "user");
        XMPPDigestMD5Authentication expected(fd::Weak<XMPPStream>(), "secret");
        // Built from the expected values rather than from those the client sent; only the cnonce,
        // which the client makes up, is taken from the wire. A response computed over another
        // realm than the one it names would not match.
        expected.setUsername(std::string("user"));
        expected.setRealm(std::string(c.realm));
        expected.setNonce(std::string("n"));
        expected.setCnonce(pairs["cnonce"]);
        expected.setDigestURI(std::string(c.digestURI));
        EXPECT_EQ(pairs["response"], expected.responseValue()) << "computed over the same realm";
        // The refusal brings the stream back to connected, so the next case can log in on it.
        peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate", ++attempt));
    }
}

TEST_F(Scripted, PlainIsNeverStartedOnAStreamThatIsNotSecure)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"PLAIN"})));
    // Three ways to a login in clear text are tried: letting the stream choose, handing it a
    // mechanism, and a token the server does not offer. None may get as far as the wire.
    auto chosen = s.stream->authenticateWithPassword("secret");
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().code(), 4);
    EXPECT_EQ(chosen.error().localizedDescription(), "No suitable authentication method found");
    // Handing over a mechanism goes round the choice, so it has to be turned down separately, with
    // the same code.
    auto direct = s.stream->authenticate(fd::make<XMPPPlainAuthentication>(fd::Weak<XMPPStream>(s.stream), "secret"));
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().code(), 4);
    auto token = s.stream->authenticateWithOAuth2AccessToken("token");
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().localizedDescription(), "The server does not support X-OAUTH2 authentication.");
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    // Ends the connection so that everything the client wrote can be read and searched for a
    // login.
    s.stream->disconnectAfterSending();
    std::string rest = peer.readToEnd();
    EXPECT_EQ(rest.find("<auth"), std::string::npos) << rest;
    EXPECT_NE(rest.find("</stream:stream>"), std::string::npos);
}

TEST_F(Scripted, RequiredTLSRefusesEveryLoginOnAStreamThatIsNotSecure)
{
    // Set before connecting. The server offers no TLS at all, so the stream still connects, and
    // the refusal falls to the logins.
    s.stream->setRequireTLS(true);
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5", "ANONYMOUS"})));
    // DIGEST-MD5 is used in clear by other tests here, so the refusal comes from the setting and
    // not from the mechanism. The third call brings its own mechanism and is held to the same
    // rule.
    expectLoginRefused({s.stream->authenticateWithPassword("secret"), s.stream->authenticateAnonymously(),
                        s.stream->authenticate(
                            fd::make<XMPPDigestMD5Authentication>(fd::Weak<XMPPStream>(s.stream), "secret"))},
                       4, "TLS is required but the stream is not secure");
}

TEST_F(Scripted, RequiredTLSAsksForStartTLSEvenWithAutoStartOff)
{
    // Left to this setting alone, an offer that is not required would be passed over, as an
    // earlier test shows. The requirement set next outweighs it.
    s.stream->setAutoStartTLS(false);
    s.stream->setRequireTLS(true);
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send(serverOpening() + features("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>" +
                                         mechanisms({"DIGEST-MD5"})));
    EXPECT_FALSE(peer.readElement("starttls").empty());
    EXPECT_TRUE(waitUntil([&] { return s.stream->state() == XMPPStreamStateStartTLSRequested; }));
}

TEST_F(Scripted, XOAuth2IsNeverStartedOnAStreamThatIsNotSecure)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"X-OAUTH2"})));
    // The query tells what the server offers, not what may be used: it answers true although the
    // login below is refused.
    EXPECT_TRUE(s.stream->supportsXOAuth2Authentication());
    expectLoginRefused({s.stream->authenticateWithOAuth2AccessToken("token")}, 4,
                       "No suitable authentication method found");
}

TEST_F(Scripted, PlainAndTokenElementsOnTheWireOnceSecure)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"PLAIN", "X-OAUTH2"})));
    // Marked secure by hand: the scripted server speaks no TLS.
    s.stream->setIsSecure(true);
    // The text behind the mechanism is a zero byte, the user, a zero byte and the password: 1 + 4
    // + 1 + 2 = 8 bytes. The length is passed along because the string would otherwise end at its
    // first zero byte.
    ASSERT_TRUE(s.stream->authenticateWithPassword("pw").ok());
    EXPECT_EQ(peer.readElement("auth"), "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"PLAIN\">" +
                                            base64(std::string("\0user\0pw", 8)) + "</auth>");
    // Turning the first login down brings the stream back to connected, so that a second mechanism
    // can be tried over the same connection.
    peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate"));
    ASSERT_TRUE(s.stream->authenticateWithOAuth2AccessToken("tok").ok());
    // The token takes the place of the password in the same layout, here 9 bytes, and the element
    // has an extra attribute with a namespace of its own.
    EXPECT_EQ(peer.readElement("auth"),
              "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-OAUTH2\" auth:service=\"oauth2\" "
              "xmlns:auth=\"urn:xmpp:tov:auth:oauth2\">" +
                  base64(std::string("\0user\0tok", 9)) + "</auth>");
    peer.send(saslElement("success"));
    ASSERT_NO_FATAL_FAILURE(restartWith(""));
    // No bind is offered after the restart, so the end of the login shows in the state and not in
    // an event.
    EXPECT_TRUE(waitUntil([&] { return s.stream->isAuthenticated() && s.stream->isConnected(); }));
}

TEST_F(Scripted, AFailedLoginReturnsToConnectedAndCallsInTheWrongStateFail)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    // The state changes before the call returns, so the second login and the TLS request below
    // meet a busy stream without any waiting.
    ASSERT_TRUE(s.stream->isAuthenticating());
    auto busy = s.stream->authenticateWithPassword("secret");
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().code(), 1);
    EXPECT_EQ(busy.error().localizedDescription(), "Please wait until the stream is connected.");
    auto secure = s.stream->secureConnection();
    ASSERT_FALSE(secure.ok());
    EXPECT_EQ(secure.error().localizedDescription(), "Please wait until the stream is connected.");
    ASSERT_FALSE(peer.readElement("auth").empty());
    peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>");
    ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    // The same call as before the refusal, with another answer: the state is right now, and the
    // missing offer becomes the reason. The state is looked at first.
    auto noTLS = s.stream->secureConnection();
    ASSERT_FALSE(noTLS.ok());
    EXPECT_EQ(noTLS.error().code(), 4);
    EXPECT_EQ(noTLS.error().localizedDescription(), "The server does not support startTLS.");
    // These mechanisms were not in the features, and each call says which one is missing instead
    // of giving a general error.
    auto anonymous = s.stream->authenticateAnonymously();
    ASSERT_FALSE(anonymous.ok());
    EXPECT_EQ(anonymous.error().localizedDescription(), "The server does not support anonymous authentication.");
    auto platform = s.stream->authenticateWithPlatformAccessToken("t");
    ASSERT_FALSE(platform.ok());
    EXPECT_EQ(platform.error().localizedDescription(), "The server does not support X-PLATFORM-TOKEN authentication.");
}

namespace {

// A mechanism that answers every server element with a number the stream
// does not know.
class UnknownAnswerMechanism : public XMPPSASLAuthentication {
public:
    // Keeps only a weak reference to the stream, so the mechanism does not hold alive the stream
    // that is using it.
    explicit UnknownAnswerMechanism(fd::Weak<XMPPStream> stream) : stream_(std::move(stream)) {}
    // This name is what the log line checked below has to carry.
    std::string className() const override { return "UnknownAnswerMechanism"; }
    std::optional<std::string> instanceMechanismName() const override { return "X-UNKNOWN"; }
    fd::ErrorOr<void> start() override
    {
        // Writes a bare auth element, which gives the scripted server something to answer. If the
        // stream is already gone nothing is written, and the start still counts as good.
        if (fd::Ref<XMPPStream> stream = stream_.lock())
            stream->sendAuthElement(XMLElement::elementWithNameXmlns("auth", "urn:ietf:params:xml:ns:xmpp-sasl"));
        return {};
    }
    int handleAuth(const fd::Ref<XMLElement>&) override
    {
        ++answers;
        return 7;
    }
    // Counts the elements handed over. It is atomic because the stream calls handleAuth from its
    // side while the test polls the number.
    std::atomic<int> answers{0};

private:
    fd::Weak<XMPPStream> stream_;
};

} // namespace

TEST_F(Scripted, AMechanismsUnknownAnswerIsLoggedAndTheLoginWaits)
{
    auto logger = fd::make<tov::testing::RecordingLogger>();
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"X-UNKNOWN"})));
    auto mechanism = fd::make<UnknownAnswerMechanism>(fd::Weak<XMPPStream>(s.stream));
    // The mechanism is given directly, so the stream has no need to know its name.
    ASSERT_TRUE(s.stream->authenticate(mechanism).ok());
    ASSERT_FALSE(peer.readElement("auth").empty());
    // Added only after the start of the login, so that the lines it collects come from the two
    // answers and not from the connecting.
    LogCore::addLogger(logger);
    peer.send("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>bm9uY2U9IjEi</challenge>");
    // Even a success from the server goes through the mechanism. As that gives the unknown answer
    // again, it does not log the stream in.
    peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    ASSERT_TRUE(waitUntil([&] { return mechanism->answers == 2; }));
    // The getter waits on the stream's queue, so both answers have been handled.
    EXPECT_TRUE(s.stream->isAuthenticating()) << "the stream keeps waiting on the mechanism";
    // Lines may still be on their way to the logger; they have to arrive before it is removed and
    // its texts are compared.
    LogCore::flushLog();
    LogCore::removeLogger(logger);
    // One line for each of the two elements, and nothing else.
    EXPECT_EQ(logger->texts(),
              std::vector<std::string>(
                  2, "Authentication class (UnknownAnswerMechanism) returned invalid response code (7)"));
    EXPECT_FALSE(s.stream->isAuthenticated());
    std::vector<std::string> names = s.delegate->names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "DidNotAuthenticate"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "DidAuthenticate"), 0);
}

TEST_F(Scripted, LoginsNeedAnAddress)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Clearing the address on a connected stream leaves the connection alone; it only takes away
    // what a login needs.
    s.stream->setMyJID(nullptr);
    auto chosen = s.stream->authenticateWithPassword("secret");
    auto direct =
        s.stream->authenticate(fd::make<XMPPDigestMD5Authentication>(fd::Weak<XMPPStream>(s.stream), "secret"));
    // The mechanism chosen by the stream and the one handed over are refused alike, and the helper
    // checks that neither wrote anything.
    expectLoginRefused({chosen, direct}, 2, "You must set myJID before calling authenticate:error:.");
}

TEST_F(Scripted, AnonymousLoginAndThePlatformTokenExchange)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"ANONYMOUS", "X-PLATFORM-TOKEN"})));
    // No app id has been set at this point either, yet the reason given is the open connection:
    // that is checked before the details of the login.
    auto clear = s.stream->authenticateWithPlatformAccessToken("token");
    ASSERT_FALSE(clear.ok()) << "the token would cross the wire in the clear";
    EXPECT_EQ(clear.error().code(), 4);
    EXPECT_EQ(clear.error().localizedDescription(), "No suitable authentication method found");
    // Marked secure by hand: the scripted server speaks no TLS.
    s.stream->setIsSecure(true);
    // Once the stream is secure the same call gets further and is stopped by the missing app id.
    // The state stays connected, so it can be repeated after the id is set.
    auto missing = s.stream->authenticateWithPlatformAccessToken("token");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), 1);
    EXPECT_EQ(missing.error().localizedDescription(), "Missing platform appId and/or accessToken.");
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);

    s.stream->setPlatformAppId("app-1");
    ASSERT_TRUE(s.stream->authenticateWithPlatformAccessToken("token").ok());
    EXPECT_NE(peer.readElement("auth").find("mechanism=\"X-PLATFORM-TOKEN\""), std::string::npos);
    // This mechanism writes its fields like the query part of a web address, joined by "&", and
    // the client has to take the quotes off the nonce.
    peer.send(saslElement("challenge", base64("version=1&method=auth.login&nonce=\"N1\"")));
    fd::Ref<XMLElement> response = parse(peer.readElement("response"));
    ASSERT_TRUE(response);
    std::string reply = unbase64(response->stringValue().value_or(""));
    // rfind with position 0 looks only at the start of the text. The call id that follows is not
    // fixed here, so the reply is checked up to it and then again at its end.
    EXPECT_EQ(reply.rfind("method=auth.login&nonce=N1&access_token=token&api_key=app-1&call_id=", 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with("&v=1.0"));
    peer.send(saslElement("success"));
    ASSERT_NO_FATAL_FAILURE(restartWith(""));
    ASSERT_TRUE(waitUntil([&] { return s.stream->isAuthenticated(); }));
}

// ---- binding ----------------------------------------------------------------------------

class Binding : public Scripted {
protected:
    // Logs in and offers bind (and session when asked); the first bind request.
    fd::Ref<XMLElement> loginToBind(const std::string& jid, bool session = false)
    {
        // Returns a value, so the fatal assertions cannot be used here, and a failed step does not
        // stop the ones after it. Callers check the returned request, which is null when something
        // went wrong on the way.
        connectWith(mechanisms({"DIGEST-MD5"}), jid);
        digestLogin();
        // Takes the client's empty response off the wire, so that the next read begins at the new
        // header.
        peer.readElement("response");
        peer.send(saslElement("success"));
        restartWith(std::string(kBindFeature) + (session ? kSessionFeature : ""));
        return readIQ();
    }
    // Refuses a bind in the way a server does when the resource is taken. The answer has to carry
    // the id of the very request it refuses, and each retry has a new one.
    void answerConflict(const fd::Ref<XMLElement>& request)
    {
        peer.send("<iq type='error' id='" + *request->attributeStringValueForName("id") +
                  "'><error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    }
};

TEST_F(Binding, AResourceIsAskedForAndSkippingTheSessionEndsAfterBinding)
{
    // The server offers the session all the same, and the test answers the bind alone. If the
    // stream asked for a session, the login would not end here.
    s.stream->setSkipStartSession(true);
    fd::Ref<XMLElement> bind = loginToBind("user@localhost/phone", true);
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->elementForName("bind")->elementForName("resource")->stringValue(), "phone");
    peer.send("<iq type='result' id='" + *bind->attributeStringValueForName("id") +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/phone</jid></bind></iq>");
    ASSERT_TRUE(s.delegate->waitFor("DidAuthenticate"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
}

// Tells apart the address set by the program and the one in effect: the notification follows the
// second, and so does the DidChangeMyJID event.
TEST_F(Binding, TheAddressChangeIsPostedWhenTheEffectiveAddressChanges)
{
    // Counted wherever the notification is delivered and read by the test, hence atomic.
    std::atomic<int> posted{0};
    fd::NotificationCenter& centre = fd::NotificationCenter::defaultCenter();
    // Only posts that name this stream as their object count.
    fd::ObserverToken token = centre.addObserver(kXMPPStreamDidChangeMyJIDNotification,
                                                 std::static_pointer_cast<fd::Object>(s.stream),
                                                 [&](const fd::Notification&) { ++posted; });
    s.stream->setMyJID(XMPPJID::jidWithString("user@localhost/phone"));
    s.stream->myJID(); // waits for the queue
    EXPECT_EQ(posted, 1);
    s.stream->setMyJID(XMPPJID::jidWithString("user@localhost/phone"));
    // Waits for the stream's queue again; without it the unchanged count could just mean that the
    // call has not been handled yet.
    s.stream->myJID();
    EXPECT_EQ(posted, 1) << "an equal address changes nothing";

    // Connecting sets the same address a third time, which again posts nothing.
    fd::Ref<XMLElement> bind = loginToBind("user@localhost/phone");
    ASSERT_TRUE(bind);
    EXPECT_EQ(posted, 1);
    peer.send("<iq type='result' id='" + *bind->attributeStringValueForName("id") +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/picked</jid></bind></iq>");
    ASSERT_TRUE(s.delegate->waitFor("DidAuthenticate"));
    EXPECT_EQ(posted, 2) << "the server's address replaces ours";
    // The new address is taken in but does not show: while the server's address is there, the
    // stream goes on reporting that one.
    s.stream->setMyJID(XMPPJID::jidWithString("user@localhost/other"));
    EXPECT_EQ(s.stream->myJID()->full(), "user@localhost/picked");
    EXPECT_EQ(posted, 2) << "the server's address still counts";
    // The observer refers to the counter on this test's stack, so it has to be gone before the
    // test ends.
    centre.removeObserver(token);
    EXPECT_EQ(s.delegate->count("DidChangeMyJID"), 2u);
}

TEST_F(Binding, RefusedBindsAreRetriedThreeTimesThenTheLoginFails)
{
    fd::Ref<XMLElement> request = loginToBind("user@localhost/phone");
    ASSERT_TRUE(request);
    // The set collects the ids to show that each retry is a new request: one first request and
    // three retries make four different ids.
    std::set<std::string> ids{*request->attributeStringValueForName("id")};
    for (int retry = 0; retry < 3; ++retry) {
        answerConflict(request);
        request = readIQ();
        ASSERT_TRUE(request) << "retry " << retry;
        // Although "phone" was asked for at first, the retries name no resource, which lets the
        // server pick a free one.
        EXPECT_EQ(request->elementForName("bind")->childCount(), 0u) << "a new empty request";
        ids.insert(*request->attributeStringValueForName("id"));
    }
    EXPECT_EQ(ids.size(), 4u);
    // The fourth refusal is the one that ends the login; the stream itself stays connected.
    answerConflict(request);
    auto failed = s.delegate->waitFor("DidNotAuthenticate");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->xml.find("conflict"), std::string::npos);
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    // Nothing should come, so the wait is kept short: it is spent in full each time the test
    // passes.
    EXPECT_EQ(peer.readElement("iq", std::chrono::milliseconds(200)), "") << "no fifth request";
}

TEST_F(Binding, ADelegateMayOfferAnotherResourceAfterAConflict)
{
    // Answers a conflict over "phone" with "phone-2"; without this handler the retry would name no
    // resource.
    s.delegate->alternativeResource = [](const std::string& taken) { return taken + "-2"; };
    fd::Ref<XMLElement> request = loginToBind("user@localhost/phone");
    ASSERT_TRUE(request);
    answerConflict(request);
    fd::Ref<XMLElement> retry = readIQ();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->elementForName("bind")->elementForName("resource")->stringValue(), "phone-2");
    EXPECT_TRUE(s.delegate->waitFor("AlternativeResource:phone"));
    // The server has not answered the second request yet, so the stream takes on the new address
    // as soon as it asks for it.
    EXPECT_EQ(s.stream->myJID()->full(), "user@localhost/phone-2");
}

TEST_F(Binding, AnAnswerFromAnotherSenderIsIgnoredAndABadJIDFailsTheLogin)
{
    fd::Ref<XMLElement> request = loginToBind("user@localhost");
    ASSERT_TRUE(request);
    std::string id = *request->attributeStringValueForName("id");
    // The right id but a foreign sender. If this one were accepted, the login would succeed with
    // the wrong address and the wait below would fail.
    peer.send("<iq type='result' from='evil@elsewhere' id='" + id +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/evil</jid></bind></iq>");
    // The sender is fine this time, but the address in it cannot be parsed, so the login fails
    // instead of going on without an address.
    peer.send("<iq type='result' id='" + id +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>@@/</jid></bind></iq>");
    auto failed = s.delegate->waitFor("DidNotAuthenticate");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->xml.find("@@/"), std::string::npos) << "the answer from elsewhere was not taken";
    // Neither of the two answers has changed the stream's own address.
    EXPECT_EQ(s.stream->myJID()->full(), "user@localhost");
}

TEST_F(Binding, ASessionRefusalFailsTheLogin)
{
    fd::Ref<XMLElement> bind = loginToBind("user@localhost", true);
    ASSERT_TRUE(bind);
    // The bind succeeds, so it is the session alone that decides the outcome.
    peer.send("<iq type='result' id='" + *bind->attributeStringValueForName("id") +
              "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>user@localhost/r</jid></bind></iq>");
    fd::Ref<XMLElement> session = readIQ();
    ASSERT_TRUE(session);
    // A bare error without any details is enough. The login fails as a whole, although the
    // resource was bound.
    peer.send("<iq type='error' id='" + *session->attributeStringValueForName("id") + "'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
}

// ---- registration and legacy logins ------------------------------------------------------

TEST_F(Scripted, InBandRegistrationReportsBothAnswers)
{
    // Made before an address is set and before connecting; the missing address is the reason that
    // is reported.
    auto early = s.stream->registerWithPassword("pw");
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().localizedDescription(), "You must set myJID before calling registerWithPassword:error:.");
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"}) +
                                        "<register xmlns='http://jabber.org/features/iq-register'/>"));
    EXPECT_TRUE(s.stream->supportsInBandRegistration());
    ASSERT_TRUE(s.stream->registerWithPassword("pw").ok());
    EXPECT_EQ(s.stream->state(), XMPPStreamStateRegistering);
    // The request has no id, and the scripted answers below have none either: in this state the
    // stream takes the next IQ as the answer.
    EXPECT_EQ(peer.readElement("iq"), "<iq type=\"set\"><query xmlns=\"jabber:iq:register\"><username>user</username>"
                                      "<password>pw</password></query></iq>");
    peer.send("<iq type='error'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidNotRegister"));
    // After the refusal the stream is connected again, so the same registration can be sent a
    // second time.
    ASSERT_TRUE(s.stream->registerWithPassword("pw").ok());
    ASSERT_FALSE(peer.readElement("iq").empty());
    peer.send("<iq type='result'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidRegister"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
}

TEST_F(Scripted, RegistrationNeedsTheFeatureAndTheConnectedState)
{
    // Neither the address nor the connection is there yet, and the empty list of elements is not
    // what is refused: the state comes first and the missing feature second.
    auto notYet = s.stream->registerWithElements({});
    ASSERT_FALSE(notYet.ok());
    EXPECT_EQ(notYet.error().localizedDescription(), "Please wait until the stream is connected.");
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    auto unsupported = s.stream->registerWithElements({});
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().code(), 4);
    EXPECT_EQ(unsupported.error().localizedDescription(), "The server does not support in band registration.");
}

TEST_F(Scripted, LegacyLoginsNeedTheSetting)
{
    // Set outright and not left to the default, so that the result does not depend on a test that
    // ran before.
    setSetting(kXMPPStreamLegacyAuthenticationKey, "false");
    ASSERT_NO_FATAL_FAILURE(connect());
    // A header without a version, as sent by servers older than XMPP 1.0. This is what would set
    // off the legacy query if the setting allowed it.
    peer.send(serverOpening("id1", ""));
    peer.send(features(""));
    ASSERT_TRUE(s.delegate->waitFor("DidConnect"));
    // Looks at the bytes that have arrived but not been read; the short wait after it covers a
    // query that comes late.
    EXPECT_EQ(peer.pending().find("jabber:iq:auth"), std::string::npos);
    EXPECT_EQ(peer.readElement("iq", std::chrono::milliseconds(200)), "") << "no legacy query without the setting";
}

TEST_F(Scripted, TheLegacyDigestLoginWhenAllowed)
{
    setSetting(kXMPPStreamLegacyAuthenticationKey, "true");
    ASSERT_NO_FATAL_FAILURE(connect());
    peer.send(serverOpening("id1", ""));
    // With the setting on, the old header alone makes the client ask which fields a legacy login
    // takes. No features have been sent.
    fd::Ref<XMLElement> query = readIQ();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->attributeStringValueForName("type"), "get");
    EXPECT_TRUE(query->elementForNameXmlns("query", "jabber:iq:auth"));
    // The fields listed in the answer are the ways to log in: both a password and a digest are
    // offered here.
    peer.send("<iq type='result' id='" + *query->attributeStringValueForName("id") +
              "'><query xmlns='jabber:iq:auth'><username/><password/><digest/><resource/></query></iq>");
    // A server before version 1.0 sends no features: the answer connects.
    ASSERT_TRUE(s.delegate->waitFor("DidConnect"));
    EXPECT_TRUE(s.stream->supportsDeprecatedDigestAuthentication());
    EXPECT_TRUE(s.stream->supportsDeprecatedPlainAuthentication());
    // Both ways are open, and the stream picks the digest, so the password field is missing from
    // the request below.
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    fd::Ref<XMLElement> login = readIQ();
    ASSERT_TRUE(login);
    EXPECT_FALSE(login->attributeStringValueForName("id")) << "the legacy login has no id";
    fd::Ref<XMLElement> fields = login->elementForNameXmlns("query", "jabber:iq:auth");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->elementForName("username")->stringValue(), "user");
    EXPECT_EQ(fields->elementForName("resource")->stringValue()->size(), 36u) << "a UUID when the JID has none";
    EXPECT_EQ(fields->elementForName("digest")->stringValue(), "885c5ef356b2a95cf5cf94adf6071a3e4014132c");
    EXPECT_FALSE(fields->elementForName("password"));
    // The request had no id, so the answer carries none.
    peer.send("<iq type='result'/>");
    ASSERT_TRUE(s.delegate->waitFor("DidAuthenticate"));
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    // The setting belongs to the whole process and would otherwise reach the tests after this one.
    setSetting(kXMPPStreamLegacyAuthenticationKey, "false");
}

TEST_F(Scripted, TheLegacyPlainLoginOnlyOnceSecure)
{
    setSetting(kXMPPStreamLegacyAuthenticationKey, "true");
    ASSERT_NO_FATAL_FAILURE(connect("user@localhost/desk"));
    peer.send(serverOpening("id2", ""));
    fd::Ref<XMLElement> query = readIQ();
    ASSERT_TRUE(query);
    // No digest among the fields this time, which leaves the plain password as the only legacy
    // login.
    peer.send("<iq type='result' id='" + *query->attributeStringValueForName("id") +
              "'><query xmlns='jabber:iq:auth'><username/><password/><resource/></query></iq>");
    ASSERT_TRUE(s.delegate->waitFor("DidConnect"));
    EXPECT_TRUE(s.stream->supportsDeprecatedPlainAuthentication());
    EXPECT_FALSE(s.stream->supportsDeprecatedDigestAuthentication());
    // The server would accept the password, but it would cross the wire readable, so the stream
    // refuses as it does for PLAIN.
    auto clear = s.stream->authenticateWithPassword("pw");
    ASSERT_FALSE(clear.ok());
    EXPECT_EQ(clear.error().localizedDescription(), "No suitable authentication method found");
    // Marked secure by hand: the scripted server speaks no TLS.
    s.stream->setIsSecure(true);
    ASSERT_TRUE(s.stream->authenticateWithPassword("pw").ok());
    // The resource now comes from the address ("desk"), where the test before, with a bare
    // address, got a generated one.
    EXPECT_EQ(peer.readElement("iq"), "<iq type=\"set\"><query xmlns=\"jabber:iq:auth\"><username>user</username>"
                                      "<resource>desk</resource><password>pw</password></query></iq>");
    // While a legacy login waits, the next element is taken as its answer whatever it is, and
    // anything but a result counts as a refusal.
    peer.send("<message><body>not an answer</body></message>");
    ASSERT_TRUE(s.delegate->waitFor("DidNotAuthenticate")) << "only a result logs in";
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    setSetting(kXMPPStreamLegacyAuthenticationKey, "false");
}

// ---- deadlines and failures ----------------------------------------------------------------

TEST_F(Scripted, AStalledLoginEndsAtTheDeadlineWithTheReadTimeOut)
{
    // Made before the stream connects, so the stream's deadlines run on it and the thirty seconds
    // pass without real waiting.
    dispatch::VirtualClock clock;
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    ASSERT_FALSE(peer.readElement("auth").empty());
    // Stops one second short of the deadline: 29 seconds leave the login waiting and 29 + 1 = 30
    // end it. Without the first step a deadline that is too short would go unnoticed.
    clock.advance(29);
    EXPECT_EQ(s.stream->state(), XMPPStreamStateAuthenticating);
    clock.advance(1);
    auto gone = s.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    // The deadline sits on the socket's read, so the stream passes on the socket's own time-out
    // error.
    EXPECT_EQ(codeIn(gone->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::ReadTimeout));
    EXPECT_EQ(gone->error->localizedDescription(), "Read operation timed out");
}

TEST_F(Scripted, ASilentServerEndsTheOpeningAfterTenSeconds)
{
    dispatch::VirtualClock clock;
    ASSERT_NO_FATAL_FAILURE(connect());
    // Half a second before the limit the stream still waits; the next half second makes the ten.
    clock.advance(9.5);
    EXPECT_EQ(s.stream->state(), XMPPStreamStateOpening);
    clock.advance(0.5);
    auto gone = s.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    EXPECT_EQ(codeIn(gone->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::ReadTimeout));
}

TEST_F(Scripted, MalformedBytesDisconnectWithTheParsersError)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // The closing tag does not match the open one, so the stream cannot be read any further. The
    // error is the parser's own and comes in libxml2's domain.
    peer.send("<message><body>a</wrong></message>");
    auto gone = s.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    EXPECT_EQ(codeIn(gone->error, kLibxmlErrorDomain), 76) << gone->error->description();
}

TEST_F(Scripted, AnElementOverTheCapDisconnectsWithTheParsersError)
{
    // The cap is read when the stream is made. It is therefore lowered just around the
    // construction of this one and set back at once, and the stream keeps the small value.
    setSetting(kXMPPParserMaxElementSizeKey, "4096");
    StreamUnderTest capped;
    setSetting(kXMPPParserMaxElementSizeKey, std::to_string(kXMPPParserDefaultMaxElementSize));
    // Connected by hand to the fixture's server, because the helpers would use the fixture's
    // stream, which was made under the usual cap.
    capped.stream->setMyJID(XMPPJID::jidWithString("user@localhost"));
    capped.stream->setHostName("127.0.0.1");
    capped.stream->setHostPort(static_cast<std::uint16_t>(peer.port()));
    ASSERT_TRUE(capped.stream->connectWithTimeout(5).ok());
    ASSERT_TRUE(peer.accept());
    peer.send(serverOpening() + features(mechanisms({"DIGEST-MD5"})));
    ASSERT_TRUE(capped.delegate->waitFor("DidConnect"));
    // The text alone, 5,000 bytes, is over the cap of 4,096. The features before it are smaller
    // and pass.
    peer.send("<message><body>" + std::string(5000, 'x') + "</body></message>");
    auto gone = capped.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    EXPECT_EQ(codeIn(gone->error, kLibxmlErrorDomain), static_cast<long>(XMPPParserError::ElementTooLarge));
}

// 60,000 attributes would keep libxml2's duplicate check busy for seconds:
// the tag is refused from its count, and the stream's getters, which wait on
// the stream's queue, keep answering while the parser works on its own.
TEST_F(Scripted, ATagOfSixtyThousandAttributesIsRefusedWhileTheGettersAnswer)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // The names run from a0 to a59999, all different, so the tag is refused for the number of its
    // attributes and not for a repeated one.
    std::string tag = "<message";
    for (int i = 0; i < 60000; ++i)
        tag += " a" + std::to_string(i) + "='v'";
    tag += "/>";
    std::atomic<bool> done{false};
    std::atomic<long long> slowestGetter{0};
    std::atomic<int> answers{0};
    // Calls the getters in a loop from another thread, as a program's main thread might, while the
    // test waits for the refusal.
    std::thread getters([&] {
        while (!done) {
            auto start = std::chrono::steady_clock::now();
            (void)s.stream->isConnected();
            (void)s.stream->numberOfBytesReceived();
            auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            // Only this thread writes the value, so reading it and storing the larger one needs no
            // further care; it is atomic because the test reads it at the end.
            slowestGetter = std::max<long long>(slowestGetter, took.count());
            ++answers;
        }
    });
    // The getters run before the tag arrives, so that they run while it is parsed.
    while (answers.load() == 0)
        std::this_thread::yield();
    auto sent = std::chrono::steady_clock::now();
    peer.send(tag);
    auto gone = s.delegate->waitFor("DidDisconnect");
    auto refusedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    done = true;
    // Joined before the assertion below. A failed one would leave the test at once, and destroying
    // a thread that still runs ends the whole program.
    getters.join();
    ASSERT_TRUE(gone);
    EXPECT_EQ(codeIn(gone->error, kLibxmlErrorDomain), static_cast<long>(XMPPParserError::TooManyAttributes));
    // The oversized tag is never handed on as a message, not even in part.
    EXPECT_EQ(s.delegate->count("DidReceiveMessage"), 0u);
    EXPECT_GT(answers.load(), 0);
    // Figures for the record; the outcome above does not depend on them.
    RecordProperty("refusedAfterMilliseconds", std::to_string(refusedAfter.count()));
    RecordProperty("slowestGetterMicroseconds", std::to_string(slowestGetter.load()));
    std::printf("refused after %lld ms; slowest getter %lld us over %d calls\n",
                static_cast<long long>(refusedAfter.count()), slowestGetter.load(), answers.load());
}

TEST_F(Scripted, OneByteChunksNegotiateAndDeliverAsWhole)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    std::string bytes = serverOpening() + features(mechanisms({"DIGEST-MD5"})) +
                        "<message from='a@localhost/r' type='chat'><body>你好 &amp; &lt;b&gt;</body></message>";
    // The cuts fall everywhere: inside tags, inside entities and between the bytes of one
    // character. Parser state has to last from one read to the next for the text to come out
    // whole.
    for (char c : bytes)
        peer.send(std::string_view(&c, 1));
    auto message = s.delegate->waitFor("DidReceiveMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(std::static_pointer_cast<XMPPMessage>(message->element)->body(), "你好 & <b>");
    // However many reads the features took, they connect the stream just once.
    EXPECT_EQ(s.delegate->count("DidConnect"), 1u);
}

// ---- keep-alive and disconnecting ----------------------------------------------------------

TEST_F(Scripted, KeepAliveSettings)
{
    struct Case {
        double set;
        double stored;
    };
    // Positive values below 20 are raised to 20, so 10 and 19.9 both give 20. Zero and negative
    // values are stored as they are.
    for (Case c : {Case{10, 20}, Case{19.9, 20}, Case{20, 20}, Case{0, 0}, Case{-5, -5}, Case{300, 300}}) {
        s.stream->setKeepAliveInterval(c.set);
        EXPECT_EQ(s.stream->keepAliveInterval(), c.stored) << c.set;
    }
    EXPECT_EQ(s.stream->keepAliveWhitespaceCharacter(), ' ');
    // Neither is an accepted keep-alive character: the call is ignored and the space stays. A
    // character that is no whitespace would be text in the middle of the stream.
    s.stream->setKeepAliveWhitespaceCharacter('x');
    s.stream->setKeepAliveWhitespaceCharacter('\r');
    EXPECT_EQ(s.stream->keepAliveWhitespaceCharacter(), ' ');
    // These three are accepted.
    for (char c : {'\t', '\n', ' '}) {
        s.stream->setKeepAliveWhitespaceCharacter(c);
        EXPECT_EQ(s.stream->keepAliveWhitespaceCharacter(), c);
    }
}

TEST_F(Scripted, KeepAliveSendsAfterAnIntervalOfSilenceAndOnlyWhenConnected)
{
    dispatch::VirtualClock clock;
    s.stream->setKeepAliveInterval(120);
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // A line break stands out, since the client's XML before it holds spaces but no line break.
    s.stream->setKeepAliveWhitespaceCharacter('\n');
    // Half the interval has passed, so nothing is due. The reads that expect nothing wait 100 real
    // milliseconds, as the virtual clock does not move the socket.
    clock.advance(60);
    EXPECT_EQ(peer.readUntil("\n", std::chrono::milliseconds(100)), "");
    // 60 + 60 reaches the 120 seconds, and one character goes out.
    clock.advance(60);
    EXPECT_EQ(peer.readUntil("\n"), "\n");
    // The count starts again from the character just sent, so another 30 seconds are not enough.
    clock.advance(30);
    EXPECT_EQ(peer.readUntil("\n", std::chrono::milliseconds(100)), "");
    // Authenticating: the timer runs but nothing is sent.
    ASSERT_TRUE(s.stream->authenticateWithPassword("secret").ok());
    ASSERT_FALSE(peer.readElement("auth").empty());
    // 25 seconds stay below the 30 after which a stalled login ends the connection.
    clock.advance(25);
    EXPECT_EQ(peer.readUntil("\n", std::chrono::milliseconds(100)), "");
}

TEST_F(Scripted, AWallClockSetBackSendsAtOnce)
{
    dispatch::VirtualClock clock;
    s.stream->setKeepAliveInterval(120);
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Static, so that the function given as the wall clock can read it without capturing anything.
    static double wall = 0;
    // The wall clock jumps back one hour, so the last activity now seems to lie in the future. A
    // plain difference would be negative, and the keep-alive would stay silent for an hour or
    // more.
    wall = fd::Date::now().secondsSince1970 - 3600;
    fd::setWallClock([] { return wall; });
    // 30 seconds are far less than the interval of 120, so what comes now is due to the clock set
    // back and not to the silence.
    clock.advance(30);
    EXPECT_EQ(peer.readUntil(" "), " ");
    // Gives the process its real wall clock back before the next test.
    fd::setWallClock(nullptr);
}

TEST_F(Scripted, DisconnectAfterSendingWritesTheClosingTagLast)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Sent right before the call that ends the stream, so it may still be waiting to be written
    // when the disconnect is asked for.
    s.stream->sendElement(XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost")));
    s.stream->disconnectAfterSending();
    std::string rest = peer.readToEnd();
    // The message has no body, and may be written with a closing tag or as an empty element; in
    // both forms the stream's closing tag must come straight after it.
    EXPECT_TRUE(rest.ends_with("</message></stream:stream>") || rest.ends_with("/></stream:stream>")) << "[" << rest << "]";
    auto gone = s.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    // The end was asked for, so the event carries no error.
    EXPECT_FALSE(gone->error);
    EXPECT_TRUE(s.delegate->waitFor("WasToldToDisconnect"));
}

TEST_F(Scripted, DisconnectWhileResolvingAndAConnectTimeOutWhileResolving)
{
    // A nameserver that never answers keeps the lookup going.
    int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, which makes the kernel choose a free one; getsockname reads it
    // back for the setting below. The socket is bound but never read from, so queries vanish
    // without an answer.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    setSetting(net::SrvQuery::kNameserversSetting, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    // No host name is set, so connecting begins with an SRV query for the domain, which goes to
    // the silent nameserver.
    s.stream->setMyJID(XMPPJID::jidWithString("user@example.test"));
    ASSERT_TRUE(s.stream->connectWithTimeout(-1).ok());
    EXPECT_EQ(s.stream->state(), XMPPStreamStateResolvingSRV);
    // Looking up the server is a state of its own and does not count as connecting yet.
    EXPECT_FALSE(s.stream->isConnecting());
    s.stream->disconnect();
    auto gone = s.delegate->waitFor("DidDisconnect");
    ASSERT_TRUE(gone);
    // Giving up while still resolving is reported like any other disconnect that was asked for:
    // with an event and without an error.
    EXPECT_FALSE(gone->error);
    EXPECT_TRUE(s.stream->isDisconnected());

    // Made only now: the first half needed no clock, and the time-out below is the one thing that
    // has to run on it.
    dispatch::VirtualClock clock;
    // A time-out of zero is due at once, and advancing the clock by nothing is enough to let it
    // fire.
    ASSERT_TRUE(s.stream->connectWithTimeout(0).ok());
    clock.advance(0);
    ASSERT_TRUE(s.delegate->waitFor("ConnectDidTimeout"));
    EXPECT_TRUE(waitUntil([&] { return s.stream->isDisconnected(); }));
    // The one event counted is from the disconnect above.
    EXPECT_EQ(s.delegate->count("DidDisconnect"), 1u) << "a time-out while resolving reports only itself";
    ::close(silent);
}

TEST_F(Scripted, WithoutSRVRecordsTheDomainIsTriedOnPort5222)
{
    // The record belongs to another domain, so the nameserver does answer, and the answer for
    // example.test holds no record.
    Dnsmasq dns({"_xmpp-client._tcp.other.test,localhost,1,10,10"});
    ASSERT_TRUE(dns.started());
    std::mutex mutex;
    std::vector<std::string> asked;
    // Replaces the host lookup with one that notes what was asked for and then fails, so the test
    // sees the fallback without making a connection.
    TcpSocket::HostLookup previous = TcpSocket::setHostLookupForTesting(
        [&](const std::string& host, std::uint16_t port, TcpSocket::HostLookupDone done) {
            {
                std::lock_guard lock(mutex);
                asked.push_back(host + ":" + std::to_string(port));
            }
            // Called after the lock is released, so that whatever the callback sets off does not
            // run with the mutex held.
            done(fd::Error(kTcpSocketNetDBErrorDomain, -2));
        });
    s.stream->setMyJID(XMPPJID::jidWithString("user@example.test"));
    // Counts only together with a host name. With the domain tried as fallback the port is 5222,
    // as the last check shows.
    s.stream->setHostPort(7777);
    ASSERT_TRUE(s.stream->connectWithTimeout(-1).ok());
    auto gone = s.delegate->waitFor("DidDisconnect");
    // Put back before the first assertion that could leave the test, because the lookup refers to
    // the mutex and the list on its stack.
    TcpSocket::setHostLookupForTesting(previous);
    ASSERT_TRUE(gone);
    EXPECT_EQ(codeIn(gone->error, kTcpSocketNetDBErrorDomain), -2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, std::vector<std::string>{"example.test:5222"});
}

TEST_F(Scripted, TheConnectTimerEndsWhenTheSocketConnects)
{
    dispatch::VirtualClock clock;
    s.stream->setMyJID(XMPPJID::jidWithString("user@localhost"));
    s.stream->setHostName("127.0.0.1");
    s.stream->setHostPort(static_cast<std::uint16_t>(peer.port()));
    // The time-out of two seconds covers the way to the socket's connection and not the
    // negotiation after it.
    ASSERT_TRUE(s.stream->connectWithTimeout(2).ok());
    ASSERT_TRUE(peer.accept());
    // Reported once the socket has connected, so the timer has to be gone when this wait returns.
    ASSERT_TRUE(s.delegate->waitFor("DidStartNegotiation"));
    // Five seconds are well past the time-out of two, but short of the ten after which a silent
    // server ends the opening.
    clock.advance(5);
    EXPECT_EQ(s.delegate->count("ConnectDidTimeout"), 0u);
    EXPECT_EQ(s.stream->state(), XMPPStreamStateOpening);
}

TEST_F(Scripted, ByteCountsStartAgainWithEachConnectionOnlyWhenAsked)
{
    const std::string answer = serverOpening() + features(mechanisms({"DIGEST-MD5"}));
    // Up to the connected state the client writes its opening and the server this one answer, so
    // the counts can be compared exactly.
    const std::uint64_t sent = std::string(kOpeningText).size();
    const std::uint64_t received = answer.size();
    // Whether to reset, and how many connections' worth of bytes the counters then hold.
    struct Case {
        bool reset;
        std::uint64_t connections; // counted so far
    };
    EXPECT_FALSE(s.stream->resetByteCountPerConnection());
    std::size_t connection = 0;
    // Without the reset the second connection adds to the first, so the counters hold twice the
    // bytes. With it, the third starts again from nothing and ends at the bytes of one.
    for (Case c : {Case{false, 1}, Case{false, 2}, Case{true, 1}}) {
        SCOPED_TRACE(connection);
        // Set before connecting, as that is where the counters are cleared.
        s.stream->setResetByteCountPerConnection(c.reset);
        EXPECT_EQ(s.stream->resetByteCountPerConnection(), c.reset);
        ASSERT_NO_FATAL_FAILURE(connect());
        peer.send(answer);
        // The waits go by the number of the connection, because the log of the one stream keeps
        // the events of those before.
        ASSERT_TRUE(s.delegate->waitFor("DidConnect", ++connection));
        EXPECT_EQ(s.stream->numberOfBytesSent(), c.connections * sent);
        EXPECT_EQ(s.stream->numberOfBytesReceived(), c.connections * received);
        s.stream->disconnect();
        ASSERT_TRUE(s.delegate->waitFor("DidDisconnect", connection));
        EXPECT_EQ(s.stream->numberOfBytesSent(), c.connections * sent) << "kept after the disconnect";
    }
}

// ---- modules ------------------------------------------------------------------------------

namespace {

// Makes the number of its delegates visible to the test, and serves as the class the automatic
// delegate is registered for.
class CountingModule : public XMPPModule {
public:
    std::uint32_t delegates()
    {
        std::uint32_t n = 0;
        // The list belongs to the module's queue, so it is read there. The call waits for the
        // block, which writes to a variable on this stack.
        onModuleQueue([&] { n = multicastDelegate().count(); }, dispatch::Wait::Yes);
        return n;
    }
};

// Has nothing of its own. It is a second class, to show that an automatic delegate joins just the
// modules of the class it was given for.
class OtherModule : public XMPPModule {};

} // namespace

TEST_F(Scripted, ModulesRegisterAndGetTheDelegatesOfTheirClass)
{
    auto counting = fd::make<CountingModule>();
    auto other = fd::make<OtherModule>();
    auto watcher = std::make_shared<XMPPModuleDelegate>();
    auto queue = dispatch::Queue::serial("module.delegate");
    // Registered before any module is active: the stream remembers the pair and adds it when a
    // module of that class comes.
    s.stream->autoAddDelegate<CountingModule>(watcher, queue);
    ASSERT_TRUE(counting->activate(s.stream));
    ASSERT_TRUE(other->activate(s.stream));
    ASSERT_TRUE(s.delegate->waitFor("DidRegisterModule", 2));
    EXPECT_EQ(counting->delegates(), 1u) << "the class's delegate joined at registration";
    std::vector<std::string> names;
    s.stream->enumerateModulesWithBlock(
        [&](const fd::Ref<XMPPModule>& module, std::size_t, bool*) { names.push_back(module->moduleName()); });
    // The modules come in the order they were activated, under the names of their classes.
    EXPECT_EQ(names, (std::vector<std::string>{"CountingModule", "OtherModule"}));
    std::size_t counted = 0;
    s.stream->enumerateModulesOfClass<CountingModule>([&](const fd::Ref<XMPPModule>&, std::size_t, bool*) { ++counted; });
    EXPECT_EQ(counted, 1u);
    // Takes the delegate away from modules that are already active, not just from those still to
    // come.
    s.stream->removeAutoDelegate<CountingModule>(watcher.get(), queue);
    EXPECT_EQ(counting->delegates(), 0u);
    counting->deactivate();
    ASSERT_TRUE(s.delegate->waitFor("WillUnregisterModule"));
    // The list still holds the names from the first round.
    names.clear();
    s.stream->enumerateModulesWithBlock(
        [&](const fd::Ref<XMPPModule>& module, std::size_t, bool* stop) {
            // The flag ends the enumeration after this module.
            names.push_back(module->moduleName());
            *stop = true;
        });
    EXPECT_EQ(names, std::vector<std::string>{"OtherModule"});
    // Detached from the stream before the test ends, as the other module was.
    other->deactivate();
}

// ---- stanza pipelines ---------------------------------------------------------------------

TEST_F(Scripted, MessagesAreWrittenAndReportedOnlyWhileConnected)
{
    auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost"));
    message->addBody("hi");
    // Not connected yet, so the message is neither written nor kept for later: it fails at once,
    // and the same object is sent again below.
    s.stream->sendElement(message);
    auto failed = s.delegate->waitFor("DidFailToSendMessage");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error->domain(), kXMPPStreamErrorDomain);
    EXPECT_EQ(failed->error->code(), 1);

    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    s.stream->sendElement(message);
    EXPECT_EQ(peer.readElement("message"), "<message type=\"chat\" to=\"b@localhost\"><body>hi</body></message>");
    ASSERT_TRUE(s.delegate->waitFor("DidSendMessage"));
    s.stream->sendElement(XMLElement::elementWithName("message"));
    ASSERT_TRUE(s.delegate->waitFor("DidSendMessage", 2)) << "a plain element named message is a message";
    // An element that is no message, presence or IQ is written too, but no event tells of it, so
    // the test looks at the wire.
    s.stream->sendElement(XMLElement::elementWithName("other"));
    EXPECT_EQ(peer.readElement("other"), "<other/>");
    auto presence = XMPPPresence::presence();
    s.stream->sendElement(presence);
    ASSERT_TRUE(s.delegate->waitFor("DidSendPresence"));
    // Compares the references: the stream remembers the very presence that was sent.
    EXPECT_EQ(s.stream->myPresence(), presence);
    s.stream->sendElement(XMPPPresence::presenceWithType("subscribe", XMPPJID::jidWithString("b@localhost")));
    ASSERT_TRUE(s.delegate->waitFor("DidSendPresence", 2));
    EXPECT_EQ(s.stream->myPresence(), presence) << "a presence with a \"to\" is not our own";
    s.stream->resendMyPresence();
    ASSERT_TRUE(s.delegate->waitFor("DidSendPresence", 3));
    // Reads up to the first bare presence. The next read has to pass the "subscribe" one and reach
    // the copy sent again.
    std::string written = peer.readUntil("<presence/>");
    EXPECT_NE(written.find("<presence/>"), std::string::npos);
    EXPECT_NE(peer.readUntil("<presence/>"), "") << "sent again";
}

// Text that XML cannot carry never reaches the wire, where the server would
// close the stream: its send fails, its receipt fails, and the stream goes on.
TEST_F(Scripted, TextXMLCannotCarryIsRefusedByTheWriter)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Each text holds a character or byte sequence XML does not allow. The invalid UTF-8 is
    // written as two literals, because a hex escape takes in every hex digit after it and "b" is
    // one.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"control character", std::string("a\x01b")},
        {"vertical tab", std::string("a\vb")},
        {"invalid UTF-8", std::string("a\xff\xfe" "b")},
        {"lone continuation byte", std::string("a\x80")},
        {"U+FFFE", std::string("a\xef\xbf\xbe")},
    };
    std::size_t failures = 0;
    for (const auto& [name, text] : bad) {
        SCOPED_TRACE(name);
        // Each text is tried as a body and as an attribute, since both are written out by the
        // stream and both must be refused.
        for (bool inAttribute : {false, true}) {
            auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost"));
            if (inAttribute)
                message->addAttributeWithNameStringValue("x", text);
            else
                message->addBody(text);
            // The stream is connected, so a receipt is given; that the element cannot be written
            // comes out only afterwards and makes it fail.
            auto receipt = s.stream->sendElementAndGetReceipt(message);
            ASSERT_TRUE(receipt);
            EXPECT_FALSE(receipt->wait(10));
            // Each refusal is waited for by its number, so the one of the round before is not
            // taken for this one.
            auto failed = s.delegate->waitFor("DidFailToSendMessage", ++failures);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->error->domain(), kXMPPStreamErrorDomain);
            EXPECT_EQ(failed->error->code(), 3);
        }
    }
    auto good = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost"));
    // Tab, line feed and carriage return are the control characters XML allows, and characters
    // outside the basic plane are fine too. None of them may be caught by the check.
    good->addBody("tab\tline\nreturn\r été 😀");
    auto receipt = s.stream->sendElementAndGetReceipt(good);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->wait(10));
    std::string written = peer.readElement("message");
    EXPECT_NE(written.find("été 😀"), std::string::npos) << written;
    EXPECT_EQ(s.stream->state(), XMPPStreamStateConnected);
    // The report reaches the delegate's queue on its own; the refused ones
    // were handed to it before.
    ASSERT_TRUE(s.delegate->waitFor("DidSendMessage"));
    EXPECT_EQ(s.delegate->count("DidSendMessage"), 1u) << "only the good message went out";
}

TEST_F(Scripted, FiltersChangeOrDropStanzasAndReceiptsFollowTheirElement)
{
    auto second = std::make_shared<RecordingStreamDelegate>();
    // The first filter: a null result drops the message, and any other is replaced with a new one
    // reading "changed".
    s.delegate->willSendMessage = [](const fd::Ref<XMPPMessage>& m) {
        auto changed = XMPPMessage::messageWithType("chat", m->to());
        changed->addBody("changed");
        return m->body() == "drop" ? nullptr : changed;
    };
    // The second filter passes everything on as it is and only records what it was shown.
    second->willSendMessage = [](const fd::Ref<XMPPMessage>& m) { return m; };
    second->willSendPresence = [](const fd::Ref<XMPPPresence>& p) { return p; };
    s.delegate->willSendPresence = [](const fd::Ref<XMPPPresence>&) { return XMPPPresence::presenceWithType("away"); };
    // Added after the fixture's own delegate, and the filters run in that order.
    s.stream->addDelegate(second, dispatch::Queue::serial("second.delegate"));
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));

    auto dropped = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost"));
    dropped->addBody("drop");
    fd::Ref<XMPPElementReceipt> lost = s.stream->sendElementAndGetReceipt(dropped);
    ASSERT_TRUE(lost);
    // The receipt of a dropped message fails instead of waiting for a write that will not happen.
    EXPECT_FALSE(lost->wait(5));
    auto kept = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost"));
    kept->addBody("original");
    fd::Ref<XMPPElementReceipt> written = s.stream->sendElementAndGetReceipt(kept);
    ASSERT_TRUE(written);
    // The filter sent another message in place of this one, and the receipt follows along: it
    // succeeds with the write of the replacement.
    EXPECT_TRUE(written->wait(5));
    EXPECT_EQ(peer.readElement("message"), "<message type=\"chat\" to=\"b@localhost\"><body>changed</body></message>");
    auto seen = second->waitFor("WillSendMessage");
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->xml.find("changed"), std::string::npos) << "the second filter sees the first one's message";
    EXPECT_EQ(second->count("WillSendMessage"), 1u) << "a dropped stanza meets no later filter";
    // Dropping is the filter's decision and not an error, so no failed send is reported.
    EXPECT_EQ(s.delegate->count("DidFailToSendMessage"), 0u);

    s.stream->sendElement(XMPPPresence::presence());
    EXPECT_EQ(peer.readElement("presence"), "<presence/>") << "presences go on as they entered";
    auto seenPresence = second->waitFor("WillSendPresence");
    ASSERT_TRUE(seenPresence);
    EXPECT_EQ(seenPresence->xml, "<presence type=\"away\"/>") << "the second filter sees the first one's presence";
}

TEST_F(Scripted, ReceiptsOfAClosedStreamFail)
{
    // The stream was never connected. The caller gets no receipt to wait on, and the delegate
    // hears of the failure.
    EXPECT_FALSE(s.stream->sendElementAndGetReceipt(XMPPMessage::message()));
    ASSERT_TRUE(s.delegate->waitFor("DidFailToSendMessage"));
}

TEST_F(Scripted, UnhandledRequestsGetTheNotImplementedAnswer)
{
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    peer.send("<iq type='get' id='q1' from='b@localhost/r'><query xmlns='jabber:iq:version'/></iq>");
    // The answer goes back to the sender with the same id and the request's own child in it, with
    // the error added behind.
    EXPECT_EQ(peer.readElement("iq"),
              "<iq type=\"error\" to=\"b@localhost/r\" id=\"q1\"><query xmlns=\"jabber:iq:version\"/>"
              "<error type=\"cancel\" code=\"501\"><feature-not-implemented "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>");
    // Once the answer is reported the stream has stopped asking the delegate
    // about the first request, so the delegate may change now.
    ASSERT_TRUE(s.delegate->waitFor("DidSendIQ"));
    s.delegate->didReceiveIQ = [](const fd::Ref<XMPPIQ>& iq) { return iq->elementID() == "q3"; };
    // Neither of these two may be answered: a result is not a request, even if no one takes it,
    // and the set is claimed by the handler.
    peer.send("<iq type='result' id='q2' from='b@localhost/r'/>");
    peer.send("<iq type='set' id='q3' from='b@localhost/r'><x xmlns='y'/></iq>");
    ASSERT_TRUE(s.delegate->waitFor("DidReceiveIQ", 2));
    EXPECT_EQ(peer.readElement("iq", std::chrono::milliseconds(300)), "") << "no answer to a result or a handled set";
}

TEST_F(Scripted, ReceiveFiltersAndInjectedElements)
{
    s.delegate->willReceiveMessage = [](const fd::Ref<XMPPMessage>& m) {
        return m->body() == "drop" ? nullptr : m;
    };
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // Both arrive in one write and keep their order, so once "keep" is reported, "drop" has
    // already been through the filter.
    peer.send("<message><body>drop</body></message><message><body>keep</body></message>");
    auto received = s.delegate->waitFor("DidReceiveMessage");
    ASSERT_TRUE(received);
    EXPECT_NE(received->xml.find("keep"), std::string::npos);
    // An injected element takes the way of a received one, so the delegate cannot tell that it did
    // not come from the server.
    s.stream->injectElement(parse("<presence from='c@localhost'/>"));
    ASSERT_TRUE(s.delegate->waitFor("DidReceivePresence"));
    // An element that is no stanza ends up with the error event, as it would if the server had
    // sent it.
    s.stream->injectElement(parse("<unknown/>"));
    ASSERT_TRUE(s.delegate->waitFor("DidReceiveError"));
    EXPECT_EQ(s.delegate->count("DidReceiveMessage"), 1u);
}

TEST_F(Scripted, AuthWritesOutsideTheLoginAreDroppedAndLoggedByName)
{
    auto logger = fd::make<tov::testing::RecordingLogger>();
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    LogCore::addLogger(logger);
    // Given a text that must not leave the stream: it may appear neither on the wire nor in the
    // log.
    auto auth = XMLElement::elementWithNameStringValue("auth", "c2VjcmV0LXBhc3N3b3Jk");
    // No login is running, so the element is dropped. The call has no result, and the log line is
    // the only trace.
    s.stream->sendAuthElement(auth);
    s.stream->disconnectAfterSending();
    std::string rest = peer.readToEnd();
    LogCore::flushLog();
    LogCore::removeLogger(logger);
    EXPECT_EQ(rest.find("c2VjcmV0"), std::string::npos);
    auto lines = logger->texts();
    // Checked before the first line is read.
    ASSERT_EQ(lines.size(), 1u);
    // The line names the element and leaves out its text.
    EXPECT_EQ(lines[0], "Unable to send element while not in STATE_XMPP_AUTH: auth");
}

TEST_F(Scripted, AReceiptWriteWithNoReceiptPendingOnlyLogs)
{
    auto logger = fd::make<tov::testing::RecordingLogger>();
    ASSERT_NO_FATAL_FAILURE(connectWith(mechanisms({"DIGEST-MD5"})));
    // The socket the stream is using, kept by the delegate when the connection was reported.
    fd::Ref<TcpSocket> socket = s.delegate->socket();
    ASSERT_TRUE(socket);
    // The stream's own handler for socket events, held weakly by the socket, so it has to be
    // locked before the report is played to it.
    fd::Ref<TcpSocketDelegate> callbacks = socket->delegate().lock();
    ASSERT_TRUE(callbacks);
    LogCore::addLogger(logger);
    // The stream writes with that tag only while a receipt waits, so the
    // socket's report is played here, on the socket's delegate queue.
    socket->delegateQueue()->sync([&] { callbacks->socketDidWriteDataWithTag(socket, 202); });
    LogCore::flushLog();
    LogCore::removeLogger(logger);
    EXPECT_EQ(logger->texts(),
              std::vector<std::string>{"XMPPStream: Found TAG_XMPP_WRITE_RECEIPT with no pending receipts!"});
    EXPECT_TRUE(s.stream->isConnected());
    // The report without a receipt must not upset the order in which later receipts are matched
    // with their writes.
    fd::Ref<XMPPElementReceipt> receipt =
        s.stream->sendElementAndGetReceipt(XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@localhost")));
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->wait(5)) << "a later receipt still follows its own write";
    EXPECT_FALSE(peer.readElement("message").empty());
    EXPECT_EQ(s.delegate->count("DidDisconnect"), 0u);
}

TEST_F(Scripted, ResponsesAreCheckedAgainstTheRequestsAddressee)
{
    s.stream->setMyJID(XMPPJID::jidWithString("me@host/res"));
    // A null text stands for a missing address, so that the table can show responses without a
    // sender and requests without an addressee.
    auto jid = [](const char* text) { return text ? XMPPJID::jidWithString(text) : nullptr; };
    struct Case {
        const char* from;
        const char* to;
        bool valid;
    };
    // With an addressee the sender must match it in full, resource included: "b@host" does not
    // answer for "b@host/r", nor does a missing sender. Without one the request went to the user's
    // own server, so no sender, the own address with or without a resource, another resource of
    // the account or the bare domain all pass, while another user does not.
    for (Case c : {Case{"b@host/r", "b@host/r", true}, Case{"b@host", "b@host/r", false}, Case{nullptr, "b@host", false},
                   Case{nullptr, nullptr, true}, Case{"me@host", nullptr, true}, Case{"me@host/res", nullptr, true},
                   Case{"host", nullptr, true}, Case{"me@host/other", nullptr, true}, Case{"x@host", nullptr, false}})
        EXPECT_EQ(s.stream->isValidResponseElementFrom(jid(c.from), jid(c.to)), c.valid)
            << (c.from ? c.from : "-") << " " << (c.to ? c.to : "-");
}

// ---- peer to peer ----------------------------------------------------------------------

namespace {

// Hands each accepted socket to the recipient stream.
class Acceptor : public TcpSocketDelegate {
public:
    // Holds the recipient for as long as it listens, so the stream is there when a connection
    // comes in.
    explicit Acceptor(fd::Ref<XMPPStream> recipient) : recipient_(std::move(recipient)) {}
    void socketDidAcceptNewSocket(const fd::Ref<TcpSocket>&, const fd::Ref<TcpSocket>& socket) override
    {
        // The result is stored before the signal is given, so whoever has waited on the semaphore
        // reads the final value.
        result = recipient_->connectP2PWithSocket(socket).ok();
        answered->signal();
    }
    // Stays false if no socket is ever accepted.
    std::atomic<bool> result{false};
    // The stream may report its connection before the call that made it
    // returns here: the answer is waited for, not read at once.
    fd::Ref<dispatch::Semaphore> answered = dispatch::Semaphore::make(0);

private:
    fd::Ref<XMPPStream> recipient_;
};

} // namespace

TEST(P2P, TwoStreamsOpenToEachOtherAndTalk)
{
    // Needs two equal streams and no scripted server, so it does without the fixture and builds
    // both sides itself.
    auto initiatorDelegate = std::make_shared<RecordingStreamDelegate>();
    auto recipientDelegate = std::make_shared<RecordingStreamDelegate>();
    auto initiator = XMPPStream::initP2PFrom(XMPPJID::jidWithString("a@host/1"));
    auto recipient = XMPPStream::initP2PFrom(XMPPJID::jidWithString("b@host/2"));
    initiator->addDelegate(initiatorDelegate, dispatch::Queue::serial("initiator.delegate"));
    recipient->addDelegate(recipientDelegate, dispatch::Queue::serial("recipient.delegate"));
    auto acceptor = std::make_shared<Acceptor>(recipient);
    auto listener = fd::make<TcpSocket>(acceptor, dispatch::Queue::serial("acceptor"));
    // Port 0 lets the kernel choose a free one; the address below takes it from the listener.
    ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0).ok());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->localPort());
    // connectTo expects the raw bytes of a socket address, so the structure is copied byte by
    // byte, with port and address already in network order.
    TcpBytes bytes(reinterpret_cast<std::uint8_t*>(&address), reinterpret_cast<std::uint8_t*>(&address) + sizeof address);
    ASSERT_TRUE(initiator->connectTo(XMPPJID::jidWithString("b@host/2"), bytes, 5).ok());
    ASSERT_TRUE(initiatorDelegate->waitFor("DidConnect"));
    ASSERT_TRUE(recipientDelegate->waitFor("DidConnect"));
    // Comes before the result is read, because DidConnect may be reported while the accepting call
    // is still under way.
    ASSERT_EQ(acceptor->answered->wait(10), dispatch::WaitResult::Done);
    EXPECT_TRUE(acceptor->result);
    EXPECT_TRUE(initiator->isP2PInitiator());
    EXPECT_TRUE(recipient->isP2PRecipient());
    // The recipient was told nothing about its peer: it takes the address from the initiator's
    // stream header.
    EXPECT_EQ(recipient->remoteJID()->full(), "a@host") << "from the initiator's bare address";
    // Without a server in between, the recipient plays its part and sends the features, to which
    // its delegate may add.
    EXPECT_TRUE(recipientDelegate->waitFor("WillSendP2PFeatures"));
    EXPECT_TRUE(initiatorDelegate->waitFor("DidReceiveP2PFeatures"));
    auto message = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("b@host/2"));
    message->addBody("peer");
    initiator->sendElement(message);
    auto received = recipientDelegate->waitFor("DidReceiveMessage");
    ASSERT_TRUE(received);
    EXPECT_NE(received->xml.find("peer"), std::string::npos);
    // Only one side hangs up; the other must notice by itself that the connection has ended.
    initiator->disconnect();
    EXPECT_TRUE(recipientDelegate->waitFor("DidDisconnect"));
    // The initiator's last callback: its earlier ones (the sent message) are
    // done before the test, and maybe the process, ends.
    EXPECT_TRUE(initiatorDelegate->waitFor("DidDisconnect"));
    // The listener is a socket of its own and stays open when the two streams have ended, so it is
    // closed separately.
    listener->disconnect();
}
