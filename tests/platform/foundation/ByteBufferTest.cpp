// A buffer growing toward a limit: every growth copies at most half the
// limit, the room never passes the limit while the contents fit it, and the
// bytes arrive whole and in order.
#include "foundation/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace tov;

TEST(ByteBuffer, GrowsTowardTheLimitWithoutOvershootingIt)
{
    struct Case {
        std::uint64_t limit;
        std::size_t piece;
    };
    // Limits that doubling from the pieces overshoots, and one it meets exactly.
    const Case cases[] = {{48 << 20, 262144}, {48 << 20, 16312}, {1000, 7}, {100, 100}, {4 << 20, 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", pieces of " + std::to_string(c.piece));
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint8_t> piece(c.piece);
        std::uint8_t next = 0;
        while (buffer.size() + piece.size() <= c.limit) {
            for (auto& byte : piece)
                byte = next++;
            const std::size_t room = buffer.capacity();
            fd::appendWithin(buffer, piece, c.limit);
            if (buffer.capacity() != room) {
                EXPECT_LE(room, c.limit / 2) << "a growth that copied more than half the limit";
            }
            EXPECT_LE(buffer.capacity(), c.limit);
        }
        for (std::size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i)) << "at " << i;
    }
}

TEST(ByteBuffer, PastTheLimitTakesWhatTheBytesNeed)
{
    std::vector<std::uint8_t> buffer;
    fd::appendWithin(buffer, std::vector<std::uint8_t>(60), 100);
    fd::appendWithin(buffer, std::vector<std::uint8_t>(60), 100);
    EXPECT_EQ(buffer.size(), 120u);
    fd::appendWithin(buffer, std::vector<std::uint8_t>(1000), std::uint64_t(-1));
    EXPECT_EQ(buffer.size(), 1120u) << "no limit: plain growth";
}
