// Input and output streams over memory and files: reads, the end, offsets,
// appending, errors, and events through a poster.
#include "foundation/FileUtil.h"
#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace tov::fd;
using tov::testing::TempDir;

namespace {

std::string readAll(InputStream& stream, std::size_t chunk)
{
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        long n = stream.read(buffer.data(), buffer.size());
        // Zero is the end and a negative number an error. Both stop the loop, so a caller who must
        // tell them apart has to look at the stream's status.
        if (n <= 0)
            break;
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace

TEST(Streams, DataStreamReadsItsBytesInPiecesThenEnds)
{
    auto stream = InputStream::inputStreamWithData(std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(stream->read(nullptr, 0), -1); // not open yet
    stream->open();
    EXPECT_TRUE(stream->hasBytesAvailable());
    // Five bytes in pieces of at most two, so the last piece is shorter than the buffer and only
    // the count returned may be appended.
    EXPECT_EQ(readAll(*stream, 2), "abcde");
    EXPECT_EQ(stream->streamStatus(), StreamStatus::AtEnd);
    EXPECT_FALSE(stream->hasBytesAvailable());
    auto empty = InputStream::inputStreamWithData(std::vector<std::uint8_t>{});
    empty->open();
    // With no data the stream is at its end as soon as it opens, before any read.
    EXPECT_EQ(empty->streamStatus(), StreamStatus::AtEnd);
}

TEST(Streams, FileStreamsWriteAppendAndReadFromAnOffset)
{
    TempDir dir;
    auto path = dir.path() / "f.bin";
    auto out = OutputStream::outputStreamToFileAtPath(path, FileWriteMode::Truncate);
    out->open();
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t*>("hello "), 6), 6);
    EXPECT_EQ(out->propertyForKey(kStreamFileCurrentOffsetKey).unsignedLongLongValue(), 6u);
    out->close();
    auto append = OutputStream::outputStreamToFileAtPath(path, FileWriteMode::Append);
    append->open();
    append->write(reinterpret_cast<const std::uint8_t*>("world"), 5);
    append->close();
    EXPECT_EQ(*readFile(path), "hello world");

    auto in = InputStream::inputStreamWithFileAtPath(path);
    // A position set before opening is kept and applied: the first six bytes, "hello ", are
    // skipped.
    EXPECT_TRUE(in->setProperty(Value(std::uint64_t{6}), kStreamFileCurrentOffsetKey)); // before open
    in->open();
    EXPECT_EQ(readAll(*in, 3), "world");
    // The stream has reached its end here. Moving the position back makes it readable again
    // without opening it anew.
    EXPECT_TRUE(in->setProperty(Value(std::uint64_t{0}), kStreamFileCurrentOffsetKey));
    EXPECT_EQ(readAll(*in, 64), "hello world");

    auto truncate = OutputStream::outputStreamToFileAtPath(path, FileWriteMode::Truncate);
    // Opening in this mode is enough to empty the file; no write is needed.
    truncate->open();
    truncate->close();
    EXPECT_EQ(*readFile(path), "");
}

TEST(Streams, ATemporaryFileGoesWithItsStream)
{
    TempDir dir;
    struct Case {
        FileDisposal disposal;
        bool remains;
    };
    for (const Case& c : {Case{FileDisposal::Keep, true}, Case{FileDisposal::RemoveWithStream, false}}) {
        auto path = dir.path() / "body";
        ASSERT_TRUE(writeFileAtomically(path, "payload"));
        {
            // The inner block ends the stream's life before the last check, because it is the
            // destruction of the stream, not close(), that removes the file.
            auto in = InputStream::inputStreamWithFileAtPath(path, c.disposal);
            in->open();
            EXPECT_EQ(readAll(*in, 4), "payload");
            in->close();
            EXPECT_TRUE(std::filesystem::exists(path)); // closing alone keeps it
        }
        EXPECT_EQ(std::filesystem::exists(path), c.remains);
    }
}

TEST(Streams, MemoryOutputKeepsWhatWasWritten)
{
    auto out = OutputStream::outputStreamToMemory();
    // A write before opening is refused, and its "x" must not turn up in the "abc" checked below.
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
    out->open();
    out->write(reinterpret_cast<const std::uint8_t*>("ab"), 2);
    out->write(reinterpret_cast<const std::uint8_t*>("c"), 1);
    // Reading the property leaves the bytes in the stream. takeDataWrittenToMemory hands them
    // over, after which the property is still data but empty.
    auto data = out->propertyForKey(kStreamDataWrittenToMemoryStreamKey);
    ASSERT_TRUE(data.isData());
    EXPECT_EQ(std::string(data.bytes().begin(), data.bytes().end()), "abc");
    auto taken = out->takeDataWrittenToMemory();
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::string(taken->begin(), taken->end()), "abc");
    EXPECT_TRUE(out->propertyForKey(kStreamDataWrittenToMemoryStreamKey).bytes().empty()); // handed over
    TempDir dir;
    EXPECT_FALSE(
        OutputStream::outputStreamToFileAtPath(dir.path() / "f", FileWriteMode::Truncate)->takeDataWrittenToMemory());
}

