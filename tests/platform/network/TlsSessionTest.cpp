// TLS sessions talking to each other through in-memory byte queues: the
// handshake, data both ways, would-block and the pushed write, close_notify,
// and what verification refuses.
#include "LoopbackServer.h"

#include "network/TlsSession.h"
#include "network/TrustStore.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

using namespace tov;
using net::TlsProtocol;
using net::TlsSession;
using net::TlsStatus;

namespace {

// Built once, on the first call, and shared by every test that follows. The authority goes into
// the trust store through a static call rather than into one session, so it counts for sessions
// made afterwards, and a test that needs an untrusted authority has to make another.
const tov::testing::TestCertificates& certificates()
{
    static const tov::testing::TestCertificates made = [] {
        auto certs = tov::testing::makeTestCertificates();
        // Static, so that the folder outlives this initializer.
        static tov::testing::TempDir folder;
        auto path = folder.path() / "authority.pem";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the trust store reads it.
        std::ofstream(path) << certs.authorityPem;
        EXPECT_TRUE(net::TrustStore::addCertificates(path).ok());
        return certs;
    }();
    return made;
}

// One direction of the connection; `capacity` bytes at most in flight.
struct Pipe {
    std::deque<std::uint8_t> bytes;
    std::size_t capacity = 1 << 20;
    // Looked at only when no bytes are left, so whatever is still in the pipe is delivered before
    // the end shows.
    bool closed = false;
};

// Wires a session's read to `in` and its write to `out`.
void wire(TlsSession& session, Pipe& in, Pipe& out)
{
    // Both callbacks keep references to the pipes, so the pipes must stay at the same address for
    // as long as the session does any reading or writing.
    session.setIo(
        [&in](std::uint8_t* into, std::size_t length) -> net::TlsIoResult {
            if (in.bytes.empty())
                return {in.closed ? TlsStatus::ClosedAbort : TlsStatus::WouldBlock, 0};
            std::size_t n = std::min(length, in.bytes.size());
            std::copy_n(in.bytes.begin(), n, into);
            in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<long>(n));
            // A short transfer reports WouldBlock together with the bytes it did move: asked for 5
            // with 3 waiting, it hands over 3 and says so. The write side below keeps the same
            // rule.
            return {n == length ? TlsStatus::Success : TlsStatus::WouldBlock, n};
        },
        [&out](const std::uint8_t* from, std::size_t length) -> net::TlsIoResult {
            // The comparison guards the unsigned subtraction, which would wrap to a huge room if a
            // test set the capacity below what is already queued.
            std::size_t room = out.capacity > out.bytes.size() ? out.capacity - out.bytes.size() : 0;
            std::size_t n = std::min(room, length);
            out.bytes.insert(out.bytes.end(), from, from + n);
            return {n == length ? TlsStatus::Success : TlsStatus::WouldBlock, n};
        });
}

// Members are initialised in the order of their declaration, so `trusted` has to stay above the
// two sessions. The callbacks refer to the pipes inside this object, so it must not be moved.
struct Pair {
    // The authority is trusted before the sessions are made.
    const bool trusted = !certificates().authorityPem.empty();
    std::unique_ptr<TlsSession> client = TlsSession::make(TlsSession::Side::Client);
    std::unique_ptr<TlsSession> server = TlsSession::make(TlsSession::Side::Server);
    Pipe toServer;
    Pipe toClient;

    Pair()
    {
        wire(*client, toClient, toServer);
        wire(*server, toServer, toClient);
    }
    // Kept out of the constructor so that a test can leave the server without a certificate or
    // give it a foreign one.
    void serveCertificate()
    {
        std::vector<std::string> pems{certificates().serverCertificatePem, certificates().serverKeyPem};
        ASSERT_TRUE(server->setCertificates(pems));
    }
    // Drives both handshakes until neither makes progress; the client's result.
    std::pair<TlsStatus, TlsStatus> handshake()
    {
        TlsStatus c = TlsStatus::WouldBlock;
        TlsStatus s = TlsStatus::WouldBlock;
        // The client goes first because it sends the opening message. A side that is done is
        // called again while the other catches up, so handshake() has to go on answering Success.
        // The bound ends the loop if both sides only ever wait.
        for (int round = 0; round < 20; ++round) {
            c = client->handshake();
            s = server->handshake();
            if (c != TlsStatus::WouldBlock && s != TlsStatus::WouldBlock)
                break;
            // One side has failed for good; more rounds could leave the other waiting for bytes
            // that will not come.
            if ((c != TlsStatus::WouldBlock && c != TlsStatus::Success) ||
                (s != TlsStatus::WouldBlock && s != TlsStatus::Success))
                break;
        }
        return {c, s};
    }
};

