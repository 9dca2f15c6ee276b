// Connecting, listening and closing over loopback: the checks before a
// connect, host look-up and address order, the connect time-out and late
// results, interfaces, accepting on both families, the address accessors.
#include "SocketTestSupport.h"

#include "dispatch/Clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

using namespace tov;
using tov::testing::PlainPeer;
using tov::testing::SocketUnderTest;
using Kind = tov::testing::SocketEvent::Kind;

namespace {

// Holds every host look-up until the test answers it.
class HeldLookups {
public:
    // Swaps the static look-up hook and keeps the earlier one. The lambda holds its own reference
    // to the state, so a look-up asked after this object is gone still finds a live mutex and
    // list.
    HeldLookups()
    {
        previous_ = TcpSocket::setHostLookupForTesting(
            [state = state_](const std::string& host, std::uint16_t port, TcpSocket::HostLookupDone done) {
                std::lock_guard lock(state->mutex);
                state->asked.push_back({host, port, std::move(done)});
            });
    }
    // Puts the earlier hook back; without this, later tests in the same program would wait for
    // answers that nobody gives.
    ~HeldLookups() { TcpSocket::setHostLookupForTesting(previous_); }

    std::size_t count() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->asked.size();
    }
    std::string host(std::size_t i) const
    {
        std::lock_guard lock(state_->mutex);
        return state_->asked.at(i).host;
    }
    // Copies the callback under the lock but calls it after the lock is released: it runs socket
    // code, and a new look-up started from there would need the same mutex. The index must belong
    // to a look-up already asked, since at() throws otherwise.
    void answer(std::size_t i, fd::ErrorOr<TcpSocket::HostAddresses> result)
    {
        TcpSocket::HostLookupDone done;
        {
            std::lock_guard lock(state_->mutex);
            done = state_->asked.at(i).done;
        }
        done(std::move(result));
    }
    // The real answer for the host that was asked.
    void answerForReal(std::size_t i)
    {
        // Host and port are copied out so that the lock is free again before the look-up runs and
        // before answer() takes the same mutex.
        std::string asked;
        std::uint16_t port = 0;
        {
            std::lock_guard lock(state_->mutex);
            asked = state_->asked.at(i).host;
            port = state_->asked.at(i).port;
        }
        answer(i, TcpSocket::lookupHost(asked, port));
    }

private:
    struct Asked {
        std::string host;
        std::uint16_t port;
        TcpSocket::HostLookupDone done;
    };
    // Shared by the helper and the installed lambda, which is why it lives behind a shared_ptr and
    // not in the helper itself.
    struct State {
        mutable std::mutex mutex;
        std::vector<Asked> asked;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    TcpSocket::HostLookup previous_;
};

// Builds the raw sockaddr_in bytes that the socket's address calls take. The port is stored in
// network byte order, so code that reads it back has to convert it; text must be a dotted IPv4
// address.
TcpBytes address4(const char* text, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a);
    return TcpBytes(p, p + sizeof a);
}

// A port on which nothing listens.
int closedPort()
{
    return tov::testing::freeTcpPort();
}

} // namespace

// One connection from start to end: the accessors are checked while it is open, then a write, a
// read and a requested close. The write and the read carry different tags, so a mixed-up tag would
// show.
TEST(TcpSocketConnect, ConnectsWritesReadsAndDisconnects)
{
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 5).ok());
    ASSERT_TRUE(peer.accept());
    auto connected = s.delegate->waitFor(Kind::Connected);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->host, "127.0.0.1");
    EXPECT_EQ(connected->port, peer.port());
    EXPECT_TRUE(s.socket->isConnected());
    EXPECT_FALSE(s.socket->isDisconnected());
    EXPECT_TRUE(s.socket->isIPv4());
    EXPECT_FALSE(s.socket->isIPv6());
    EXPECT_EQ(s.socket->connectedHost(), "127.0.0.1");
    EXPECT_EQ(s.socket->connectedPort(), peer.port());
    EXPECT_EQ(s.socket->localHost(), "127.0.0.1");
    EXPECT_NE(s.socket->localPort(), 0);
    ASSERT_TRUE(s.socket->connectedAddress());
    EXPECT_EQ(TcpSocket::portFromAddress(*s.socket->connectedAddress()), peer.port());

    // A time-out of -1 sets no time limit.
    s.socket->writeData(makeTcpBytes("ping"), -1, 201);
    EXPECT_EQ(peer.receive(4), "ping");
    ASSERT_TRUE(s.delegate->waitFor(Kind::Wrote));
    peer.send("pong");
    s.socket->readDataWithTimeout(-1, 101);
    auto read = s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "pong");
    EXPECT_EQ(read->tag, 101);

    s.socket->disconnect();
    auto closed = s.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    // A close that the program asked for is reported without an error.
    EXPECT_FALSE(closed->error);
    EXPECT_TRUE(s.socket->isDisconnected());
    EXPECT_EQ(peer.receiveAll(), ""); // the peer sees the end
}

