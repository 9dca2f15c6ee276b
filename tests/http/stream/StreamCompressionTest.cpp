// gzip both ways: whole data, pieces, files of any size (checked with
// `gzip -t`), the error texts, the inflate limit and truncated input.
#include "foundation/FileUtil.h"
#include "http/stream/StreamDataCompressor.h"
#include "http/stream/StreamDataDecompressor.h"
#include "http/stream/StreamHTTPRequestErrors.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace tov;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The same size and seed give the same bytes on every run, so a failure can be repeated. Values
// stay within 0 to 15, so each byte carries four bits of information and can shrink to about half.
Bytes randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(random() % 16); // compressible but not trivial
    return out;
}

// An outside judge of the format: compressor and decompressor could share a mistake and still
// agree with each other. It needs the gzip tool on the path; if the tool is absent, the shell's
// non-zero status also reads as a rejection.
bool gzipAccepts(const std::filesystem::path& path)
{
    std::string command = "gzip -t '" + path.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST(StreamCompression, WholeDataRoundTrips)
{
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{262144}, std::size_t{1000003}}) {
        Bytes data = randomBytes(size, static_cast<unsigned>(size));
        fd::Error error;
        auto compressed = StreamDataCompressor::compressData(data, &error);
        ASSERT_TRUE(compressed) << size;
        // A gzip member has at least a 10-byte header and an 8-byte trailer, so 18 bytes is the
        // floor even for one byte of input.
        ASSERT_GE(compressed->size(), 18u);
        EXPECT_EQ((*compressed)[0], 0x1f); // gzip header
        EXPECT_EQ((*compressed)[1], 0x8b);
        auto inflated = StreamDataDecompressor::uncompressData(*compressed, &error);
        ASSERT_TRUE(inflated) << size;
        EXPECT_EQ(*inflated, data) << size;
    }
    // Empty input gives no result yet leaves the error as it was, so a caller cannot rely on the
    // error alone to notice this case. The "mark" domain would be lost if either call wrote to it.
    fd::Error untouched = fd::Error::withDescription("mark", 1, "untouched");
    EXPECT_FALSE(StreamDataCompressor::compressData({}, &untouched));
    EXPECT_FALSE(StreamDataDecompressor::uncompressData({}, &untouched));
    EXPECT_EQ(untouched.domain(), "mark");
}

TEST(StreamCompression, PiecesMakeOneStream)
{
    Bytes data = randomBytes(500000, 3);
    auto compressor = StreamDataCompressor::compressor();
    Bytes joined;
    for (std::size_t at = 0; at < data.size(); at += 70000) {
        std::size_t n = std::min<std::size_t>(70000, data.size() - at);
        fd::Error error;
        // The last argument tells the compressor to finish the stream and must be true for the
        // final piece only. Here 500000 bytes make seven pieces of 70000 and an eighth of 10000,
        // which carries the flag. A piece may come back empty while data is still buffered, so
        // only the presence of a result is checked.
        auto piece = compressor->compressBytes(data.data() + at, n, &error, at + n == data.size());
        ASSERT_TRUE(piece);
        joined.insert(joined.end(), piece->begin(), piece->end());
    }
    // Finishing the data does not close the stream: it stays ready until closeStream is called,
    // whose false result means no error.
    EXPECT_TRUE(compressor->streamReady());
    auto decompressor = StreamDataDecompressor::decompressor();
    Bytes out;
    // Slices of 1000 bytes ignore where the compressed pieces met, so the decompressor has to
    // carry its state from one call to the next.
    for (std::size_t at = 0; at < joined.size(); at += 1000) {
        std::size_t n = std::min<std::size_t>(1000, joined.size() - at);
        fd::Error error;
        auto piece = decompressor->uncompressBytes(joined.data() + at, n, &error);
        ASSERT_TRUE(piece);
        out.insert(out.end(), piece->begin(), piece->end());
    }
    EXPECT_EQ(out, data);
    EXPECT_FALSE(compressor->closeStream());
    EXPECT_FALSE(compressor->streamReady());
}

TEST(StreamCompression, FilesOfAnySizeBecomeCompleteGzipFiles)
{
    tov::testing::TempDir dir;
    // Size 0 matters because an empty file must still become a valid gzip file, whereas
    // compressData gives nothing for empty data. Two sizes are exact multiples of 256 KiB, where
    // the end of the file may coincide with the end of a read; 600000 is not.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{262144}, std::size_t{524288}, std::size_t{600000}}) {
        Bytes data = randomBytes(size, 9);
        auto source = dir.path() / ("source" + std::to_string(size));
        auto packed = dir.path() / ("packed" + std::to_string(size) + ".gz");
        auto unpacked = dir.path() / ("unpacked" + std::to_string(size));
        ASSERT_TRUE(fd::writeFileAtomically(source, std::span<const std::uint8_t>(data)));
        fd::Error error;
        ASSERT_TRUE(StreamDataCompressor::compressDataFromFile(source, packed, &error)) << error.description();
        EXPECT_TRUE(gzipAccepts(packed)) << size;
        ASSERT_TRUE(StreamDataDecompressor::uncompressDataFromFile(packed, unpacked, &error)) << error.description();
        auto back = fd::readFile(unpacked);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, std::string(data.begin(), data.end())) << size;
    }
}