std::string readAll(TlsSession& session, TlsStatus* last = nullptr)
{
    std::string text;
    std::uint8_t buffer[4096];
    for (;;) {
        std::size_t processed = 0;
        TlsStatus status = session.read(buffer, sizeof buffer, processed);
        // The bytes are kept before the status is judged, so data that comes along with a status
        // other than Success is not lost.
        text.append(reinterpret_cast<char*>(buffer), processed);
        if (status != TlsStatus::Success) {
            if (last)
                *last = status;
            return text;
        }
    }
}

} // namespace

TEST(TlsSession, HandshakeAndDataBothWays)
{
    Pair pair;
    pair.serveCertificate();
    ASSERT_TRUE(pair.client->setPeerName("localhost"));
    auto [c, s] = pair.handshake();
    ASSERT_EQ(c, TlsStatus::Success) << pair.client->lastFailure();
    ASSERT_EQ(s, TlsStatus::Success) << pair.server->lastFailure();
    // No version limits were set, so both sides settle on the newest.
    EXPECT_EQ(pair.client->negotiatedProtocol(), TlsProtocol::TLS13);

    std::string hello = "hello over tls";
    std::size_t processed = 0;
    ASSERT_EQ(pair.client->write(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size(), processed),
              TlsStatus::Success);
    EXPECT_EQ(processed, hello.size());
    TlsStatus last = TlsStatus::Success;
    EXPECT_EQ(readAll(*pair.server, &last), hello);
    // The connection is still open, so running dry is a would-block and not an end.
    EXPECT_EQ(last, TlsStatus::WouldBlock);

    // More than one TLS record can carry: at 16384 bytes each it takes at least four, and
    // readAll() needs at least 13 reads of 4096. The default pipe has room for all of it, so a
    // single write goes through.
    std::string answer(50000, 'x');
    ASSERT_EQ(pair.server->write(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), processed),
              TlsStatus::Success);
    EXPECT_EQ(readAll(*pair.client), answer);
}

TEST(TlsSession, ANumericPeerNameIsCheckedAgainstTheAddress)
{
    Pair pair;
    pair.serveCertificate();
    ASSERT_TRUE(pair.client->setPeerName("127.0.0.1"));
    EXPECT_EQ(pair.handshake().first, TlsStatus::Success) << pair.client->lastFailure();

    Pair other;
    other.serveCertificate();
    // Also a loopback address, but not the one the certificate was accepted for above.
    ASSERT_TRUE(other.client->setPeerName("127.0.0.2"));
    EXPECT_EQ(other.handshake().first, TlsStatus::HostNameMismatch);
}

TEST(TlsSession, VerificationRefusals)
{
    Pair wrongName;
    wrongName.serveCertificate();
    ASSERT_TRUE(wrongName.client->setPeerName("example.org"));
    EXPECT_EQ(wrongName.handshake().first, TlsStatus::HostNameMismatch);

    // A self-made authority nobody trusts.
    auto foreign = tov::testing::makeTestCertificates();
    Pair untrusted;
    std::vector<std::string> pems{foreign.serverCertificatePem, foreign.serverKeyPem};
    ASSERT_TRUE(untrusted.server->setCertificates(pems));
    ASSERT_TRUE(untrusted.client->setPeerName("localhost"));
    EXPECT_EQ(untrusted.handshake().first, TlsStatus::UnknownRootCert);

    Pair noName;
    noName.serveCertificate();
    // Fails on the client alone, with no server taking part: without a peer name there is nothing
    // to check the certificate against.
    EXPECT_EQ(noName.client->handshake(), TlsStatus::BadConfiguration);
    EXPECT_FALSE(noName.client->setPeerName(""));

    Pair noCertificate;
    ASSERT_TRUE(noCertificate.client->setPeerName("localhost"));
    EXPECT_EQ(noCertificate.server->handshake(), TlsStatus::BadConfiguration);
}

TEST(TlsSession, VersionsBelowTls12AreRaised)
{
    Pair pair;
    pair.serveCertificate();
    ASSERT_TRUE(pair.client->setPeerName("localhost"));
    ASSERT_TRUE(pair.client->setProtocolVersionMin(TlsProtocol::SSL3));
    // Both limits lie below TLS 1.2. The maximum is lifted to 1.2 and no further, so the handshake
    // succeeds there instead of reaching 1.3.
    ASSERT_TRUE(pair.client->setProtocolVersionMax(TlsProtocol::TLS11));
    ASSERT_EQ(pair.handshake().first, TlsStatus::Success) << pair.client->lastFailure();
    EXPECT_EQ(pair.client->negotiatedProtocol(), TlsProtocol::TLS12);
}

