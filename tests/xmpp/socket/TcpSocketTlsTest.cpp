// TLS by queue marker: against openssl's own server (trust, names,
// versions, cipher suites, an abortive end) and against the socket's own
// listening side (STARTTLS in the middle of the queues, close_notify), plus
// what a plain peer sees on the wire.
#include "SocketTestSupport.h"

#include "network/TlsSession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

using namespace tov;
using tov::testing::OpenSslServer;
using tov::testing::PlainPeer;
using tov::testing::SocketUnderTest;
using Kind = tov::testing::SocketEvent::Kind;

namespace {

// Puts in the peer name that a client request needs: without it, startTLS ends in
// BadConfiguration, as the "no peer name" case shows. Further settings come in through extra.
fd::Value clientSettings(std::vector<std::pair<std::string_view, fd::Value>> extra = {})
{
    fd::DictionaryBuilder builder;
    builder.set(kCFStreamSSLPeerName, fd::Value("localhost"));
    for (auto& [key, value] : extra)
        builder.set(key, value);
    return builder.build();
}

// Looks in the TLS error domain. Settings that cannot be applied are reported in the socket's own
// domain instead, and their test reads that one.
long sslCode(const std::optional<fd::Error>& error)
{
    return tov::testing::codeIn(error, kTcpSocketSSLErrorDomain);
}

// Errors carry their codes as long, so the expected status is converted for the comparison.
constexpr long code(net::TlsStatus status)
{
    return static_cast<long>(status);
}

// Connects to the server and asks for TLS with the settings; the socket's
// first Secured or Disconnected event.
std::optional<tov::testing::SocketEvent> secureTo(SocketUnderTest& s, int port, const fd::Value& settings)
{
    if (!s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(port), 5).ok())
        return std::nullopt;
    // Called without waiting for Connected: the request takes its place in the queues and is acted
    // on once the connection is there.
    s.socket->startTLS(settings);
    // Either event ends the wait, so a refused handshake hands its error to the test instead of
    // running out the wait for Secured.
    return s.delegate->waitForEvent(
        [](const tov::testing::SocketEvent& e) { return e.kind == Kind::Secured || e.kind == Kind::Disconnected; });
}

net::TlsProtocol negotiated(SocketUnderTest& s)
{
    // Stays as it is when there is no session. No test expects SSL3, so a missing session shows up
    // as a mismatch.
    net::TlsProtocol version = net::TlsProtocol::SSL3;
    // The session is looked at inside the socket's own block. The block writes to a local that is
    // returned right afterwards, which relies on performBlock finishing before it returns.
    s.socket->performBlock([&] {
        if (auto* session = s.socket->sslContext())
            version = session->negotiatedProtocol();
    });
    return version;
}

// The socket's own listening side: each accepted connection reads lines;
// "STARTTLS\n" starts server-side TLS, "BYE\n" answers "bye\n" and closes
// after writing, any other line is echoed.
struct OwnServer {
    SocketUnderTest s;
    std::uint16_t port = 0;

    OwnServer()
    {
        // Queues the first read; after that each handled line queues the next, and a connection
        // without a queued read would never see another line. The handlers are set before
        // listening starts, so no connection arrives without them.
        s.delegate->onAccept = [](const fd::Ref<TcpSocket>& socket) {
            socket->readDataToData(TcpSocket::LFData(), -1, 1);
        };
        s.delegate->onRead = [](const fd::Ref<TcpSocket>& socket, const tov::testing::SocketEvent& event) {
            // Nothing is answered to this line. Control goes on to the read at the end, which is
            // queued behind the TLS request and so receives decrypted text.
            if (event.text == "STARTTLS\n")
                socket->startTLS(tov::testing::serverTlsSettings());
            // Returns without queuing another read, since the connection closes once "bye\n" is
            // out.
            if (event.text == "BYE\n") {
                socket->writeData(makeTcpBytes("bye\n"), -1, 3);
                socket->disconnectAfterWriting();
                return;
            }
            if (event.text != "STARTTLS\n")
                socket->writeData(makeTcpBytes("echo:" + event.text), -1, 2);
            socket->readDataToData(TcpSocket::LFData(), -1, 1);
        };
        // Port 0 lets the system pick a free one. If listening fails, port stays 0, which the
        // tests check before connecting.
        if (s.socket->acceptOnInterface("127.0.0.1", 0).ok())
            port = s.socket->localPort();
    }
};

} // namespace

