// Log records: what they capture about the caller, and the name helpers.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"

#include <cstring>
#include <optional>
#include <string>

namespace tov {
namespace {

// Checks log records from two sides: the name helpers on literal paths, and the fields a record
// picks up from its surroundings. Records come from testing::record or the constructor, and their
// fields are compared with the thread, queue and clock in force when they were made. The capture
// test makes one record directly, one inside a serial queue and one on a detached thread, each
// finished before it is read.
struct NameCase {
    const char* path;
    std::optional<std::string_view> name;
};

TEST(FileNameWithoutExtension, TakesTheLastComponentWithoutItsLastExtension)
{
    const NameCase cases[] = {
        {"/x/y.tar.gz", "y.tar"}, {"/a.b/c", "c"},       {"file", "file"}, {"dir/", ""},
        {".profile", ""},          {"src/Log.cpp", "Log"}, {"", ""},         {nullptr, std::nullopt},
    };
    for (const NameCase& c : cases) {
        // A null path cannot become trace text, so a placeholder is used. Its row expects nullopt,
        // while the empty path expects an empty name.
        SCOPED_TRACE(c.path ? c.path : "(absent)");
        EXPECT_EQ(FileNameWithoutExtension(c.path), c.name);
    }
}

TEST(LogMessage, ThreadIdIsLowerCaseHexadecimal)
{
    auto message = testing::record("text");
    // 4099 is 4096 + 3, hence 0x1003. The text follows the field's present value, so the next
    // assignment changes it.
    message->machThreadID = 4099;
    EXPECT_EQ(message->threadID(), "1003");
    message->machThreadID = 0xABCDEF;
    EXPECT_EQ(message->threadID(), "abcdef");
}

TEST(LogMessage, BorrowsSourceTextsUnlessAskedToCopy)
{
    char file[] = "/src/Stream.cpp";
    char function[] = "connect";
    LogMessage borrowed("t", 3, 1, 5222, file, function, 10, fd::Value(), 0);
    LogMessage copied("t", 3, 1, 5222, file, function, 10, fd::Value(),
                      LogMessage::kCopyFile | LogMessage::kCopyFunction);
    // These compare addresses, not characters.
    EXPECT_EQ(borrowed.file, file);
    EXPECT_NE(copied.file, file);
    EXPECT_NE(copied.function, function);
    // Both new texts are shorter than the arrays they overwrite. The copies keep the old names.
    std::strcpy(file, "/x/Other.cpp");
    std::strcpy(function, "gone");
    EXPECT_EQ(copied.fileName(), "Stream");
    EXPECT_EQ(copied.methodName(), "connect");
    EXPECT_EQ(borrowed.fileName(), "Other");

    // Asking for a copy of a null file still gives no name.
    LogMessage bare("t", 3, 1, 5222, nullptr, nullptr, 0, fd::Value(), LogMessage::kCopyFile);
    EXPECT_EQ(bare.fileName(), std::nullopt);
    EXPECT_EQ(bare.methodName(), std::nullopt);
}

TEST(LogMessage, CapturesTimeThreadAndQueueOfTheCaller)
{
    dispatch::VirtualClock clock(fd::Date{1'800'000'000.25});
    auto onMain = testing::record("main");
    EXPECT_EQ(onMain->timestamp, fd::Date{1'800'000'000.25});
    EXPECT_EQ(onMain->queueLabel, "com.apple.main-thread");
    EXPECT_EQ(onMain->threadName, "main");
    EXPECT_EQ(onMain->machThreadID, static_cast<std::uint32_t>(dispatch::Thread::current()->threadId()));

    fd::Ref<LogMessage> onQueue;
    dispatch::Queue::serial("net.stream")->sync([&] { onQueue = testing::record("queue"); });
    EXPECT_EQ(onQueue->queueLabel, "net.stream");

    fd::Ref<LogMessage> onThread;
    auto done = dispatch::Semaphore::make(0);
    dispatch::Thread::detach(
        [&onThread, done] {
            onThread = testing::record("thread");
            done->signal();
        },
        "reader");
    // The signal comes after the assignment, so onThread may be read once this wait succeeds.
    ASSERT_EQ(done->wait(30), dispatch::WaitResult::Done);
    EXPECT_EQ(onThread->queueLabel, std::nullopt);
    EXPECT_EQ(onThread->threadName, "reader");
    EXPECT_NE(onThread->machThreadID, onMain->machThreadID);
}

} // namespace
} // namespace tov