// Each row is refused by the call itself, through its result, and not later through the delegate.
// Port 1 is never contacted, because the refusal comes before a connection is tried.
TEST(TcpSocketConnect, ChecksBeforeConnecting)
{
    struct Case {
        const char* name;
        // The lambdas capture the sockets by reference, so the sockets are declared before the
        // table and outlive it.
        std::function<fd::ErrorOr<void>()> attempt;
        TcpSocketError code;
        const char* description;
    };
    auto delegate = std::make_shared<tov::testing::RecordingSocketDelegate>();
    auto queue = dispatch::Queue::serial("delegate");
    // Has neither a delegate nor a queue. The expected message names the delegate, which pins the
    // order of the two checks.
    auto noDelegate = fd::make<TcpSocket>();
    auto noQueue = fd::make<TcpSocket>(delegate, nullptr);
    auto noFamily = fd::make<TcpSocket>(delegate, queue);
    noFamily->setIPv4Enabled(false);
    noFamily->setIPv6Enabled(false);
    auto noIPv4 = fd::make<TcpSocket>(delegate, queue);
    noIPv4->setIPv4Enabled(false);
    auto plain = fd::make<TcpSocket>(delegate, queue);
    // The socket "plain" serves several rows. That works because a refused call leaves it
    // disconnected, so the next row starts from the same state.
    const Case cases[] = {
        {"no delegate", [&] { return noDelegate->connectToHost("127.0.0.1", 1); }, TcpSocketError::BadConfig,
         "Attempting to connect without a delegate. Set a delegate first."},
        {"no queue", [&] { return noQueue->connectToHost("127.0.0.1", 1); }, TcpSocketError::BadConfig,
         "Attempting to connect without a delegate queue. Set a delegate queue first."},
        {"no family", [&] { return noFamily->connectToHost("127.0.0.1", 1); }, TcpSocketError::BadConfig,
         "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
        {"empty host", [&] { return plain->connectToHost("", 1); }, TcpSocketError::BadParam,
         "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string."},
        {"unknown interface", [&] { return plain->connectToHost("127.0.0.1", 1, "nosuch0", -1); },
         TcpSocketError::BadParam, "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
        {"bad address", [&] { return plain->connectToAddress(TcpBytes{1, 2, 3}); }, TcpSocketError::BadParam,
         "A valid IPv4 or IPv6 address was not given"},
        {"disabled family", [&] { return noIPv4->connectToAddress(address4("127.0.0.1", 1)); },
         TcpSocketError::BadParam, "IPv4 has been disabled and an IPv4 address was passed."},
        {"accept without delegate", [&] { return noDelegate->acceptOnPort(0); }, TcpSocketError::BadConfig,
         "Attempting to accept without a delegate. Set a delegate first."},
        {"accept without queue", [&] { return noQueue->acceptOnPort(0); }, TcpSocketError::BadConfig,
         "Attempting to accept without a delegate queue. Set a delegate queue first."},
        {"accept unknown interface", [&] { return plain->acceptOnInterface("nosuch0", 0); }, TcpSocketError::BadParam,
         "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
    };
    for (const Case& c : cases) {
        auto result = c.attempt();
        // Stops the test before error() is asked of a result that holds none.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().domain(), kTcpSocketErrorDomain) << c.name;
        EXPECT_EQ(result.error().code(), static_cast<long>(c.code)) << c.name;
        EXPECT_EQ(result.error().localizedDescription(), c.description) << c.name;
    }
    EXPECT_TRUE(plain->isDisconnected());
    // Lets queued work finish first; otherwise a message still on its way would be missed by the
    // check for an empty list.
    dispatch::drain();
    EXPECT_TRUE(delegate->events().empty()); // a refused call sends nothing
}

// Holding the look-up keeps the first attempt unfinished while the second one is made. The refusal
// shows that a socket counts as busy from the start of the look-up, not only once it is connected.
TEST(TcpSocketConnect, ASecondConnectIsRefusedAndTheFirstGoesOn)
{
    HeldLookups lookups;
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("localhost", static_cast<std::uint16_t>(peer.port()), 5).ok());
    auto second = s.socket->connectToHost("localhost", static_cast<std::uint16_t>(peer.port()), 5);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code(), static_cast<long>(TcpSocketError::BadConfig));
    EXPECT_EQ(second.error().localizedDescription(),
              "Attempting to connect while connected or accepting connections. Disconnect first.");
    // Exactly one look-up was asked, so the refused call started none. Answering it shows that the
    // first attempt was not disturbed.
    ASSERT_EQ(lookups.count(), 1u);
    lookups.answerForReal(0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(s.delegate->waitFor(Kind::Connected));
    auto accept = s.socket->acceptOnPort(0);
    ASSERT_FALSE(accept.ok());
    EXPECT_EQ(accept.error().localizedDescription(),
              "Attempting to accept while connected or accepting connections. Disconnect first.");
}

TEST(TcpSocketConnect, TimeoutBeforeTheLookupAnswersDropsTheLateAnswer)
{
    // Stands before the connect so that the 2 second time-out is measured on this clock and the
    // test does not have to wait for it.
    dispatch::VirtualClock clock;
    HeldLookups lookups;
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("example.test", static_cast<std::uint16_t>(peer.port()), 2).ok());
    // 1.9 of the 2 seconds have passed, so nothing may be reported yet; the next 0.1 reaches the
    // limit.
    clock.advance(1.9);
    EXPECT_EQ(s.delegate->count(Kind::Disconnected), 0u);
    clock.advance(0.1);
    auto closed = s.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    EXPECT_EQ(tov::testing::codeIn(closed->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::ConnectTimeout));
    EXPECT_EQ(closed->error->localizedDescription(), "Attempt to connect to host timed out");
    EXPECT_TRUE(s.socket->isDisconnected());

    // The answer that comes too late connects nothing.
    lookups.answer(0, TcpSocket::lookupHost("localhost", static_cast<std::uint16_t>(peer.port())));
    // The late answer named an address where the peer really listens, so a socket that still used
    // it would connect. Time is moved on and the queues are drained to give such a connection its
    // chance to show.
    clock.advance(1);
    dispatch::drain();
    EXPECT_EQ(s.delegate->count(Kind::Connected), 0u);
    // Still the one disconnect from the time-out: the late answer must not cause a second.
    EXPECT_EQ(s.delegate->count(Kind::Disconnected), 1u);
    EXPECT_TRUE(s.socket->isDisconnected());
    EXPECT_FALSE(peer.hasPendingConnection());
}

TEST(TcpSocketConnect, NoTimerForANegativeTimeoutAndADisconnectDuringTheLookup)
{
    dispatch::VirtualClock clock;
    HeldLookups lookups;
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("example.test", static_cast<std::uint16_t>(peer.port()), -1).ok());
    // A negative time-out arms no timer, so even 1000 seconds end nothing. The socket is not
    // disconnected either, because the attempt is still waiting for its look-up.
    clock.advance(1000);
    EXPECT_TRUE(s.delegate->events().empty());
    EXPECT_FALSE(s.socket->isDisconnected());

    s.socket->disconnect();
    lookups.answer(0, TcpSocket::lookupHost("localhost", static_cast<std::uint16_t>(peer.port())));
    dispatch::drain();
    // One event covers two rules: the disconnect during the look-up is reported once and without
    // an error, and the answer given afterwards adds nothing.
    ASSERT_EQ(s.delegate->events().size(), 1u);
    EXPECT_EQ(s.delegate->events()[0].kind, Kind::Disconnected);
    EXPECT_FALSE(s.delegate->events()[0].error);
    // A socket that never started says nothing when told to disconnect.
    s.socket->disconnect();
    dispatch::drain();
    EXPECT_EQ(s.delegate->events().size(), 1u);
}