TEST(TcpSocketTls, SecuresAgainstOpenSslServerWithATrustedCertificate)
{
    const auto& files = tov::testing::testCertificates();
    OpenSslServer server(files.localhostCertificate, files.localhostKey);
    ASSERT_TRUE(server.started()) << server.process().output();
    SocketUnderTest s;
    auto outcome = secureTo(s, server.port(), clientSettings());
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, Kind::Secured) << (outcome->error ? outcome->error->description() : "");
    EXPECT_TRUE(s.socket->isSecure());
    // No version bounds were given, so both sides settle on TLS 1.3.
    EXPECT_EQ(negotiated(s), net::TlsProtocol::TLS13);

    s.socket->writeData(makeTcpBytes("hello-from-the-client\n"), -1, 1);
    // The openssl server prints what it receives and sends what is written to its input, so the
    // process shows both directions of the connection.
    EXPECT_TRUE(server.process().waitForOutput("hello-from-the-client"));
    s.socket->readDataToData(TcpSocket::LFData(), -1, 2);
    server.process().write("hello-from-the-server\n");
    auto read = s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "hello-from-the-server\n");
}

TEST(TcpSocketTls, RefusalsAreTlsErrors)
{
    const auto& files = tov::testing::testCertificates();
    struct Case {
        const char* name;
        std::filesystem::path certificate;
        std::filesystem::path key;
        fd::Value settings;
        long expected;
    };
    // The first two rows each break one thing: the name, then the authority. The third repeats the
    // untrusted certificate with every relaxing key set and must fail in the same way. The last
    // uses a good certificate but an empty dictionary, so there is no name to check it against.
    const Case cases[] = {
        {"wrong name", files.otherNameCertificate, files.otherNameKey, clientSettings(),
         code(net::TlsStatus::HostNameMismatch)},
        {"untrusted authority", files.untrustedCertificate, files.untrustedKey, clientSettings(),
         code(net::TlsStatus::UnknownRootCert)},
        // The relaxed-check keys select nothing: the chain is still checked.
        {"relaxed keys", files.untrustedCertificate, files.untrustedKey,
         clientSettings({{kCFStreamSSLValidatesCertificateChain, fd::Value(false)},
                         {kCFStreamSSLAllowsAnyRoot, fd::Value(true)},
                         {kCFStreamSSLAllowsExpiredRoots, fd::Value(true)},
                         {kCFStreamSSLAllowsExpiredCertificates, fd::Value(true)}}),
         code(net::TlsStatus::UnknownRootCert)},
        {"no peer name", files.localhostCertificate, files.localhostKey,
         fd::Value::dictionary(std::vector<std::pair<fd::Value, fd::Value>>{}), code(net::TlsStatus::BadConfiguration)},
    };
    for (const Case& c : cases) {
        // The certificate belongs to the server process, so each row starts its own.
        OpenSslServer server(c.certificate, c.key);
        ASSERT_TRUE(server.started()) << c.name;
        SocketUnderTest s;
        auto outcome = secureTo(s, server.port(), c.settings);
        ASSERT_TRUE(outcome) << c.name;
        // The refusal has to end the connection; it must not leave a socket that goes on in clear.
        ASSERT_EQ(outcome->kind, Kind::Disconnected) << c.name;
        EXPECT_EQ(sslCode(outcome->error), c.expected) << c.name << ": " << outcome->error->description();
        EXPECT_EQ(outcome->error->userInfo()["NSLocalizedRecoverySuggestion"].text(),
                  "Error code definition can be found in the platform's SecureTransport.h");
        EXPECT_FALSE(s.socket->isSecure());
    }
}

