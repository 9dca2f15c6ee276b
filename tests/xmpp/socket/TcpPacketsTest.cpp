// The pre-buffer's storage rules and the read packets' length rules and
// terminator searches, without a descriptor.
#include "xmpp/socket/TcpPackets.h"
#include "xmpp/socket/TcpSocketPreBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tov;

namespace {

// Fills the buffer in the order its interface needs: room first, then the copy, then the count.
// writeBuffer is asked for after the room is made, so the pointer belongs to storage that holds
// the whole text, and the bytes count as available once didWrite has been told of them.
void put(TcpSocketPreBuffer& buffer, std::string_view text)
{
    buffer.ensureCapacityForWrite(text.size());
    std::memcpy(buffer.writeBuffer(), text.data(), text.size());
    buffer.didWrite(text.size());
}

// Starts at startOffset, so bytes that lie in front of the packet's own part of a buffer are left
// out.
std::string taken(const TcpReadPacket& packet)
{
    return std::string(reinterpret_cast<const char*>(packet.buffer->data() + packet.startOffset), packet.bytesDone);
}

// A packet without a caller's buffer, without a time-out (-1) and without a fixed length (0), so
// the terminator and maxLength alone decide where the read ends. A maxLength of 0 means no limit.
TcpReadPacket termPacket(std::string_view term, std::size_t maxLength = 0)
{
    return TcpReadPacket(nullptr, 0, maxLength, -1, 0, TcpBytes(term.begin(), term.end()), 7);
}

void append(TcpReadPacket& packet, std::string_view text)
{
    // An empty text leaves the packet as it was constructed, so the cases with nothing in "before"
    // test a packet that has never grown.
    if (text.empty())
        return;
    packet.ensureCapacityForAdditionalDataOfLength(text.size());
    std::memcpy(packet.writePosition(), text.data(), text.size());
    // The count is kept by hand here; without it a second append would not land behind the first.
    packet.bytesDone += text.size();
}

} // namespace

// Follows one buffer through growth, draining and reset, so each expectation depends on the steps
// before it.
TEST(TcpSocketPreBuffer, GrowsByTheShortfallAndRewindsWhenDrained)
{
    TcpSocketPreBuffer buffer(8);
    EXPECT_EQ(buffer.availableSpace(), 8u);
    put(buffer, "abcdef");
    // Six of the 8 bytes are written and four read: two stay readable and two are free at the end.
    buffer.didRead(4);
    EXPECT_EQ(buffer.availableBytes(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.readBuffer()), 2), "ef");
    // Space in front of the read position does not come back before draining.
    EXPECT_EQ(buffer.availableSpace(), 2u);
    // Five bytes are wanted and two are free, so the buffer grows by the missing three: 8 + 3 =
    // 11. The two unread bytes must survive the growth.
    buffer.ensureCapacityForWrite(5);
    EXPECT_EQ(buffer.capacity(), 11u);
    EXPECT_EQ(buffer.availableSpace(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.readBuffer()), 2), "ef");
    // Reading the last two bytes empties the buffer, which sends both positions back to the start
    // and frees all 11 bytes.
    buffer.didRead(2);
    EXPECT_EQ(buffer.availableBytes(), 0u);
    EXPECT_EQ(buffer.availableSpace(), 11u);
    buffer.ensureCapacityForWrite(3); // never shrinks
    EXPECT_EQ(buffer.capacity(), 11u);
    std::uint8_t* at = nullptr;
    std::size_t space = 0;
    buffer.getWriteBuffer(&at, &space);
    EXPECT_EQ(at, buffer.readBuffer());
    EXPECT_EQ(space, 11u);
    put(buffer, "xy");
    // Unlike didRead, reset drops the two bytes although nobody has read them.
    buffer.reset();
    EXPECT_EQ(buffer.availableBytes(), 0u);
}