// The first half asks the look-up directly and expects one address of each family, with the port
// already filled in. The second half connects through both names.
TEST(TcpSocketConnect, LoopbackNamesNeedNoResolver)
{
    auto addresses = TcpSocket::lookupHost("loopback", 5222);
    ASSERT_TRUE(addresses.ok());
    ASSERT_EQ(addresses->ipv4.size(), 1u);
    ASSERT_EQ(addresses->ipv6.size(), 1u);
    EXPECT_EQ(TcpSocket::hostFromAddress(addresses->ipv4[0]), "127.0.0.1");
    EXPECT_EQ(TcpSocket::hostFromAddress(addresses->ipv6[0]), "::1");
    EXPECT_EQ(TcpSocket::portFromAddress(addresses->ipv6[0]), 5222);

    for (const char* name : {"localhost", "loopback"}) {
        PlainPeer peer;
        SocketUnderTest s;
        ASSERT_TRUE(s.socket->connectToHost(name, static_cast<std::uint16_t>(peer.port())).ok());
        ASSERT_TRUE(peer.accept()) << name;
        auto connected = s.delegate->waitFor(Kind::Connected);
        ASSERT_TRUE(connected) << name;
        EXPECT_EQ(connected->host, "127.0.0.1");
    }
}

TEST(TcpSocketConnect, PreferringIPv6TriesEveryAddressInOrder)
{
    // Nothing listens on ::1: the IPv6 attempt is refused, IPv4 connects.
    PlainPeer peer;
    SocketUnderTest s;
    s.socket->setPreferIPv4OverIPv6(false);
    EXPECT_FALSE(s.socket->isIPv4PreferredOverIPv6());
    ASSERT_TRUE(s.socket->connectToHost("localhost", static_cast<std::uint16_t>(peer.port()), 5).ok());
    ASSERT_TRUE(peer.accept());
    auto connected = s.delegate->waitFor(Kind::Connected);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->host, "127.0.0.1");
    EXPECT_TRUE(s.socket->isIPv4());
    // The refused IPv6 attempt stays silent because another address was left to try; the delegate
    // hears of the final outcome.
    EXPECT_EQ(s.delegate->count(Kind::Disconnected), 0u);
}