TEST(TcpSocketTls, ATls11PeerFailsByOurMinimum)
{
    const auto& files = tov::testing::testCertificates();
    // Recent openssl releases do not offer TLS 1.1 at their default security level, so the level
    // is lowered to 0. Where that is not enough, the test is skipped.
    OpenSslServer server(files.localhostCertificate, files.localhostKey,
                         {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    if (!server.started())
        GTEST_SKIP() << "openssl cannot offer TLS 1.1 here: " << server.process().output();
    // Even settings that ask for TLS 1.1 get TLS 1.2 at least: the peer's
    // TLS 1.1 answer is refused by us (negotiation), not by the peer.
    SocketUnderTest s;
    // Both bounds lie below 1.2, the maximum as well, yet the range actually used still starts at
    // 1.2 and shares no version with this server.
    auto outcome = secureTo(s, server.port(),
                            clientSettings({{kTcpSocketSSLProtocolVersionMin, fd::Value("kTLSProtocol1")},
                                            {kTcpSocketSSLProtocolVersionMax, fd::Value("kTLSProtocol11")}}));
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, Kind::Disconnected);
    EXPECT_EQ(sslCode(outcome->error), code(net::TlsStatus::Negotiation)) << outcome->error->description();

    // The same server with default settings must fail too. Only the error domain is checked here,
    // not the exact status.
    SocketUnderTest plain;
    outcome = secureTo(plain, server.port(), clientSettings());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Disconnected);
    EXPECT_EQ(outcome->error->domain(), kTcpSocketSSLErrorDomain);
}

TEST(TcpSocketTls, KillingThePeerIsAnAbortiveClose)
{
    const auto& files = tov::testing::testCertificates();
    OpenSslServer server(files.localhostCertificate, files.localhostKey);
    ASSERT_TRUE(server.started());
    SocketUnderTest s;
    auto outcome = secureTo(s, server.port(), clientSettings());
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->kind, Kind::Secured);
    s.socket->readDataWithTimeout(-1, 1);
    // A killed process cannot send close_notify, so the TLS stream just stops. That is reported as
    // ClosedAbort, while an orderly end is reported as Closed in the socket's own domain.
    server.process().kill(SIGKILL);
    auto closed = s.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    EXPECT_EQ(sslCode(closed->error), code(net::TlsStatus::ClosedAbort));
}

TEST(TcpSocketTls, ProtocolBoundsAndSuites)
{
    const auto& files = tov::testing::testCertificates();
    OpenSslServer server(files.localhostCertificate, files.localhostKey);
    ASSERT_TRUE(server.started());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, fd::Value>> settings;
        net::TlsProtocol version;
        std::uint16_t cipher; // 0: any
    };
    // A minimum alone, or a name that is not known, leaves TLS 1.3 available. The TLSv1 level
    // results in TLS 1.2, but a level given beside an explicit bound has no effect: the SSLv3 row
    // still gets 1.3. Naming a single suite settles the version as well, 0xC02B giving 1.2 and
    // 0x1303 giving 1.3.
    const Case cases[] = {
        {"minimum only", {{kTcpSocketSSLProtocolVersionMin, fd::Value("kTLSProtocol1")}}, net::TlsProtocol::TLS13, 0},
        {"maximum 1.2", {{kTcpSocketSSLProtocolVersionMax, fd::Value("kTLSProtocol12")}}, net::TlsProtocol::TLS12, 0},
        {"unknown name", {{kTcpSocketSSLProtocolVersionMin, fd::Value("kTLSProtocol99")}}, net::TlsProtocol::TLS13, 0},
        {"level TLSv1", {{kCFStreamSSLLevel, fd::Value(kCFStreamSocketSecurityLevelTLSv1)}}, net::TlsProtocol::TLS12, 0},
        {"level beside a bound",
         {{kCFStreamSSLLevel, fd::Value(kCFStreamSocketSecurityLevelSSLv3)},
          {kTcpSocketSSLProtocolVersionMin, fd::Value("kTLSProtocol12")}},
         net::TlsProtocol::TLS13, 0},
        {"suite 1.2", {{kTcpSocketSSLCipherSuites, fd::Value::array({fd::Value(0xC02B)})}}, net::TlsProtocol::TLS12, 0xC02B},
        {"suite 1.3", {{kTcpSocketSSLCipherSuites, fd::Value::array({fd::Value(0x1303)})}}, net::TlsProtocol::TLS13, 0x1303},
    };
    for (const Case& c : cases) {
        SocketUnderTest s;
        auto outcome = secureTo(s, server.port(), clientSettings(c.settings));
        ASSERT_TRUE(outcome) << c.name;
        ASSERT_EQ(outcome->kind, Kind::Secured) << c.name << ": " << (outcome->error ? outcome->error->description() : "");
        EXPECT_EQ(negotiated(s), c.version) << c.name;
        // Rows with 0 leave the choice of suite open, so there is nothing to compare.
        if (c.cipher) {
            std::uint16_t cipher = 0;
            s.socket->performBlock([&] { cipher = s.socket->sslContext()->negotiatedCipher(); });
            EXPECT_EQ(cipher, c.cipher) << c.name;
        }
        // The openssl server handles one connection at a time, so this one ends before the next
        // row connects.
        s.socket->disconnect();
    }
}

