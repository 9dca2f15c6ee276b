// The read and write queues over loopback: the three kinds of read, the
// pre-buffer across reads and after the peer's end, time-outs and their
// extensions on the virtual clock, caller buffers, half-duplex, close-after.
#include "SocketTestSupport.h"

#include "dispatch/Clock.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cmath>

using namespace tov;
using tov::testing::PlainPeer;
using tov::testing::SocketUnderTest;
using Kind = tov::testing::SocketEvent::Kind;

namespace {

// A socket connected to a plain peer.
struct Connected {
    // Declared before the socket, so it has a port by the time the constructor connects, and it is
    // destroyed after the socket.
    PlainPeer peer;
    SocketUnderTest s;
    bool ok = false;

    // The steps run in order and stop at the first that fails, leaving ok false. A constructor
    // cannot use ASSERT, so each test that builds a Connected asserts ok before it goes on.
    Connected()
    {
        ok = s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port())).ok() && peer.accept() &&
             s.delegate->waitFor(Kind::Connected).has_value();
    }
    // An empty result means a close without an error. It is also what comes back when no
    // Disconnected event arrives, and then the EXPECT here has already failed the test.
    std::optional<fd::Error> disconnectError()
    {
        auto closed = s.delegate->waitFor(Kind::Disconnected);
        EXPECT_TRUE(closed);
        return closed ? closed->error : std::nullopt;
    }
};

// Looks the code up in the socket's own error domain, so the result can be compared with
// TcpSocketError values.
long socketCode(const std::optional<fd::Error>& error)
{
    return tov::testing::codeIn(error, kTcpSocketErrorDomain);
}

} // namespace

TEST(TcpSocketRead, ATerminatorSplitAcrossReadsIsFound)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    c.s.socket->readDataToData(TcpSocket::CRLFData(), -1, 1);
    // The chunk stops between the two bytes of the terminator. The read cannot complete yet, and
    // its four bytes are reported as progress.
    c.peer.send("abc\r");
    auto partial = c.s.delegate->waitFor(Kind::PartialRead);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->length, 4u);
    EXPECT_EQ(partial->tag, 1);
    // The match spans both chunks: "abc\r" and "\ndef" give "abc\r\n", with "def" left over. A
    // search of the new bytes alone would miss it.
    c.peer.send("\ndef");
    auto line = c.s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "abc\r\n");
    // What came after the terminator waits for the next read.
    c.s.socket->readDataWithTimeout(-1, 2);
    // The 2 is the ordinal of the Read event, counted from the start of the test, and not the tag.
    auto rest = c.s.delegate->waitFor(Kind::Read, 2);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->text, "def");
    EXPECT_EQ(rest->tag, 2);
}

TEST(TcpSocketRead, ATerminatorReadPastItsLimitFails)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    // The limit is 10 bytes and the tag is 1. The line feed sent below is the 14th byte, so the
    // limit is passed before the terminator is found.
    c.s.socket->readDataToData(TcpSocket::LFData(), -1, 10, 1);
    c.peer.send("0123456789abc\n");
    auto error = c.disconnectError();
    EXPECT_EQ(socketCode(error), static_cast<long>(TcpSocketError::ReadMaxedOut));
    EXPECT_EQ(error->localizedDescription(), "Read operation reached set maximum length");
    EXPECT_EQ(c.s.delegate->count(Kind::Read), 0u);
}