// The connect call itself succeeds here, since the lack of a usable address is known only after
// the look-up. The failure therefore arrives as a disconnect.
TEST(TcpSocketConnect, ADisabledFamilyLeavesNothingToTry)
{
    struct Case {
        const char* host;
        // The family that stays enabled. For "::1" with IPv4 alone, the look-up yields just an
        // IPv6 address, so the message says that no IPv4 address was found.
        bool ipv4;
        const char* description;
    };
    const Case cases[] = {
        {"::1", true, "IPv6 has been disabled and DNS lookup found no IPv4 address."},
        {"127.0.0.1", false, "IPv4 has been disabled and DNS lookup found no IPv6 address."},
    };
    for (const Case& c : cases) {
        SocketUnderTest s;
        if (c.ipv4)
            s.socket->setIPv6Enabled(false);
        else
            s.socket->setIPv4Enabled(false);
        ASSERT_TRUE(s.socket->connectToHost(c.host, 1).ok());
        auto closed = s.delegate->waitFor(Kind::Disconnected);
        ASSERT_TRUE(closed) << c.host;
        EXPECT_EQ(tov::testing::codeIn(closed->error, kTcpSocketErrorDomain), static_cast<long>(TcpSocketError::Other));
        EXPECT_EQ(closed->error->localizedDescription(), c.description);
    }
}

