// Socket stream pairs against a plain loopback peer: space available once
// after open and once after each write (never a spin), bytes then the end
// once, refused connections; connected UDP with its program-clock wait.
#include "network/SocketStreamPair.h"
#include "network/UdpSocket.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tov;
using Event = net::SocketStreamEvent;

namespace {

// A listening socket on a free loopback port; accept() hands out one peer.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The braces leave the port at zero, so bind() takes a free one, and getsockname() then
        // reads back which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        ::close(fd_);
        for (int p : peers_)
            ::close(p);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    // The peer is closed with the listener unless the test closes it itself.
    int accept(bool owned = true)
    {
        // Blocks the calling thread, and its loop with it, until a connection is there, so the
        // client's connect must be under way before this is called.
        int p = ::accept(fd_, nullptr, nullptr);
        if (owned)
            peers_.push_back(p);
        return p;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> peers_;
};

// Runs the calling thread's loop until `done` or a bound of passes.
template <class Pred> bool spin(Pred done, int passes = 2000)
{
    // The predicate is checked before each pass, so a condition that already holds costs nothing.
    // The default 2000 passes sleep at least 0.4 seconds in all. With a predicate that stays false
    // this becomes a quiet period: 200 passes keep the loop turning for at least 40 ms, in which
    // surplus events would show up.
    for (int i = 0; i < passes && !done(); ++i) {
        dispatch::RunLoop::current()->runOnce();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Asked once more so that an event delivered by the last pass still counts.
    return done();
}

// Both delegates capture `this`, so a Pair has to stay where it was built; a copy or a move would
// leave them writing to the old object.
struct Pair {
    explicit Pair(std::uint16_t port) : streams(net::SocketStreamPair::toHost("127.0.0.1", port))
    {
        // The delegates are in place before schedule() and open(), so the vectors also catch the
        // very first event, OpenCompleted.
        streams.input->setDelegate([this](Event e) { inputEvents.push_back(e); });
        streams.output->setDelegate([this](Event e) { outputEvents.push_back(e); });
        for (net::SocketStream* s :
             {static_cast<net::SocketStream*>(streams.input.get()), static_cast<net::SocketStream*>(streams.output.get())}) {
            s->schedule(dispatch::RunLoop::current(), dispatch::kDefaultMode);
            s->open();
        }
    }
    int count(const std::vector<Event>& events, Event e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }

    net::SocketStreamPair streams;
    std::vector<Event> inputEvents;
    std::vector<Event> outputEvents;
};

} // namespace

TEST(SocketStreamPair, SpaceOnceAfterOpenAndAfterEachWrite)
{
    Listener listener;
    Pair pair(listener.port());
    // This thread's loop has not turned yet, so the connection has to come about from open()
    // alone, without a pass of the loop.
    int peer = listener.accept();
    ASSERT_TRUE(spin([&] { return pair.count(pair.outputEvents, Event::HasSpaceAvailable) == 1; }));
    // The open is reported ahead of the first space event.
    EXPECT_EQ(pair.outputEvents.front(), Event::OpenCompleted);
    EXPECT_EQ(pair.count(pair.inputEvents, Event::OpenCompleted), 1);
    // No write: no more space events, however long the loop runs.
    spin([] { return false; }, 200);
    // spin() above stopped at the first space event, so only the quiet period after it could
    // reveal a second one.
    EXPECT_EQ(pair.count(pair.outputEvents, Event::HasSpaceAvailable), 1);
    EXPECT_EQ(pair.streams.output->streamStatus(), net::SocketStreamStatus::Open);

    const std::uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(pair.streams.output->write(hello, 2), 2);
    ASSERT_TRUE(spin([&] { return pair.count(pair.outputEvents, Event::HasSpaceAvailable) == 2; }));
    spin([] { return false; }, 200);
    EXPECT_EQ(pair.count(pair.outputEvents, Event::HasSpaceAvailable), 2);
    char got[2];
    EXPECT_EQ(::recv(peer, got, 2, 0), 2);
}

TEST(SocketStreamPair, BytesThenTheEndOnce)
{
    Listener listener;
    Pair pair(listener.port());
    int peer = listener.accept();
    ::send(peer, "abcdef", 6, 0);
    ASSERT_TRUE(spin([&] { return pair.count(pair.inputEvents, Event::HasBytesAvailable) >= 1; }));
    // Unread bytes are not reported again until read.
    spin([] { return false; }, 100);
    EXPECT_EQ(pair.count(pair.inputEvents, Event::HasBytesAvailable), 1);
    EXPECT_TRUE(pair.streams.input->hasBytesAvailable());
    std::uint8_t buffer[4];
    // Six bytes were sent and the buffer holds four, so two stay behind. The read itself has to
    // bring the second HasBytesAvailable, as the peer sends nothing more.
    EXPECT_EQ(pair.streams.input->read(buffer, 4), 4);
    ASSERT_TRUE(spin([&] { return pair.count(pair.inputEvents, Event::HasBytesAvailable) == 2; }));
    EXPECT_EQ(pair.streams.input->read(buffer, 4), 2);
    // Zero here means that nothing is waiting, not that the stream has ended: the peer has not
    // shut down its side yet.
    EXPECT_EQ(pair.streams.input->read(buffer, 4), 0);
    ::shutdown(peer, SHUT_WR);
    ASSERT_TRUE(spin([&] { return pair.count(pair.inputEvents, Event::EndEncountered) == 1; }));
    spin([] { return false; }, 100);
    EXPECT_EQ(pair.count(pair.inputEvents, Event::EndEncountered), 1);
    // AtEnd follows from the peer's shutdown, although every byte had been read well before it.
    EXPECT_EQ(pair.streams.input->streamStatus(), net::SocketStreamStatus::AtEnd);
}

TEST(SocketStreamPair, RefusedConnectionIsAnError)
{
    // The inner scope destroys the listener and keeps only its number, so the connect below meets
    // a loopback port with no listener behind it.
    std::uint16_t port;
    {
        Listener closed;
        port = closed.port();
    }
    Pair pair(port);
    ASSERT_TRUE(spin([&] { return pair.count(pair.outputEvents, Event::ErrorOccurred) == 1; }));
    // No further pass runs between the two checks, so the input's error must have arrived by the
    // end of the pass that brought the output's.
    EXPECT_EQ(pair.count(pair.inputEvents, Event::ErrorOccurred), 1);
    EXPECT_EQ(pair.streams.output->streamStatus(), net::SocketStreamStatus::Error);
    // Asserted rather than expected because the next line dereferences it.
    ASSERT_TRUE(pair.streams.output->streamError());
    EXPECT_EQ(pair.streams.output->streamError()->code(), ECONNREFUSED);
    const std::uint8_t x = 1;
    EXPECT_EQ(pair.streams.output->write(&x, 1), -1);
}

TEST(UdpSocket, ExchangeAndTimeOutOnTheVirtualClock)
{
    int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &length);
    auto socket = net::UdpSocket::connectTo("127.0.0.1", ntohs(a.sin_port));
    ASSERT_TRUE(socket.ok());
    const std::uint8_t ping[] = {1, 2, 3};
    EXPECT_EQ(*socket->send(ping), 3u);
    char buffer[16];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Also fetches the client's address: its port was never set by the test, and the reply below
    // needs it.
    ASSERT_EQ(::recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 3);
    ::sendto(server, "ok", 2, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    // The virtual clock does not exist yet, so this wait is satisfied by the datagram and not by
    // moving time.
    EXPECT_EQ(*socket->wait(5), net::UdpSocket::Readiness::Readable);
    std::uint8_t reply[8];
    EXPECT_EQ(*socket->receive(reply), 2u);

    // Nothing comes: the wait ends when virtual time reaches its deadline.
    dispatch::VirtualClock clock;
    std::atomic<bool> done{false};
    // Starts as Readable, so a TimedOut at the end can only have come from wait().
    net::UdpSocket::Readiness result = net::UdpSocket::Readiness::Readable;
    std::thread waiter([&] {
        result = *socket->wait(4);
        done = true;
    });
    // Gives the waiter real time to enter its wait. Virtual time has not moved, so it must still
    // be blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    // Virtual time moves in steps until the waiter's deadline has passed.
    for (int i = 0; i < 200 && !done.load(); ++i) {
        // Eight steps make up the 4 seconds of the wait. Small steps, unlike one big leap, still
        // reach the deadline if the waiter starts late and counts from a later moment; 200 steps
        // allow for 100 virtual seconds.
        clock.advance(0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // `result` is a plain variable, so it is read only after the join; `done` is atomic because
    // this thread polls it meanwhile.
    waiter.join();
    EXPECT_EQ(result, net::UdpSocket::Readiness::TimedOut);
    ::close(server);

    EXPECT_FALSE(net::UdpSocket::connectTo("not an address", 53).ok());
    EXPECT_TRUE(net::isIPv4Address("10.1.2.3"));
    // Three parts are refused, although inet_aton() would take them as a short form.
    EXPECT_FALSE(net::isIPv4Address("10.1.2"));
    EXPECT_EQ(net::resolveFirstIPv4("localhost"), "127.0.0.1");
}

TEST(SocketStreamPair, BytesBeforeAResetAreStillRead)
{
    Listener listener;
    Pair pair(listener.port());
    // Not owned, because the test closes the peer itself; a second close by the listener could hit
    // a descriptor number that has been reused.
    int peer = listener.accept(false);
    ASSERT_TRUE(spin([&] { return pair.count(pair.inputEvents, Event::OpenCompleted) == 1; }));
    ::send(peer, "last words", 10, 0);
    // Lingering for zero seconds makes close() send a reset instead of the usual orderly end.
    linger reset{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Lets the bytes reach the client's socket before the reset. The loop stands still meanwhile,
    // so no delegate call has taken them yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(peer); // a reset right behind the bytes
    std::string got;
    // Replaces the delegate that Pair installed, so it has to record the events itself for the
    // count below.
    pair.streams.input->setDelegate([&](Event e) {
        pair.inputEvents.push_back(e);
        std::uint8_t buffer[4];
        long n = 0;
        // Reads until nothing is left: ten bytes arriving together come out as 4, 4 and 2, and a
        // result of zero or less ends the loop.
        while (e == Event::HasBytesAvailable && (n = pair.streams.input->read(buffer, sizeof buffer)) > 0)
            got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    });
    ASSERT_TRUE(spin([&] {
        // Either ending is accepted for a reset, but just one of the two, and once.
        return pair.count(pair.inputEvents, Event::ErrorOccurred) + pair.count(pair.inputEvents, Event::EndEncountered) == 1;
    }));
    EXPECT_EQ(got, "last words");
}