TEST(TcpSocketRead, QueuedReadsTakeWhatWasReadAheadAfterThePeerClosed)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    c.s.socket->readDataToData(TcpSocket::LFData(), -1, 1);
    // Both reads are queued before anything is sent, so the second is still waiting when "two\n"
    // arrives close to the peer's end.
    c.s.socket->readDataToData(TcpSocket::LFData(), -1, 2);
    c.peer.send("one\ntwo\n");
    c.peer.closeConnection();
    auto error = c.disconnectError();
    EXPECT_EQ(socketCode(error), static_cast<long>(TcpSocketError::Closed));
    EXPECT_EQ(error->localizedDescription(), "Socket closed by remote peer");
    auto events = c.s.delegate->events();
    std::vector<std::string> lines;
    for (const auto& e : events) {
        if (e.kind == Kind::Read)
            lines.push_back(e.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n"}));
    // The close has to be the last event; ahead of a read it would mean buffered data was
    // overtaken by the end.
    EXPECT_EQ(events.back().kind, Kind::Disconnected);
}

TEST(TcpSocketRead, TheEndWaitsUntilThePreBufferIsDrained)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    // The only read takes "a\n". The bytes "b\nc" then stay in the pre-buffer with no read queued
    // for them.
    c.s.socket->readDataToData(TcpSocket::LFData(), -1, 1);
    c.peer.send("a\nb\nc");
    c.peer.closeConnection();
    ASSERT_TRUE(c.s.delegate->waitFor(Kind::Read));
    // The socket has seen the end, and keeps the connection for the bytes it holds.
    ASSERT_TRUE(tov::testing::waitUntil([&] { return (c.s.socket->flags() & TcpSocket::ReadEOF) != 0; }));
    // This says something only once the ReadEOF flag is up; before that the socket would be
    // connected in any case.
    EXPECT_TRUE(c.s.socket->isConnected());
    // This read takes "b\n" and the next takes "c". That empties the pre-buffer, and the postponed
    // close follows with its Closed error.
    c.s.socket->readDataToData(TcpSocket::LFData(), -1, 2);
    c.s.socket->readDataWithTimeout(-1, 3);
    EXPECT_EQ(socketCode(c.disconnectError()), static_cast<long>(TcpSocketError::Closed));
    EXPECT_EQ(c.s.delegate->readText(), "a\nb\nc");
}

TEST(TcpSocketRead, FixedLengthReadsReportProgress)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    c.s.socket->readDataToLength(10, -1, 7);
    c.peer.send("12345");
    ASSERT_TRUE(c.s.delegate->waitFor(Kind::PartialRead));
    long tag = 0;
    std::size_t done = 0;
    std::size_t total = 0;
    // Five of ten bytes have arrived, so the progress is 5 / 10 = 0.5. Waiting for the partial
    // read first makes sure they have been counted.
    EXPECT_FLOAT_EQ(c.s.socket->progressOfReadReturningTag(&tag, &done, &total), 0.5f);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(total, 10u);
    // Only five more bytes are needed: "67890" completes the read and "xyz" is kept for the next
    // one.
    c.peer.send("67890xyz");
    auto read = c.s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "1234567890");
    c.s.socket->readDataWithTimeout(-1, 8);
    auto rest = c.s.delegate->waitFor(Kind::Read, 2);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->text, "xyz");
}

TEST(TcpSocketRead, ACallersBufferIsFilledAtItsOffset)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    auto buffer = std::make_shared<TcpBytes>(TcpBytes{'x', 'y', 'z'});
    c.s.socket->readDataToLength(5, -1, buffer, 4, 1); // offset past the end: ignored
    // An offset equal to the buffer's size is accepted and appends. Since this is the first read
    // to report, the one with offset 4 left nothing in the queue.
    c.s.socket->readDataToLength(5, -1, buffer, 3, 2);
    c.peer.send("hello");
    auto read = c.s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tag, 2);
    EXPECT_EQ(read->text, "hello");
    EXPECT_EQ(read->data.data(), buffer->data() + 3); // a view, not a copy
    // The buffer grew from 3 to 8 bytes and its first three were left alone.
    EXPECT_EQ(std::string(buffer->begin(), buffer->end()), "xyzhello");

    // An available-data read into a caller's buffer with a limit.
    auto second = std::make_shared<TcpBytes>();
    // Offset 0, limit 4, tag 3: of the eight bytes sent, four are delivered, and the buffer grows
    // no further than that.
    c.s.socket->readDataWithTimeout(-1, second, 0, 4, 3);
    c.peer.send("abcdefgh");
    auto limited = c.s.delegate->waitFor(Kind::Read, 2);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->text, "abcd");
    EXPECT_EQ(second->size(), 4u);
}