TEST(TcpSocketConnect, FailuresAfterTheStartArriveAsDisconnects)
{
    // The system refuses this connect, so the error keeps the errno value in the POSIX domain, and
    // its user info names the call that failed.
    SocketUnderTest refused;
    ASSERT_TRUE(refused.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(closedPort())).ok());
    auto closed = refused.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    EXPECT_EQ(tov::testing::codeIn(closed->error, "NSPOSIXErrorDomain"), ECONNREFUSED);
    EXPECT_EQ(closed->error->userInfo()["NSLocalizedFailureReason"].text(), "Error in connect() function");

    // Installed only now, so the first connect used the normal look-up and index 0 belongs to the
    // unknown host.
    HeldLookups lookups;
    SocketUnderTest unknown;
    ASSERT_TRUE(unknown.socket->connectToHost("no-such-host.test", 5222).ok());
    // The resolver's error is handed in as the answer and must reach the delegate with its own
    // domain and code, not wrapped in a socket error.
    lookups.answer(0, fd::Error::withDescription(kTcpSocketNetDBErrorDomain, EAI_NONAME, gai_strerror(EAI_NONAME)));
    closed = unknown.delegate->waitFor(Kind::Disconnected);
    ASSERT_TRUE(closed);
    EXPECT_EQ(tov::testing::codeIn(closed->error, kTcpSocketNetDBErrorDomain), EAI_NONAME);
    EXPECT_EQ(lookups.host(0), "no-such-host.test");
}

TEST(TcpSocketConnect, InterfaceWithAPort)
{
    // Connecting through "address:port" binds that local port.
    PlainPeer peer;
    SocketUnderTest s;
    int local = tov::testing::freeTcpPort();
    // "lo" is the loopback interface's name on Linux; the part after the colon is the local port
    // to bind.
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port()),
                                        "lo:" + std::to_string(local), 5)
                    .ok());
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(s.delegate->waitFor(Kind::Connected));
    EXPECT_EQ(s.socket->localPort(), local);

    // Listening: the port in the string counts only when the argument is 0.
    int named = tov::testing::freeTcpPort();
    int given = tov::testing::freeTcpPort();
    SocketUnderTest listener;
    ASSERT_TRUE(listener.socket->acceptOnInterface("127.0.0.1:" + std::to_string(named), 0).ok());
    EXPECT_EQ(listener.socket->localPort(), named);
    SocketUnderTest other;
    // The first listener still holds the named port, so this call works because the port given as
    // an argument takes precedence over the one in the string.
    ASSERT_TRUE(other.socket->acceptOnInterface("127.0.0.1:" + std::to_string(named), static_cast<std::uint16_t>(given)).ok());
    EXPECT_EQ(other.socket->localPort(), given);
}

// The server answers from its delegate callbacks while the test thread drives two clients, one
// after the other. Each client sends 5 bytes and waits for the 8 of "re:hello", which proves that
// its accepted socket both reads and writes.
TEST(TcpSocketAccept, AcceptsOnBothFamiliesAndTalks)
{
    SocketUnderTest server;
    std::vector<fd::Ref<TcpSocket>> accepted;
    // Guards the list, which is filled on the delegate queue and read on the test thread.
    std::mutex mutex;
    server.delegate->onAccept = [&](const fd::Ref<TcpSocket>& socket) {
        std::lock_guard lock(mutex);
        // Stored before the read is queued. A client's reply depends on that read, so once both
        // replies have arrived both sockets are certain to be in the list.
        accepted.push_back(socket);
        socket->readDataToLength(5, -1, 1);
    };
    // Accepted sockets report to the listener's delegate, so this one handler answers both
    // clients.
    server.delegate->onRead = [](const fd::Ref<TcpSocket>& socket, const tov::testing::SocketEvent& event) {
        socket->writeData(makeTcpBytes("re:" + event.text), -1, 2);
    };
    // "localhost" opens the listener on both loopback addresses. Port 0 lets the system choose,
    // and both families share the port read back below.
    ASSERT_TRUE(server.socket->acceptOnInterface("localhost", 0).ok());
    std::uint16_t port = server.socket->localPort();
    ASSERT_NE(port, 0);

    // Kept outside the loop so that the clients stay connected; the accepted sockets are still
    // expected to be open at the end.
    std::vector<SocketUnderTest> clients(2);
    const char* hosts[] = {"127.0.0.1", "::1"};
    for (int i = 0; i < 2; ++i) {
        const char* host = hosts[i];
        SocketUnderTest& client = clients[static_cast<std::size_t>(i)];
        ASSERT_TRUE(client.socket->connectToHost(host, port, 5).ok());
        ASSERT_TRUE(client.delegate->waitFor(Kind::Connected)) << host;
        client.socket->writeData(makeTcpBytes("hello"), -1, 3);
        client.socket->readDataToLength(8, -1, 4);
        auto reply = client.delegate->waitFor(Kind::Read);
        ASSERT_TRUE(reply) << host;
        EXPECT_EQ(reply->text, "re:hello");
        EXPECT_EQ(client.socket->isIPv6(), std::string(host) == "::1");
    }
    ASSERT_TRUE(server.delegate->waitFor(Kind::Accepted, 2));
    {
        std::lock_guard lock(mutex);
        // The clients connected in turn, so the first entry is the IPv4 connection and the second
        // the IPv6 one.
        ASSERT_EQ(accepted.size(), 2u);
        EXPECT_TRUE(accepted[0]->isConnected());
        EXPECT_TRUE(accepted[0]->isIPv4());
        EXPECT_TRUE(accepted[1]->isIPv6());
    }
    server.socket->disconnect();
    // Matches the socket as well as the kind, because a disconnect of an accepted socket would
    // reach the same delegate.
    auto closed = server.delegate->waitForEvent(
        [&](const tov::testing::SocketEvent& e) { return e.kind == Kind::Disconnected && e.socket == server.socket; });
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->error);
    // Closing the listener leaves the accepted connections alone.
    EXPECT_TRUE(accepted[0]->isConnected());
}