TEST(StreamCompression, FileErrorsSayWhatFailed)
{
    tov::testing::TempDir dir;
    auto missing = dir.path() / "missing";
    auto target = dir.path() / "target";
    fd::Error error;
    EXPECT_FALSE(StreamDataCompressor::compressDataFromFile(missing, target, &error));
    EXPECT_EQ(error.domain(), kStreamHTTPRequestErrorDomain);
    EXPECT_EQ(error.code(), kStreamCompressionError);
    EXPECT_EQ(error.localizedDescription(), "Compression of " + missing.string() + " failed the file does not exist");
    EXPECT_TRUE(fd::fileExists(target)); // made before the source was looked for

    // Source and output are both unusable here, and the message names the output, so the output is
    // created before the source is looked for. Its parent directory does not exist, which makes
    // creation fail.
    EXPECT_FALSE(StreamDataDecompressor::uncompressDataFromFile(missing, dir.path() / "nowhere" / "x", &error));
    EXPECT_EQ(error.localizedDescription(), "Decompression of " + missing.string() +
                                                " failed because we were to create a file at " +
                                                (dir.path() / "nowhere" / "x").string());

    // A thousand letters have no gzip header, so zlib reports its data error, -3, and the number
    // goes into the text.
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "notgzip", std::string(1000, 'n')));
    EXPECT_FALSE(StreamDataDecompressor::uncompressDataFromFile(dir.path() / "notgzip", target, &error));
    EXPECT_EQ(error.localizedDescription(), "Decompression of data failed with code -3");
}

TEST(StreamCompression, InflatingStopsAtTheLimitAndAtTheEndOfTheStream)
{
    // Eight MiB of zeros pack into very little, so the small input passes the 1 MiB limit only
    // while it is being inflated.
    Bytes zeros(8 << 20, 0);
    auto bomb = StreamDataCompressor::compressData(zeros);
    ASSERT_TRUE(bomb);
    StreamDataDecompressor::setMaximumInflatedLength(std::uint64_t{1} << 20);
    fd::Error error;
    EXPECT_FALSE(StreamDataDecompressor::uncompressData(*bomb, &error));
    EXPECT_EQ(error.code(), kStreamCompressionError);
    // The limit is class-wide, and an empty value lifts it. The same bytes then inflate fully,
    // which shows that the limit alone caused the failure.
    StreamDataDecompressor::setMaximumInflatedLength(std::nullopt);
    auto whole = StreamDataDecompressor::uncompressData(*bomb, &error);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), zeros.size());

    // A body right at a limit that is no power of two: its buffer never
    // grows past the limit (doubling would, with an old copy beside it).
    constexpr std::size_t kLimit = 3 << 18;
    StreamDataDecompressor::setMaximumInflatedLength(kLimit);
    auto atTheLimit = StreamDataDecompressor::uncompressData(*StreamDataCompressor::compressData(Bytes(kLimit, 0)));
    // Lifted before the assertions, since a failed ASSERT leaves the test at once and would keep
    // the limit in place for later tests.
    StreamDataDecompressor::setMaximumInflatedLength(std::nullopt);
    ASSERT_TRUE(atTheLimit);
    EXPECT_EQ(atTheLimit->size(), kLimit);
    EXPECT_EQ(atTheLimit->capacity(), kLimit);

    // Two members: only the first is inflated.
    auto one = *StreamDataCompressor::compressData(Bytes{'o', 'n', 'e'});
    auto two = *StreamDataCompressor::compressData(Bytes{'t', 'w', 'o'});
    Bytes both = one;
    both.insert(both.end(), two.begin(), two.end());
    EXPECT_EQ(StreamDataDecompressor::uncompressData(both), (Bytes{'o', 'n', 'e'}));
    // The same from a file (larger members, so the first ends inside a read).
    tov::testing::TempDir dir;
    // With four random bits per byte, the first member still takes roughly 150000 bytes when
    // compressed.
    Bytes first = randomBytes(300000, 4);
    Bytes members = *StreamDataCompressor::compressData(first);
    auto second = *StreamDataCompressor::compressData(randomBytes(1000, 5));
    members.insert(members.end(), second.begin(), second.end());
    ASSERT_TRUE(fd::writeFileAtomically(dir.path() / "two.gz", std::span<const std::uint8_t>(members)));
    fd::Error fileError;
    ASSERT_TRUE(StreamDataDecompressor::uncompressDataFromFile(dir.path() / "two.gz", dir.path() / "two", &fileError))
        << fileError.description();
    auto inflated = fd::readFile(dir.path() / "two");
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, std::string(first.begin(), first.end()));

    // Data cut short is an error, not a shorter body.
    Bytes cut(bomb->begin(), bomb->begin() + static_cast<long>(bomb->size() / 2));
    EXPECT_FALSE(StreamDataDecompressor::uncompressData(cut, &error));
    EXPECT_EQ(error.code(), kStreamCompressionError);
}