TEST(TcpSocketRead, TimeoutsAskTheDelegateForMoreTime)
{
    // Created before the connection, so the clock is in place when the socket sets its timers, and
    // it outlives the socket.
    dispatch::VirtualClock clock;
    Connected c;
    ASSERT_TRUE(c.ok);
    // One extension of five seconds is on hand. The second question finds no answer left, and the
    // read then times out.
    c.s.delegate->answerTimeouts({5.0});
    c.s.socket->readDataWithTimeout(0, 9);
    // A time-out of 0 is due at once, but virtual timers run only when the clock is moved, even if
    // by nothing.
    clock.advance(0);
    auto first = c.s.delegate->waitFor(Kind::ReadTimeoutAsked);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tag, 9);
    EXPECT_DOUBLE_EQ(first->elapsed, 0.0);
    EXPECT_TRUE(c.s.socket->isConnected());
    // The extension ends at 0 + 5 = 5 seconds. At 4.9 no second question may have come; the next
    // 0.1 brings it.
    clock.advance(4.9);
    EXPECT_EQ(c.s.delegate->count(Kind::ReadTimeoutAsked), 1u);
    clock.advance(0.1);
    auto second = c.s.delegate->waitFor(Kind::ReadTimeoutAsked, 2);
    ASSERT_TRUE(second);
    // The elapsed time is the sum of what the read was allowed so far: 0 at first, plus the 5
    // granted.
    EXPECT_DOUBLE_EQ(second->elapsed, 5.0);
    auto error = c.disconnectError();
    EXPECT_EQ(socketCode(error), static_cast<long>(TcpSocketError::ReadTimeout));
    EXPECT_EQ(error->localizedDescription(), "Read operation timed out");
}

TEST(TcpSocketRead, AnExtendedReadStillCompletes)
{
    dispatch::VirtualClock clock;
    Connected c;
    ASSERT_TRUE(c.ok);
    // The time-out of 1 second plus 10 more puts the new deadline at 11. The last advance takes
    // the clock to 21, so a timer left behind would ask again.
    c.s.delegate->answerTimeouts({10.0});
    c.s.socket->readDataToLength(3, 1, 4);
    clock.advance(1);
    ASSERT_TRUE(c.s.delegate->waitFor(Kind::ReadTimeoutAsked));
    c.peer.send("abc");
    auto read = c.s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "abc");
    clock.advance(20); // the timer went with the read
    EXPECT_EQ(c.s.delegate->count(Kind::ReadTimeoutAsked), 1u);
    EXPECT_TRUE(c.s.socket->isConnected());
}

TEST(TcpSocketWrite, AWriteThePeerDoesNotTakeTimesOut)
{
    dispatch::VirtualClock clock;
    Connected c;
    ASSERT_TRUE(c.ok);
    // 64 MiB is meant to exceed what the system's socket buffers hold. The peer never reads, so
    // the write stalls part of the way through.
    auto big = std::make_shared<const TcpBytes>(64 << 20, 'w');
    c.s.socket->writeData(big, 1, 5);
    clock.advance(1);
    auto asked = c.s.delegate->waitFor(Kind::WriteTimeoutAsked);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->tag, 5);
    EXPECT_GT(asked->length, 0u); // bytes done so far
    EXPECT_LT(asked->length, big->size());
    // No extension was set up in this test, so the one question is followed by the time-out.
    auto error = c.disconnectError();
    EXPECT_EQ(socketCode(error), static_cast<long>(TcpSocketError::WriteTimeout));
    EXPECT_EQ(error->localizedDescription(), "Write operation timed out");
}

TEST(TcpSocketWrite, WritesGoOutInOrderAndEmptyOnesAreIgnored)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    // The empty and the null write share tag 1, which would turn up in the tag list below if
    // either were queued.
    c.s.socket->writeData(std::make_shared<const TcpBytes>(), -1, 1);
    c.s.socket->writeData(nullptr, -1, 1);
    c.s.socket->writeData(makeTcpBytes("first "), -1, 2);
    c.s.socket->writeData(makeTcpBytes("second"), -1, 3);
    EXPECT_EQ(c.peer.receive(12), "first second");
    // The peer can have all twelve bytes before the delegate has recorded the second completion,
    // so the events are read only after this wait.
    ASSERT_TRUE(c.s.delegate->waitFor(Kind::Wrote, 2));
    std::vector<long> tags;
    for (const auto& e : c.s.delegate->events()) {
        if (e.kind == Kind::Wrote)
            tags.push_back(e.tag);
    }
    EXPECT_EQ(tags, (std::vector<long>{2, 3}));
}