TEST(TcpReadPacket, LengthRules)
{
    // A fixed length of 10 allocates its buffer at once, and the packet owns it.
    TcpReadPacket fixed(nullptr, 0, 0, -1, 10, {}, 1);
    EXPECT_EQ(fixed.buffer->size(), 10u);
    EXPECT_TRUE(fixed.bufferOwner);
    fixed.bytesDone = 4;
    // Six of the 10 bytes are missing, so a hint of 100 is cut to 6, while a hint of 3 is below
    // that and stands.
    EXPECT_EQ(fixed.readLengthForNonTermWithHint(100), 6u);
    EXPECT_EQ(fixed.readLengthForNonTermWithHint(3), 3u);

    TcpReadPacket limited(nullptr, 0, 5, -1, 0, {}, 1);
    // The limit of 5 less the 2 bytes done leaves 3.
    limited.bytesDone = 2;
    EXPECT_EQ(limited.readLengthForNonTermWithHint(100), 3u);
    TcpReadPacket open(nullptr, 0, 0, -1, 0, {}, 1);
    EXPECT_EQ(open.readLengthForNonTermWithHint(100), 100u);

    // The caller's buffer has 20 bytes and the packet starts at offset 3, so 17 can be read
    // straight into it. A hint of 18 would not fit, and the packet asks for the pre-buffer
    // instead.
    auto caller = std::make_shared<TcpBytes>(20, 'z');
    TcpReadPacket given(caller, 3, 0, -1, 0, TcpBytes{'\n'}, 1);
    EXPECT_FALSE(given.bufferOwner);
    EXPECT_EQ(given.originalBufferLength, 20u);
    bool preBuffer = true;
    EXPECT_EQ(given.readLengthForTermWithHint(17, &preBuffer), 17u);
    EXPECT_FALSE(preBuffer); // 17 bytes fit behind offset 3
    EXPECT_EQ(given.readLengthForTermWithHint(18, &preBuffer), 18u);
    EXPECT_TRUE(preBuffer);
    TcpReadPacket capped(nullptr, 0, 10, -1, 0, TcpBytes{'\n'}, 1);
    // Room for 20 bytes is made first, so the limit and not the space decides: 10 - 4 = 6 bytes,
    // which fit without the pre-buffer.
    capped.ensureCapacityForAdditionalDataOfLength(20);
    capped.bytesDone = 4;
    EXPECT_EQ(capped.readLengthForTermWithHint(100, &preBuffer), 6u);
    EXPECT_FALSE(preBuffer);
}

TEST(TcpReadPacket, TerminatorSearchInThePreBuffer)
{
    struct Case {
        const char* term;
        const char* before; // already in the packet
        const char* pre;
        std::size_t maxLength;
        // How many bytes may leave the pre-buffer, up to and including the terminator: "ab\r\ncd"
        // gives 4 and leaves "cd" for the next read.
        std::size_t take;
        bool found;
    };
    const Case cases[] = {
        {"\r\n", "", "ab\r\ncd", 0, 4, true},
        {"\r\n", "ab\r", "\ncd", 0, 1, true},     // straddles the packet's tail
        {"\r\n", "ab", "cd", 0, 2, false},
        {"abc", "xa", "bcz", 0, 2, true},          // two packet bytes take part
        {"abc", "xab", "cz", 0, 1, true},
        {"abc", "", "ab", 0, 2, false},            // fewer bytes than a terminator
        {"\n", "", "0123456789\n", 10, 10, false}, // the limit stops the search
        {"\n", "", "012\n456", 10, 4, true},
        {"aa", "a", "aa", 0, 1, true},             // the earliest match wins
    };
    for (const Case& c : cases) {
        TcpReadPacket packet = termPacket(c.term, c.maxLength);
        append(packet, c.before);
        TcpSocketPreBuffer pre(4);
        put(pre, c.pre);
        // Starts as the opposite of the expected answer, so a search that never sets it fails the
        // case.
        bool found = !c.found;
        EXPECT_EQ(packet.readLengthForTermWithPreBuffer(pre, &found), c.take) << c.term << "|" << c.before << "|" << c.pre;
        EXPECT_EQ(found, c.found) << c.term << "|" << c.before << "|" << c.pre;
    }
}

TEST(TcpReadPacket, TerminatorSearchAfterReadingIntoThePacket)
{
    struct Case {
        const char* term;
        const char* before;
        const char* added;
        // The number of bytes behind the terminator, which belong to the next read, or -1 when
        // none was found. In "abc\r" followed by "\ndef" the terminator ends after the "\n", so
        // "def" gives 3.
        ssize_t overflow;
    };
    const Case cases[] = {
        {"\r\n", "abc\r", "\ndef", 3}, // straddles old and new bytes
        {"\r\n", "", "ab\r\n", 0},
        {"\r\n", "ab", "cd", -1},
        {"\r\n", "\r\n", "x", -1},     // a terminator wholly in the old bytes is not looked at again
        {"END", "xxEN", "Dyy", 2},
    };
    for (const Case& c : cases) {
        TcpReadPacket packet = termPacket(c.term);
        append(packet, c.before);
        std::size_t old = packet.bytesDone;
        append(packet, c.added);
        // The search expects new bytes to lie in the buffer but not yet to be counted, as they do
        // just after a read. The count therefore goes back to the old value, and the number of new
        // bytes is passed separately.
        packet.bytesDone = old;
        EXPECT_EQ(packet.searchForTermAfterPreBuffering(std::strlen(c.added)), c.overflow) << c.before << c.added;
    }
    TcpReadPacket grown = termPacket("\n");
    append(grown, "hello");
    EXPECT_EQ(taken(grown), "hello");
}