TEST(TcpSocketTls, SettingsThatCannotBeAppliedCloseTheSocket)
{
    // Only a listening port is needed here. No STARTTLS line is ever sent to it, so the outcome
    // comes from the client's own settings.
    OwnServer server;
    ASSERT_NE(server.port, 0);
    struct Case {
        const char* name;
        fd::Value settings;
        const char* description;
    };
    // One row for each step of the setup: an empty peer name, a text where a certificate belongs,
    // and a suite number that cannot be enabled. The description names the step that failed.
    const Case cases[] = {
        {"peer name", fd::Value::dictionary({{kCFStreamSSLPeerName, fd::Value("")}}), "Error in SSLSetPeerDomainName"},
        {"certificates",
         fd::Value::dictionary({{kCFStreamSSLIsServer, fd::Value(true)},
                                {kCFStreamSSLCertificates, fd::Value::array({fd::Value("not a certificate")})}}),
         "Error in SSLSetCertificate"},
        {"suites", clientSettings({{kTcpSocketSSLCipherSuites, fd::Value::array({fd::Value(0xFFFF)})}}),
         "Error in SSLSetEnabledCiphers"},
    };
    for (const Case& c : cases) {
        SocketUnderTest s;
        auto outcome = secureTo(s, server.port, c.settings);
        ASSERT_TRUE(outcome) << c.name;
        ASSERT_EQ(outcome->kind, Kind::Disconnected) << c.name;
        // These failures come before any handshake, so they carry the socket's domain with the
        // code Other and not a TLS status.
        EXPECT_EQ(tov::testing::codeIn(outcome->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::Other));
        EXPECT_EQ(outcome->error->localizedDescription(), c.description);
    }
}

