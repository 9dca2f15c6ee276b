// The deflate and inflate streams under every gzip reader and writer.
#include "foundation/Zlib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using namespace tov;
using fd::InflateResult;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Uses EXPECT because an ASSERT cannot return from a function that has a result.
std::vector<std::uint8_t> gzipOf(std::string_view text)
{
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(fd::deflateData(bytesOf(text), fd::appendingTo(out)));
    return out;
}

// Text that compresses, long enough to fill several output pieces.
std::string sampleText(std::size_t size)
{
    // The fixed seed gives the same text in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string text;
    while (text.size() < size)
        text += "word" + std::to_string(random() % 500) + ' ';
    // The loop stops up to one word too far; this cuts the text to the exact size, perhaps in the
    // middle of a word.
    text.resize(size);
    return text;
}

std::vector<std::uint8_t> zlibWrapped(std::string_view text)
{
    // The bound is the worst case for the buffer. compress then overwrites length with the size
    // really used, which the later resize needs.
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::vector<std::uint8_t> out(length);
    EXPECT_EQ(compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    out.resize(length);
    return out;
}

} // namespace

TEST(Zlib, WholeDataComesBackThroughEitherHeader)
{
    const std::string text = sampleText(600000);
    const std::vector<std::uint8_t> gzip = gzipOf(text);
    // A gzip header takes at least 10 bytes and the trailer 8. Stopping here also keeps the two
    // index reads below in range.
    ASSERT_GE(gzip.size(), 18u);
    EXPECT_EQ(gzip[0], 0x1F);
    EXPECT_EQ(gzip[1], 0x8B);

    std::string out;
    EXPECT_EQ(fd::inflateData(gzip, fd::appendingTo(out)), InflateResult::Done);
    EXPECT_EQ(out, text);

    // The sink appends, so the text of the earlier pass has to go first.
    out.clear();
    EXPECT_EQ(fd::inflateData(zlibWrapped(text), fd::appendingTo(out)), InflateResult::Done);
    EXPECT_EQ(out, text);

    out.clear();
    EXPECT_EQ(fd::inflateData(zlibWrapped(text), fd::appendingTo(out), {.header = fd::Inflater::Header::Gzip}),
              InflateResult::Corrupt)
        << "a gzip-only reader refuses the zlib header";
}

TEST(Zlib, WholeDataRules)
{
    const std::vector<std::uint8_t> gzip = gzipOf("hello, hello, hello");
    std::vector<std::uint8_t> padded = gzip;
    padded.push_back('x');
    // The gzip trailer is 8 bytes, a checksum and then the length. Dropping 4 removes only the
    // length: the compressed text is complete, yet the stream still counts as cut short.
    const std::vector<std::uint8_t> cut(gzip.begin(), gzip.end() - 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        fd::InflateRules rules;
        InflateResult expected;
    };
    // The text is 19 bytes long, so a limit of 19 passes and 18 does not: the limit itself is
    // allowed. Empty input is Truncated, not Corrupt, and bytes after the end are accepted unless
    // the rules say otherwise.
    const Case cases[] = {
        {"exact", gzip, {}, InflateResult::Done},
        {"at the limit", gzip, {.limit = 19}, InflateResult::Done},
        {"past the limit", gzip, {.limit = 18}, InflateResult::TooLarge},
        {"cut short", cut, {}, InflateResult::Truncated},
        {"empty", {}, {}, InflateResult::Truncated},
        {"not compressed", bytesOf("hello"), {}, InflateResult::Corrupt},
        {"bytes after, allowed", padded, {}, InflateResult::Done},
        {"bytes after, refused", padded, {.bytesAfterEnd = false}, InflateResult::BytesAfterEnd},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(fd::inflateData(c.data, fd::appendingTo(out), c.rules), c.expected) << c.name;
        // After other results the output is left unchecked, as part of the text may already have
        // reached the sink.
        if (c.expected == InflateResult::Done) {
            EXPECT_EQ(out, "hello, hello, hello") << c.name;
        }
    }
}

TEST(Zlib, StreamsTakeInputInAnyPiecesAndHandOutputInBoundedPieces)
{
    const std::string text = sampleText(300000);
    fd::Deflater deflater(1000);
    ASSERT_TRUE(deflater.ready());
    std::vector<std::uint8_t> gzip;
    std::size_t largestPiece = 0;
    // Each sink writes through references to the vector it was given and to the shared
    // largestPiece, which is why that is set back to 0 before inflating.
    auto collect = [&](std::vector<std::uint8_t>& into) {
        return [&](const std::uint8_t* bytes, std::size_t length) {
            largestPiece = std::max(largestPiece, length);
            into.insert(into.end(), bytes, bytes + length);
            return true;
        };
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // 300000 bytes in steps of 7777 make 39 calls, the last with 4474 bytes, so input sizes never
    // line up with the 1000-byte output pieces.
    for (std::size_t at = 0; at < text.size(); at += 7777) {
        const std::size_t n = std::min<std::size_t>(7777, text.size() - at);
        EXPECT_EQ(deflater.deflate({bytes + at, n}, false, collect(gzip)), fd::ZStatus::Ok);
    }
    // No input is left; this call only finishes the stream and hands out what the deflater still
    // holds.
    EXPECT_EQ(deflater.deflate({}, true, collect(gzip)), fd::ZStatus::Ended);
    EXPECT_LE(largestPiece, 1000u);

    largestPiece = 0;
    // The limit is exactly the text's size, so it must not trip on the final byte.
    fd::Inflater inflater(fd::Inflater::Header::GzipOrZlib, text.size(), 4096);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < gzip.size(); at += 333) {
        const std::size_t n = std::min<std::size_t>(333, gzip.size() - at);
        const fd::ZStatus status = inflater.inflate({gzip.data() + at, n}, collect(out));
        // Ended may come only with the piece holding the stream's last byte, trailer included; an
        // earlier one would mean the trailer was not waited for.
        EXPECT_EQ(status, at + n == gzip.size() ? fd::ZStatus::Ended : fd::ZStatus::Ok) << at;
    }
    EXPECT_TRUE(inflater.ended());
    EXPECT_LE(largestPiece, 4096u);
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(Zlib, ASinkThatRefusesStopsTheCoding)
{
    const std::vector<std::uint8_t> gzip = gzipOf(sampleText(100000));
    fd::Inflater inflater(fd::Inflater::Header::GzipOrZlib, UINT64_MAX, 1024);
    int pieces = 0;
    // The sink accepts two pieces and refuses the third. The full text would need at least 98
    // pieces of 1024 bytes, so a count of exactly 3 shows that nothing is handed over after a
    // refusal.
    EXPECT_EQ(inflater.inflate(gzip, [&](const std::uint8_t*, std::size_t) { return ++pieces < 3; }),
              fd::ZStatus::SinkRefused);
    EXPECT_EQ(pieces, 3);

    fd::Deflater deflater(64);
    EXPECT_EQ(deflater.deflate(bytesOf(sampleText(10000)), true, [](const std::uint8_t*, std::size_t) { return false; }),
              fd::ZStatus::SinkRefused);
}