TEST(TcpSocketConnect, NothingToReportBeforeAConnection)
{
    SocketUnderTest s;
    EXPECT_TRUE(s.socket->isDisconnected());
    EXPECT_FALSE(s.socket->isConnected());
    EXPECT_FALSE(s.socket->connectedHost());
    EXPECT_EQ(s.socket->connectedPort(), 0);
    EXPECT_FALSE(s.socket->localAddress());
    EXPECT_EQ(s.socket->flags(), 0u);
    EXPECT_EQ(s.socket->socketFD(), -1);
    // The descriptor is given out only on the socket queue, so the -1 above would also be seen
    // with an open connection. Asked inside the block, it shows that there really is no
    // descriptor.
    s.socket->performBlock([&] {
        EXPECT_EQ(s.socket->socketFD(), -1);
        EXPECT_FALSE(s.socket->enableBackgroundingOnSocket());
    });
    // The values start at 5 so that the call can be seen to set them to 0. With no read in
    // progress the progress itself is not a number.
    long tag = 5;
    std::size_t done = 5;
    std::size_t total = 5;
    EXPECT_TRUE(std::isnan(s.socket->progressOfReadReturningTag(&tag, &done, &total)));
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(done, 0u);
    // The out parameters are optional and may all be null.
    EXPECT_TRUE(std::isnan(s.socket->progressOfWriteReturningTag(nullptr, nullptr, nullptr)));
}

TEST(TcpSocketConnect, BackgroundingKeepsTheConnectionAlive)
{
    PlainPeer peer;
    SocketUnderTest s;
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port())).ok());
    // Arrives although the peer never calls accept(): the system completes the connection for a
    // listening socket.
    ASSERT_TRUE(s.delegate->waitFor(Kind::Connected));
    EXPECT_FALSE(s.socket->enableBackgroundingOnSocket()); // not on the socket queue
    EXPECT_FALSE(s.socket->sslContext());
    int keepAlive = 0;
    // performBlock returns after the block has run, so the local can be captured by reference and
    // checked below. The option is read inside because the descriptor is available only there.
    s.socket->performBlock([&] {
        EXPECT_TRUE(s.socket->enableBackgroundingOnSocket());
        EXPECT_TRUE(s.socket->enableBackgroundingOnSocketWithCaveat());
        EXPECT_FALSE(s.socket->readStream());
        EXPECT_FALSE(s.socket->usingCFStreamForTLS());
        socklen_t length = sizeof keepAlive;
        getsockopt(s.socket->socketFD(), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length);
    });
    EXPECT_EQ(keepAlive, 1);
}