TEST(TlsSession, CipherSuitesByNumber)
{
    struct Case {
        std::vector<std::uint16_t> suites;
        std::uint16_t expected;
        TlsProtocol version;
    };
    // The suites also decide the version: a list with only TLS 1.3 suites gives 1.3, and one with
    // only older suites gives 1.2. In the last case 1.3 wins although its suite stands second.
    const Case cases[] = {
        {{0x1302}, 0x1302, TlsProtocol::TLS13},                // TLS_AES_256_GCM_SHA384
        {{0xFFFF, 0xC02B}, 0xC02B, TlsProtocol::TLS12},        // unknown number skipped; ECDHE-ECDSA-AES128-GCM-SHA256
        {{0xC02C, 0x1301}, 0x1301, TlsProtocol::TLS13},        // both versions offered: TLS 1.3 wins
    };
    for (const Case& c : cases) {
        Pair pair;
        pair.serveCertificate();
        ASSERT_TRUE(pair.client->setPeerName("localhost"));
        ASSERT_TRUE(pair.client->setEnabledCiphers(c.suites));
        ASSERT_EQ(pair.handshake().first, TlsStatus::Success) << pair.client->lastFailure();
        EXPECT_EQ(pair.client->negotiatedCipher(), c.expected);
        EXPECT_EQ(pair.client->negotiatedProtocol(), c.version);
    }
    auto session = TlsSession::make(TlsSession::Side::Client);
    // Unknown numbers are skipped in a mixed list, but a list that holds nothing else is refused.
    std::vector<std::uint16_t> unknown{0xFFFF, 0x0000};
    EXPECT_FALSE(session->setEnabledCiphers(unknown));
}

TEST(TlsSession, ABlockedWriteIsPushedWithTheSameBytes)
{
    Pair pair;
    pair.serveCertificate();
    ASSERT_TRUE(pair.client->setPeerName("localhost"));
    ASSERT_EQ(pair.handshake().first, TlsStatus::Success);

    // Counted from what is already queued, so exactly 1000 more bytes fit, whatever the handshake
    // left behind.
    pair.toServer.capacity = pair.toServer.bytes.size() + 1000; // room for less than one record
    std::string chunk(32768, 'a');
    // The pattern repeats every 26 bytes, which does not divide the 16384 of a full record, so
    // swapped or doubled records would show in the comparison.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>('a' + i % 26);
    // Starts at a value that is wrong for the check below, so write() has to set it even when it
    // blocks.
    std::size_t processed = 99;
    ASSERT_EQ(pair.client->write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), processed),
              TlsStatus::WouldBlock);
    // Part of a record may already be in the pipe, but nothing counts as written until the whole
    // chunk is out.
    EXPECT_EQ(processed, 0u);
    // New bytes are refused until the pending ones are out.
    EXPECT_EQ(pair.client->write(reinterpret_cast<const std::uint8_t*>("z"), 1, processed), TlsStatus::IllegalParam);

    std::string received;
    TlsStatus status = TlsStatus::WouldBlock;
    // Each round the server empties the pipe and the empty write pushes on with the pending bytes.
    // At about 1000 bytes a round the 32768 need a little over 30 rounds, well inside the bound.
    for (int round = 0; round < 200 && status != TlsStatus::Success; ++round) {
        received += readAll(*pair.server);
        status = pair.client->write(nullptr, 0, processed);
    }
    ASSERT_EQ(status, TlsStatus::Success);
    // The push that finishes reports the full chunk, not just the bytes it moved itself.
    EXPECT_EQ(processed, chunk.size());
    // The last push came after that round's read, so its bytes are still in the pipe.
    received += readAll(*pair.server);
    EXPECT_EQ(received, chunk);
    // A push with nothing pending does nothing.
    EXPECT_EQ(pair.client->write(nullptr, 0, processed), TlsStatus::Success);
    EXPECT_EQ(processed, 0u);
}

TEST(TlsSession, CloseNotifyIsGracefulAndAnEndWithoutItAborts)
{
    Pair pair;
    pair.serveCertificate();
    ASSERT_TRUE(pair.client->setPeerName("localhost"));
    ASSERT_EQ(pair.handshake().first, TlsStatus::Success);
    pair.server->close();
    TlsStatus last = TlsStatus::Success;
    readAll(*pair.client, &last);
    EXPECT_EQ(last, TlsStatus::ClosedGraceful);

    Pair cut;
    cut.serveCertificate();
    ASSERT_TRUE(cut.client->setPeerName("localhost"));
    ASSERT_EQ(cut.handshake().first, TlsStatus::Success);
    readAll(*cut.client); // tickets
    // The server never called close(), so the client meets the end of the bytes without a
    // close_notify.
    cut.toClient.closed = true;
    readAll(*cut.client, &last);
    EXPECT_EQ(last, TlsStatus::ClosedAbort);
}

TEST(TlsSession, CertificatesNeedAKey)
{
    auto session = TlsSession::make(TlsSession::Side::Server);
    std::vector<std::string> certificateOnly{certificates().serverCertificatePem};
    EXPECT_FALSE(session->setCertificates(certificateOnly));
    std::vector<std::string> garbage{"not pem"};
    EXPECT_FALSE(session->setCertificates(garbage));
    // Key and certificate may share one string, with the key first; serveCertificate() passes them
    // as two strings with the certificate first.
    std::vector<std::string> together{certificates().serverKeyPem + certificates().serverCertificatePem};
    EXPECT_TRUE(session->setCertificates(together));
}
