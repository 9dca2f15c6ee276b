// The crash-time output file, the field encoder, the diagnostic line and the
// crash-time formatter.
#include "ReportSupport.h"
#include "analytics/crash/AsyncFile.h"
#include "analytics/crash/Diagnostics.h"
#include "analytics/crash/FieldEncoder.h"
#include "foundation/FileUtil.h"

#include "crashlog.pb-c.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <vector>

using namespace tov;
using namespace tov::testing;

namespace {

// A fresh, empty file in its own temporary directory. The order of the members matters, since they
// are initialised in that order: path needs dir, and fd needs path. The struct does not close fd;
// a test hands it to crashlog_async_file_init, and a successful crashlog_async_file_close closes
// it.
struct OutputFile {
    TempDir dir;
    std::filesystem::path path = dir.path() / "out";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    // Reads through the path, so it shows only what has reached the file. Bytes still in the
    // writer's buffer are absent, which is how the tests tell buffered from written.
    std::string contents() const { return fd::readFile(path).ok() ? *fd::readFile(path) : "<unreadable>"; }
};

// Takes ints so that values such as 0xfe can stand in braces without a narrowing error. Building
// byte by byte keeps zeros, at which a C string would end.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The field as the encoder writes it to a file.
std::string packed(std::uint32_t field, int type, const void* value)
{
    OutputFile out;
    crashlog_async_file file;
    crashlog_async_file_init(&file, out.fd, 0);
    const std::size_t size = crashlog_writer_pack(&file, field, type, value);
    crashlog_async_file_close(&file);
    const std::string written = out.contents();
    EXPECT_EQ(size, written.size());
    // With a null file the encoder writes nothing and returns the same size. A caller can thus add
    // up the length of a nested message before writing it.
    EXPECT_EQ(crashlog_writer_pack(nullptr, field, type, value), size);
    return written;
}

// Through the va_list form, so the compiler does not judge the arguments.
std::string formatted(const char* format, ...)
{
    // Room for 127 characters and the terminator; a longer result would be cut.
    char buffer[128];
    std::va_list args;
    va_start(args, format);
    crashlog_async_vformat(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Gives one short message and one of 300 characters, far over the limit, from a function whose
// name the test looks for in the output.
__attribute__((noinline)) void reportTwoThings()
{
    CRASHLOG_DIAG("first %d", 1);
    CRASHLOG_DIAG("%s", std::string(300, 'x').c_str());
}

} // namespace

TEST(AsyncFileTest, AWriteLargerThanTheBufferGoesOutAfterWhatIsBuffered)
{
    OutputFile out;
    crashlog_async_file file;
    // A limit of 0 means no limit.
    crashlog_async_file_init(&file, out.fd, 0);
    ASSERT_TRUE(crashlog_async_file_write(&file, "abc", 3));
    EXPECT_EQ(out.contents(), "") << "small writes stay in the buffer";
    const std::string large(300, 'L');
    // The three buffered bytes have to go out before the large block, or the file would hold them
    // in the wrong order.
    ASSERT_TRUE(crashlog_async_file_write(&file, large.data(), large.size()));
    EXPECT_EQ(out.contents(), "abc" + large);
    ASSERT_TRUE(crashlog_async_file_write(&file, "z", 1));
    // The "z" was only buffered, so it is the close that writes it out.
    ASSERT_TRUE(crashlog_async_file_close(&file));
    EXPECT_EQ(out.contents(), "abc" + large + "z");
}

TEST(AsyncFileTest, ABufferThatWouldOverflowIsWrittenOutFirst)
{
    OutputFile out;
    crashlog_async_file file;
    crashlog_async_file_init(&file, out.fd, 0);
    const std::string first(200, 'a');
    const std::string second(100, 'b');
    ASSERT_TRUE(crashlog_async_file_write(&file, first.data(), first.size()));
    // The 200 bytes held and these 100 do not fit together. The first block is written out and the
    // second takes its place in the buffer, where it stays until the flush.
    ASSERT_TRUE(crashlog_async_file_write(&file, second.data(), second.size()));
    EXPECT_EQ(out.contents(), first);
    ASSERT_TRUE(crashlog_async_file_flush(&file));
    EXPECT_EQ(out.contents(), first + second);
    ASSERT_TRUE(crashlog_async_file_close(&file));
}

TEST(AsyncFileTest, TheLimitRefusesAWriteThatWouldPassItWholeAndTakesOneThatFillsIt)
{
    OutputFile out;
    crashlog_async_file file;
    crashlog_async_file_init(&file, out.fd, 65536);
    // Leaves 65536 - 65526 = 10 bytes. Eleven more are refused whole, with nothing of them
    // written, and the space stays 10; ten more fill the file exactly, after which even one byte
    // is refused.
    const std::string block(65526, 'x');
    ASSERT_TRUE(crashlog_async_file_write(&file, block.data(), block.size()));
    EXPECT_EQ(crashlog_async_file_space(&file), 10u);
    EXPECT_FALSE(crashlog_async_file_write(&file, "01234567890", 11)) << "the total would be 65537";
    EXPECT_EQ(crashlog_async_file_space(&file), 10u);
    EXPECT_TRUE(crashlog_async_file_write(&file, "0123456789", 10));
    EXPECT_FALSE(crashlog_async_file_write(&file, "!", 1));
    // A write refused for the limit is not an output error: the file still flushes and closes
    // normally.
    ASSERT_TRUE(crashlog_async_file_close(&file));
    EXPECT_EQ(out.contents(), block + "0123456789");
}

TEST(AsyncFileTest, WithoutALimitEverythingIsTaken)
{
    OutputFile out;
    crashlog_async_file file;
    crashlog_async_file_init(&file, out.fd, 0);
    // The largest value stands for "no limit", so a caller can compare a size with the space
    // without a special case.
    EXPECT_EQ(crashlog_async_file_space(&file), std::numeric_limits<std::uint64_t>::max());
    const std::string block(70000, 'y');
    EXPECT_TRUE(crashlog_async_file_write(&file, block.data(), block.size()));
    ASSERT_TRUE(crashlog_async_file_close(&file));
    EXPECT_EQ(out.contents().size(), 70000u);
}

TEST(AsyncFileTest, AFailedFlushIsReportedAndLeavesTheDescriptorOpen)
{
    // Writing to a descriptor opened for reading fails with EBADF, whatever the data.
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    crashlog_async_file file;
    crashlog_async_file_init(&file, readOnly, 0);
    StderrCapture errors;
    // Succeeds because three bytes only go into the buffer; the bad descriptor shows at the flush.
    ASSERT_TRUE(crashlog_async_file_write(&file, "abc", 3));
    EXPECT_FALSE(crashlog_async_file_flush(&file));
    EXPECT_FALSE(crashlog_async_file_close(&file));
    // F_GETFD gives -1 for a closed descriptor. After a failed close the descriptor is still the
    // caller's, so the test closes it itself.
    EXPECT_NE(::fcntl(readOnly, F_GETFD), -1) << "not closed after the failed flush";
    EXPECT_NE(errors.text().find("Error occured writing to crash log: Bad file descriptor\n"), std::string::npos)
        << errors.text();
    ::close(readOnly);
}

TEST(AsyncFileTest, OnAFullDeviceTheFirstFailedWriteEndsTheOutputWithOneLine)
{
    // On Linux each write to this device fails with ENOSPC.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    crashlog_async_file file;
    crashlog_async_file_init(&file, full, 0);
    StderrCapture errors;
    const std::string block(100, 'z');
    int refused = 0;
    // The first blocks only fill the buffer and are accepted. The first one that forces a
    // write-out fails, and from then on each write is refused; 47 of 50 allows for up to three
    // accepted blocks.
    for (int i = 0; i < 50; ++i)
        refused += crashlog_async_file_write(&file, block.data(), block.size()) ? 0 : 1;
    EXPECT_GE(refused, 47) << "everything after the first full buffer is refused";
    // After an output error the space is 0, just as when a limit has been reached.
    EXPECT_EQ(crashlog_async_file_space(&file), 0u);
    EXPECT_FALSE(crashlog_async_file_flush(&file));
    const std::string text = errors.text();
    // Dozens of refused writes and a failed flush print one line between them: only the first
    // failure is reported.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("Error occured writing to crash log: No space left on device\n"), std::string::npos) << text;
    ::close(full);
}

TEST(AsyncFileTest, AFailedCloseIsReported)
{
    crashlog_async_file file;
    // A number that belongs to no open descriptor. Nothing is buffered, so there is nothing to
    // flush and the error comes from the close itself.
    crashlog_async_file_init(&file, 1000000, 0);
    StderrCapture errors;
    EXPECT_FALSE(crashlog_async_file_close(&file));
    EXPECT_NE(errors.text().find("Error closing file: Bad file descriptor\n"), std::string::npos) << errors.text();
}

TEST(FieldEncoderTest, EachTypeIsEncodedAsTheWireFormatSays)
{
    // The same -2 goes through three encodings. INT32 extends the sign to 64 bits and takes ten
    // bytes, SINT32 maps it by zigzag to 3 in one byte, and SFIXED32 stores four bytes, lowest
    // first.
    const std::int32_t minusTwo = -2;
    const std::int64_t minusTwo64 = -2;
    const std::int64_t minusThree64 = -3;
    const std::int64_t threeHundred = 300;
    const std::uint32_t oneFiftyThirtyTwo = 150;
    const std::uint32_t one32 = 1;
    const std::uint64_t one64 = 1;
    // Only the highest bit is set: nine groups of seven zero bits, then a tenth byte of 1, the
    // longest varint there is.
    const std::uint64_t top = 1ull << 63;
    const float oneFloat = 1.0f;
    const double oneDouble = 1.0;
    const bool yes = true;
    const std::uint32_t enumThree = 3;
    // Carries its length, because its first byte is zero and a search for a terminator would find
    // it empty.
    const crashlog_bytes pair{2, "\x00\x01"};
    const std::uint32_t bodyLength = 5;
    struct Case {
        std::uint32_t field;
        int type;
        // The encoder learns only from type what this points to, so the variable must have exactly
        // the matching width. A string is passed as the char pointer itself, bytes as a
        // crashlog_bytes, and a message as its 32-bit length.
        const void* value;
        std::string expected;
    };
    // The first byte is the key, field * 8 + wire type: field 1 as a varint gives 0x08, field 2
    // with a length gives 0x12. Varints hold seven bits a byte, lowest first: 300 = 2 * 128 + 44
    // becomes 0xac 0x02. In the last case the key is 2^32, four empty groups and then 0x10.
    const Case cases[] = {
        {1, CRASHLOG_TYPE_INT32, &minusTwo, bytes({0x08, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {1, CRASHLOG_TYPE_SINT32, &minusTwo, bytes({0x08, 0x03})},
        {1, CRASHLOG_TYPE_SFIXED32, &minusTwo, bytes({0x0d, 0xfe, 0xff, 0xff, 0xff})},
        {1, CRASHLOG_TYPE_INT64, &threeHundred, bytes({0x08, 0xac, 0x02})},
        {1, CRASHLOG_TYPE_SINT64, &minusThree64, bytes({0x08, 0x05})},
        {1, CRASHLOG_TYPE_SFIXED64, &minusTwo64, bytes({0x09, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {2, CRASHLOG_TYPE_UINT32, &oneFiftyThirtyTwo, bytes({0x10, 0x96, 0x01})},
        {1, CRASHLOG_TYPE_FIXED32, &one32, bytes({0x0d, 0x01, 0x00, 0x00, 0x00})},
        {1, CRASHLOG_TYPE_UINT64, &top, bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {1, CRASHLOG_TYPE_FIXED64, &one64, bytes({0x09, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
        {1, CRASHLOG_TYPE_FLOAT, &oneFloat, bytes({0x0d, 0x00, 0x00, 0x80, 0x3f})},
        {1, CRASHLOG_TYPE_DOUBLE, &oneDouble, bytes({0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f})},
        {3, CRASHLOG_TYPE_BOOL, &yes, bytes({0x18, 0x01})},
        {1, CRASHLOG_TYPE_ENUM, &enumThree, bytes({0x08, 0x03})},
        {2, CRASHLOG_TYPE_STRING, "hi", bytes({0x12, 0x02, 'h', 'i'})},
        {4, CRASHLOG_TYPE_BYTES, &pair, bytes({0x22, 0x02, 0x00, 0x01})},
        // Only the key and the length: the caller writes the body.
        {6, CRASHLOG_TYPE_MESSAGE, &bodyLength, bytes({0x32, 0x05})},
        // A field number of 2^29 makes a key above 32 bits.
        {1u << 29, CRASHLOG_TYPE_UINT32, &one32, bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x01})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packed(c.field, c.type, c.value), c.expected) << "type " << c.type;
}

TEST(FieldEncoderTest, VarintEdges)
{
    const std::uint32_t v127 = 127;
    const std::uint32_t v128 = 128;
    const std::int32_t minusOne = -1;
    const std::string text200(200, 's');
    // 127 fills seven bits, so key and value take two bytes; 128 needs a second value byte. -1 as
    // INT32 takes the key and ten bytes.
    EXPECT_EQ(packed(1, CRASHLOG_TYPE_UINT32, &v127).size(), 2u);
    EXPECT_EQ(packed(1, CRASHLOG_TYPE_UINT32, &v128).size(), 3u);
    EXPECT_EQ(packed(1, CRASHLOG_TYPE_INT32, &minusOne).size(), 11u);
    const std::string string200 = packed(1, CRASHLOG_TYPE_STRING, text200.c_str());
    // 200 = 128 + 72, so the length is 0xc8 0x01. Key, two length bytes and 200 characters make
    // 203.
    EXPECT_EQ(string200.substr(0, 3), bytes({0x0a, 0xc8, 0x01})) << "a two-byte length";
    EXPECT_EQ(string200.size(), 203u);
}

TEST(FieldEncoderTest, AMessageWrittenFieldByFieldIsWhatProtobufWrites)
{
    Crashlog__CrashReport__Symbol symbol = CRASHLOG__CRASH_REPORT__SYMBOL__INIT;
    symbol.name = const_cast<char*>("_ZN3tov4mainEv");
    // Wider than 32 bits, so an address cut to 32 bits on the way would show.
    symbol.start_address = 0x7f0012345678;
    // protobuf_c_message_pack does not check the room it is given, so the vector gets its packed
    // size first.
    std::vector<std::uint8_t> expected(protobuf_c_message_get_packed_size(&symbol.base));
    protobuf_c_message_pack(&symbol.base, expected.data());

    OutputFile out;
    crashlog_async_file file;
    crashlog_async_file_init(&file, out.fd, 0);
    // Fields are written in ascending number, as protobuf-c packs them. The other order would
    // still parse but would not match byte for byte.
    crashlog_writer_pack(&file, 1, CRASHLOG_TYPE_STRING, symbol.name);
    crashlog_writer_pack(&file, 2, CRASHLOG_TYPE_UINT64, &symbol.start_address);
    ASSERT_TRUE(crashlog_async_file_close(&file));
    EXPECT_EQ(out.contents(), std::string(expected.begin(), expected.end()));
}

TEST(FieldEncoderDeathTest, AnUnknownTypeEndsTheProcess)
{
    const std::uint32_t value = 1;
    // Runs in a child process, so the abort does not end the test program. The null file leaves
    // the type as the only thing that can go wrong.
    EXPECT_DEATH(crashlog_writer_pack(nullptr, 1, 17, &value), "Unhandled field type 17");
}

TEST(DiagnosticsTest, OneLineWithPrefixFunctionLineAndAMessageCutTo127Characters)
{
    StderrCapture errors;
    reportTwoThings();
    const std::string text = errors.text();
    const std::string first = "[CrashReport] reportTwoThings:";
    ASSERT_EQ(text.substr(0, first.size()), first) << text;
    const auto firstEnd = text.find('\n');
    // Only the start and the end of the line are checked; the source line number between them
    // changes whenever this file is edited.
    EXPECT_TRUE(text.substr(0, firstEnd).ends_with(": first 1")) << text;
    const std::string second = text.substr(firstEnd + 1);
    // Skips the colon and the space, then compares all that is left: 127 of the 300 characters,
    // the line break even after a cut, and nothing printed after it.
    EXPECT_EQ(second.substr(second.find(": x") + 2), std::string(127, 'x') + "\n");
}

TEST(AsyncFormatTest, ConversionsFlagsAndWidths)
{
    // The arguments go on to a variadic function that cannot check them, so each literal needs the
    // type its conversion reads: ull for %llx, L for %ld, std::size_t for %zu.
    auto f = [](const char* format, auto... args) { return formatted(format, args...); };
    EXPECT_EQ(f("%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000");
    // With zero padding the sign comes before the zeros and counts towards the width: -42 in five
    // places is -0042.
    EXPECT_EQ(f("[%5d][%-5d][%05d]", 42, 42, -42), "[   42][42   ][-0042]");
    EXPECT_EQ(f("%x %X %llx", 255u, 255u, 0x1234567890abcdefull), "ff FF 1234567890abcdef");
    // The star takes the width, 16, from the int before the value.
    EXPECT_EQ(f("0x%0*llx", 16, 0xbeefull), "0x000000000000beef");
    EXPECT_EQ(f("%-4ld|", 7L), "7   |");
    // The smallest long long has to be written as a difference, since its magnitude fits no long
    // long. The formatter meets the same edge when it drops the sign.
    EXPECT_EQ(f("%lld %zu", -9223372036854775807LL - 1, static_cast<std::size_t>(12)), "-9223372036854775808 12");
    // A null string prints as (null) and is not read.
    EXPECT_EQ(f("%s %s %c%%", "text", static_cast<const char*>(nullptr), 'c'), "text (null) c%");
    EXPECT_EQ(f("%p", reinterpret_cast<void*>(0x1000)), "0x1000");
    EXPECT_EQ(f("#%d", -6), "#-6");
    char small[4];
    // Returns the characters stored, without the terminator: 3 here, where snprintf would return
    // the full length of 6.
    EXPECT_EQ(crashlog_async_format(small, sizeof small, "abcdef"), 3u);
    EXPECT_STREQ(small, "abc");
}