TEST(TcpSocketTls, StartTlsInTheMiddleOfTheQueuesWithTheOwnServerSide)
{
    tov::testing::testCertificates();
    OwnServer server;
    ASSERT_NE(server.port, 0);
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", server.port, 5).ok());
    // Everything up to the first wait is queued in one go. The queue order alone decides what
    // travels in clear: "plain" and its echo, then the STARTTLS line.
    s.socket->writeData(makeTcpBytes("plain\n"), -1, 1);
    s.socket->readDataToData(TcpSocket::LFData(), -1, 1);
    s.socket->writeData(makeTcpBytes("STARTTLS\n"), -1, 1);
    // The request stands in both queues, behind the STARTTLS write and behind the read of the
    // plain echo. Both must finish before the handshake begins, or the echo would be taken for TLS
    // data.
    s.socket->startTLS(clientSettings());
    s.socket->startTLS(clientSettings()); // a second request is ignored
    s.socket->writeData(makeTcpBytes("secret\n"), -1, 2);
    s.socket->readDataToData(TcpSocket::LFData(), -1, 2);
    // The second Read event; the first was the echo of "plain".
    auto secret = s.delegate->waitFor(Kind::Read, 2);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->text, "echo:secret\n");
    EXPECT_EQ(s.delegate->readText(), "echo:plain\necho:secret\n");
    EXPECT_EQ(s.delegate->count(Kind::Secured), 1u);
    EXPECT_TRUE(s.socket->isSecure());
    // The flag is still set once the connection is secure, and not just while the request is
    // waiting.
    EXPECT_TRUE(s.socket->flags() & TcpSocket::TLSQueued);
    // The server side decrypted what was sent after the request.
    auto serverRead = server.s.delegate->waitForEvent(
        [](const tov::testing::SocketEvent& e) { return e.kind == Kind::Read && e.text == "secret\n"; });
    ASSERT_TRUE(serverRead);
    EXPECT_TRUE(serverRead->socket->isSecure());

    // A large write over TLS completes once, whole.
    std::string big(100000, '.');
    // Puts a different letter at the start of each block of 1000 bytes: 'a' at 0, 'b' at 1000, and
    // 'a' again at 26000. A lost or swapped piece would then show in the comparison.
    for (std::size_t i = 0; i < big.size(); i += 1000)
        big[i] = static_cast<char>('a' + (i / 1000) % 26);
    // The only line feed is the last byte, so the server reads all 100000 bytes as one line and
    // echoes them as one.
    big.back() = '\n';
    s.socket->writeData(makeTcpBytes(big), -1, 7);
    s.socket->readDataToData(TcpSocket::LFData(), -1, 7);
    auto echoed = s.delegate->waitFor(Kind::Read, 3);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->text, "echo:" + big);
    std::size_t completions = 0;
    for (const auto& e : s.delegate->events())
        completions += e.kind == Kind::Wrote && e.tag == 7;
    EXPECT_EQ(completions, 1u);

    // The server's orderly close (close_notify) reaches us as a closed connection.
    s.socket->writeData(makeTcpBytes("BYE\n"), -1, 8);
    s.socket->readDataToData(TcpSocket::LFData(), -1, 8);
    // Receives no data: it is the read still waiting when the server closes after "bye\n".
    s.socket->readDataWithTimeout(-1, 9);
    auto closed = s.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    EXPECT_EQ(tov::testing::codeIn(closed->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::Closed));
    // The last event is Disconnected, so the one before it must be the read of "bye\n", with
    // nothing delivered in between.
    EXPECT_EQ(s.delegate->events()[s.delegate->events().size() - 2].text, "bye\n");
}

TEST(TcpSocketTls, NothingQueuedAfterTheRequestGoesOutInClear)
{
    tov::testing::testCertificates();
    // A peer without TLS shows the bytes exactly as they are on the wire.
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port())).ok());
    ASSERT_TRUE(peer.accept());
    s.socket->readDataToData(TcpSocket::LFData(), -1, 1); // pending before the request
    s.socket->startTLS(clientSettings());
    s.socket->writeData(makeTcpBytes("secret\n"), -1, 2);
    // The marker reached the head of the write queue but waits for the read.
    ASSERT_TRUE(tov::testing::waitUntil([&] { return (s.socket->flags() & TcpSocket::StartingWriteTLS) != 0; }));
    // The read with tag 1 is still ahead of the request in the read queue, so only the write half
    // is ready. The handshake needs both.
    EXPECT_FALSE(s.socket->flags() & TcpSocket::StartingReadTLS);
    char byte = 0;
    // With MSG_DONTWAIT, -1 means that no data is there yet; 0 would mean that the connection had
    // ended.
    EXPECT_EQ(::recv(peer.connection(), &byte, 1, MSG_DONTWAIT), -1); // nothing sent yet
    // Completes the pending read, so the request reaches the head of the read queue too.
    peer.send("go\n");
    ASSERT_TRUE(s.delegate->waitFor(Kind::Read));
    // Now the handshake starts: a TLS record, never the plain text.
    std::string first = peer.receive(5);
    // Five bytes are the length of a TLS record header, and its first byte gives the type of the
    // record.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x16); // handshake record
    // The peer ends the connection in the middle of the handshake.
    peer.closeConnection();
    auto closed = s.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    // The end came without close_notify, so it counts as an abort, just as when the server process
    // is killed.
    EXPECT_EQ(sslCode(closed->error), code(net::TlsStatus::ClosedAbort));
    // The handshake never finished, so the write queued behind it was neither sent nor reported as
    // done.
    EXPECT_EQ(s.delegate->count(Kind::Wrote), 0u);
}