TEST(Streams, OpeningAMissingFileIsAnError)
{
    TempDir dir;
    auto in = InputStream::inputStreamWithFileAtPath(dir.path() / "none");
    in->open();
    EXPECT_EQ(in->streamStatus(), StreamStatus::Error);
    // open() gives no result of its own, so a failure has to be read from the status and the error
    // afterwards.
    ASSERT_TRUE(in->streamError());
    EXPECT_EQ(in->streamError()->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(in->streamError()->code(), ENOENT);
    std::uint8_t byte;
    EXPECT_EQ(in->read(&byte, 1), -1);
    // The folder "no" does not exist. Append may create a file, but not the folders above it.
    auto out = OutputStream::outputStreamToFileAtPath(dir.path() / "no" / "dir", FileWriteMode::Append);
    out->open();
    EXPECT_EQ(out->streamStatus(), StreamStatus::Error);
}

TEST(Streams, ScheduledStreamsReportTheirEventsInOrder)
{
    std::deque<std::function<void()>> posted;
    // Posted blocks only wait here until the loop below runs them on the test's own thread, which
    // makes the order of events repeatable.
    auto poster = [&](std::function<void()> block) { posted.push_back(std::move(block)); };
    auto stream = InputStream::inputStreamWithData(std::vector<std::uint8_t>{'1', '2', '3'});
    std::vector<StreamEvent> events;
    stream->setDelegate([&](Stream& s, StreamEvent e) {
        events.push_back(e);
        if (e == StreamEvent::HasBytesAvailable) {
            // Two bytes at a time from three bytes: the first event reads "12", the second reads
            // "3", and then the end is reported. That is why HasBytesAvailable is expected twice.
            std::uint8_t b[2];
            static_cast<InputStream&>(s).read(b, sizeof b);
        }
    });
    stream->schedule(poster);
    stream->open();
    while (!posted.empty()) {
        // Taken off the queue before it runs, since a block may lead to further posts. Those join
        // at the back and the loop picks them up.
        auto block = std::move(posted.front());
        posted.pop_front();
        block();
    }
    EXPECT_EQ(events, (std::vector<StreamEvent>{StreamEvent::OpenCompleted, StreamEvent::HasBytesAvailable,
                                                StreamEvent::HasBytesAvailable, StreamEvent::EndEncountered}));

    // Unscheduled, nothing more is reported.
    auto quiet = InputStream::inputStreamWithData(std::vector<std::uint8_t>{'x'});
    int heard = 0;
    quiet->setDelegate([&](Stream&, StreamEvent) { ++heard; });
    quiet->schedule(poster);
    quiet->open();
    // Opening may already have posted blocks, and the loop below still runs whatever is queued.
    // They must stay silent even so, because the stream was unscheduled before they ran.
    quiet->unschedule();
    while (!posted.empty()) {
        posted.front()();
        posted.pop_front();
    }
    EXPECT_EQ(heard, 0);
}