TEST(TcpSocketConnect, AnOwnQueueRunsOnASerialDelegateQueue)
{
    // On a serial delegate queue the socket's own queue runs as its work, so
    // calls made there are on the socket queue (its descriptor answers); on a
    // concurrent one, or beside a socket queue of the caller's, they are not.
    struct Case {
        const char* name;
        fd::Ref<dispatch::Queue> delegateQueue;
        fd::Ref<dispatch::Queue> socketQueue;
        // Whether work on the delegate queue counts as being on the socket queue.
        bool shared;
    };
    const Case cases[] = {
        {"serial delegate queue", dispatch::Queue::serial("delegate"), nullptr, true},
        {"concurrent delegate queue", dispatch::Queue::concurrent("delegate"), nullptr, false},
        {"socket queue given", dispatch::Queue::serial("delegate"), dispatch::Queue::serial("socket"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainPeer peer;
        auto delegate = std::make_shared<tov::testing::RecordingSocketDelegate>();
        auto socket = fd::make<TcpSocket>(delegate, c.delegateQueue, c.socketQueue);
        ASSERT_TRUE(socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port())).ok());
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(delegate->waitFor(Kind::Connected));
        int fd = -1;
        // Runs on the delegate queue itself. The descriptor is 0 or above only where the queues
        // are shared, but the write must go through in all three arrangements, without blocking
        // this queue.
        c.delegateQueue->sync([&] {
            fd = socket->socketFD();
            socket->writeData(makeTcpBytes("ping"), -1, 7);
        });
        EXPECT_EQ(fd >= 0, c.shared);
        EXPECT_EQ(peer.receive(4), "ping");
        ASSERT_TRUE(delegate->waitFor(Kind::Wrote));
        socket->disconnect();
        // Waits for the end so that this case's socket is finished before its delegate and peer go
        // away.
        ASSERT_TRUE(delegate->waitFor(Kind::Disconnected));
    }
}

TEST(TcpSocketConnect, DelegateAndSettings)
{
    SocketUnderTest s;
    auto other = std::make_shared<tov::testing::RecordingSocketDelegate>();
    auto otherQueue = dispatch::Queue::serial("other");
    // Replaces delegate and queue in one call; further down they are put back one at a time, and
    // each getter must show the new value at once.
    s.socket->synchronouslySetDelegate(other, otherQueue);
    // The socket hands out its delegate as a weak reference, so a caller has to lock it before use
    // and the test keeps the delegates alive itself.
    fd::Weak<TcpSocketDelegate> delegate;
    fd::Ref<dispatch::Queue> queue;
    s.socket->getDelegate(&delegate, &queue);
    EXPECT_EQ(delegate.lock(), other);
    EXPECT_EQ(queue, otherQueue);
    s.socket->setDelegate(s.delegate);
    s.socket->setDelegateQueue(s.delegateQueue);
    EXPECT_EQ(s.socket->delegate().lock(), s.delegate);
    EXPECT_EQ(s.socket->delegateQueue(), s.delegateQueue);
    s.socket->setUserData(fd::Value("mine"));
    EXPECT_EQ(s.socket->userData().text(), "mine");
    EXPECT_TRUE(s.socket->autoDisconnectOnClosedReadStream());
    s.socket->setAutoDisconnectOnClosedReadStream(false);
    EXPECT_FALSE(s.socket->autoDisconnectOnClosedReadStream());
    EXPECT_TRUE(s.socket->isIPv6Enabled());

    std::string host;
    std::uint16_t port = 0;
    EXPECT_TRUE(TcpSocket::getHost(&host, &port, address4("10.1.2.3", 8080)));
    EXPECT_EQ(host, "10.1.2.3");
    EXPECT_EQ(port, 8080);
    // Eight zero bytes are too short for a socket address and name no known family, so the call
    // reports failure.
    EXPECT_FALSE(TcpSocket::getHost(&host, &port, TcpBytes(8, 0)));
    EXPECT_EQ(TcpSocket::CRLFData(), (TcpBytes{'\r', '\n'}));
    EXPECT_EQ(TcpSocket::ZeroData(), TcpBytes{0});
}
