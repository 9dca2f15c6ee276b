// Gzip output checked with the real gzip tool; stream life of a compressor.
#include "core/crypto/GzipCompressor.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <random>

using namespace tov;

namespace {

// Compresses known input and lets the system's gzip program unpack it, so the output is judged by
// an independent reader and not by the project's own code. The one-shot call is tried on whole
// inputs; a compressor object is tried in pieces, after closing and after a new setup.
std::string asString(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string noise(std::size_t length)
{
    // The seed is fixed, so each run compresses the same bytes and a failure can be repeated.
    std::mt19937 random(42);
    std::string out(length, '\0');
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

TEST(GzipCompressor, OutputInflatesWithGzip)
{
    const std::pair<const char*, std::string> cases[] = {
        {"one byte", "x"},
        {"short text", "hello, hello, hello"},
        {"repetitive", std::string(200000, 'a')},
        {"incompressible", noise(100000)},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        auto gz = GzipCompressor::compressData(input);
        ASSERT_TRUE(gz);
        // A gzip member has at least a 10-byte header and an 8-byte trailer. The first bytes after
        // that check are the gzip signature and 8 for deflate.
        ASSERT_GE(gz->size(), 18u);
        EXPECT_EQ((*gz)[0], 0x1F);
        EXPECT_EQ((*gz)[1], 0x8B);
        EXPECT_EQ((*gz)[2], 0x08);
        auto restored = tov::testing::runCommand("gzip -dc", asString(*gz));
        ASSERT_TRUE(restored);
        EXPECT_EQ(*restored, input);
    }
}

TEST(GzipCompressor, EmptyDataGivesNothing)
{
    EXPECT_FALSE(GzipCompressor::compressData(""));
    // Asking to finish does not help when there is no input: no empty member comes out.
    EXPECT_FALSE(GzipCompressor::compressor()->compressBytes("", 0, ShouldFinish::Yes));
}

TEST(GzipCompressor, PiecesOfOneStreamJoinIntoOneMember)
{
    auto compressor = GzipCompressor::compressor();
    ASSERT_TRUE(compressor->streamReady());
    const std::string first(5000, 'p');
    const std::string second = noise(3000);
    // Deflate may hold back input until the stream finishes, so this piece need not unpack by
    // itself; only the two joined in order make a complete member.
    auto a = compressor->compressBytes(first.data(), first.size(), ShouldFinish::No);
    auto b = compressor->compressBytes(second.data(), second.size(), ShouldFinish::Yes);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(compressor->streamReady()) << "compressing does not end the stream";
    auto restored = tov::testing::runCommand("gzip -dc", asString(*a) + asString(*b));
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, first + second);
}

TEST(GzipCompressor, ClosedStreamCompressesNothingUntilSetUpAgain)
{
    auto compressor = GzipCompressor::compressor();
    compressor->closeStream();
    EXPECT_FALSE(compressor->streamReady());
    EXPECT_FALSE(compressor->compressBytes("abc", 3, ShouldFinish::Yes));
    compressor->closeStream(); // closing twice is harmless
    // A new setup must start a new stream with its own header, or gzip would refuse the output
    // below.
    compressor->setupStream();
    ASSERT_TRUE(compressor->streamReady());
    auto gz = compressor->compressBytes("abc", 3, ShouldFinish::Yes);
    ASSERT_TRUE(gz);
    EXPECT_EQ(tov::testing::runCommand("gzip -dc", asString(*gz)), "abc");
}

} // namespace