TEST(TcpSocketClose, DisconnectAfterWritingFinishesTheQueuedWrites)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    c.s.socket->writeData(makeTcpBytes("one,"), -1, 1);
    c.s.socket->writeData(makeTcpBytes("two"), -1, 2);
    c.s.socket->disconnectAfterWriting();
    c.s.socket->writeData(makeTcpBytes(",three"), -1, 3); // refused
    c.s.socket->readDataWithTimeout(-1, 4);                // refused
    EXPECT_EQ(c.peer.receiveAll(), "one,two");
    // A close that the socket was asked for carries no error, unlike the peer's end, which is
    // reported as Closed.
    EXPECT_FALSE(c.disconnectError());
    EXPECT_EQ(c.s.delegate->count(Kind::Wrote), 2u);
    EXPECT_EQ(c.s.delegate->count(Kind::Read), 0u);
}

TEST(TcpSocketClose, DisconnectAfterReadingWaitsForTheQueuedRead)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    c.s.socket->readDataToLength(4, -1, 1);
    // Asked for while the read has no data yet, so the close has to wait until all four bytes are
    // in.
    c.s.socket->disconnectAfterReading();
    c.peer.send("data");
    auto read = c.s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "data");
    EXPECT_FALSE(c.disconnectError());

    Connected both;
    ASSERT_TRUE(both.ok);
    both.s.socket->readDataToLength(2, -1, 1);
    both.s.socket->writeData(makeTcpBytes("out"), -1, 2);
    both.s.socket->disconnectAfterReadingAndWriting();
    EXPECT_EQ(both.peer.receive(3), "out");
    // The write is done but the two-byte read is still open. Either one alone must not bring the
    // close.
    EXPECT_EQ(both.s.delegate->count(Kind::Disconnected), 0u);
    both.peer.send("in");
    EXPECT_FALSE(both.disconnectError());
    EXPECT_EQ(both.s.delegate->readText(), "in");
}

TEST(TcpSocketRead, HalfDuplexKeepsWritingAfterThePeersEnd)
{
    Connected c;
    ASSERT_TRUE(c.ok);
    // Set before the peer's end arrives, as the socket would otherwise take that end as a reason
    // to close.
    c.s.socket->setAutoDisconnectOnClosedReadStream(false);
    c.s.socket->readDataWithTimeout(-1, 1);
    // Ends only the direction from the peer to the socket; the peer can still receive.
    c.peer.shutdownWrite();
    ASSERT_TRUE(c.s.delegate->waitFor(Kind::ReadStreamClosed));
    c.s.socket->writeData(makeTcpBytes("still here"), -1, 2);
    EXPECT_EQ(c.peer.receive(10), "still here");
    EXPECT_TRUE(c.s.socket->isConnected());
    c.s.socket->disconnect();
    EXPECT_FALSE(c.disconnectError());
}

TEST(TcpSocketRead, ReadsBeforeAConnectAreDropped)
{
    // Connected is not used here, because its constructor connects and the first read has to be
    // queued before that.
    PlainPeer peer;
    SocketUnderTest s;
    s.socket->readDataWithTimeout(-1, 1); // not started: dropped
    ASSERT_TRUE(s.socket->connectToHost("127.0.0.1", static_cast<std::uint16_t>(peer.port())).ok());
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(s.delegate->waitFor(Kind::Connected));
    peer.send("late");
    s.socket->readDataWithTimeout(-1, 2);
    auto read = s.delegate->waitFor(Kind::Read);
    ASSERT_TRUE(read);
    // Had the early read been kept, it would have taken "late" under tag 1.
    EXPECT_EQ(read->tag, 2);
    EXPECT_EQ(read->text, "late");
}
