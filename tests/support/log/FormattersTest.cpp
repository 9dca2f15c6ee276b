// Context filters and the dispatch-queue formatter.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"
#include "support/log/ContextFilterLogFormatters.h"
#include "support/log/DispatchQueueLogFormatter.h"
#include "support/log/LogDateText.h"
#include "support/log/LogFileFormatterDefault.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tov {
namespace {

// What a filter can do to a record here. There is no value for rewritten text, because outcome()
// treats that as a test failure.
enum class Outcome { Dropped, Unchanged };

// Sends one record with the given context through the filter. The isFormatted check comes first,
// so a result that is not dropped can only mean that the record passes with its text as it was.
Outcome outcome(LogFormatter& formatter, int context)
{
    auto message = testing::record("text", 2, context);
    FormattedLog result = formatter.formatLogMessage(*message);
    EXPECT_FALSE(result.isFormatted());
    return result.isDropped() ? Outcome::Dropped : Outcome::Unchanged;
}

TEST(ContextFilters, WhitelistPassesOnlyListedContextsAndBlacklistTheOthers)
{
    ContextWhitelistFilterLogFormatter whitelist;
    ContextBlacklistFilterLogFormatter blacklist;
    EXPECT_EQ(outcome(whitelist, 5222), Outcome::Dropped); // an empty whitelist drops everything
    EXPECT_EQ(outcome(blacklist, 5222), Outcome::Unchanged);
    whitelist.addToWhitelist(5222);
    blacklist.addToBlacklist(5222);
    struct Case {
        int context;
        Outcome white;
        Outcome black;
    };
    // The table runs with 5222 on both lists. Context 0 is an ordinary unlisted number, not a
    // wildcard, and -5222 shows that the sign counts in the match.
    const Case cases[] = {
        {5222, Outcome::Unchanged, Outcome::Dropped},
        {0, Outcome::Dropped, Outcome::Unchanged},
        {-5222, Outcome::Dropped, Outcome::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context);
        EXPECT_EQ(outcome(whitelist, c.context), c.white);
        EXPECT_EQ(outcome(blacklist, c.context), c.black);
    }
    // A context added twice is listed once. The test relies on no particular order from
    // whitelist(), so it sorts a copy before comparing it with {80, 5222}.
    whitelist.addToWhitelist(80);
    whitelist.addToWhitelist(80);
    std::vector<int> listed = whitelist.whitelist();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int>{80, 5222}));
    whitelist.removeFromWhitelist(5222);
    EXPECT_FALSE(whitelist.isOnWhitelist(5222));
    EXPECT_TRUE(whitelist.isOnWhitelist(80));
    blacklist.removeFromBlacklist(5222);
    EXPECT_TRUE(blacklist.blacklist().empty());
}

class DispatchQueueFormatterTest : public testing::LogCoreFixture {
protected:
    // Fills a record by hand so that queue label and thread name can each be given, empty or
    // absent. The thread id is fixed at 0x2f1a, which makes "2f1a" the label wherever the
    // formatter falls back to the id.
    std::string labelFor(std::optional<std::string> queueLabel, std::optional<std::string> threadName)
    {
        LogMessage message("text", 3, 2, 5222, __FILE__, "f", 1, fd::Value(), 0);
        message.queueLabel = std::move(queueLabel);
        message.threadName = std::move(threadName);
        message.machThreadID = 0x2f1a;
        return formatter.queueThreadLabelForLogMessage(message);
    }
    DispatchQueueLogFormatter formatter;
};

TEST_F(DispatchQueueFormatterTest, LabelIsTheQueueOrForGlobalQueuesTheThread)
{
    struct Case {
        std::optional<std::string> queue;
        std::optional<std::string> thread;
        std::string label;
    };
    // The rows give the order of choice. An ordinary queue label wins over the thread name. With a
    // "com.apple.root." label or no queue at all, the thread name is used, and if that is absent
    // or empty, the thread id in hex.
    const Case cases[] = {
        {"net.stream", "worker", "net.stream"},
        {"com.apple.main-thread", "main", "main"},
        {"com.apple.root.default-priority", "reader", "reader"},
        {"com.apple.root.high-overcommit-priority", std::nullopt, "2f1a"},
        {"com.apple.root.low-priority", "", "2f1a"},
        {"com.apple.root.background-priority", "indexer", "indexer"},
        {"com.apple.root.background-priority", std::nullopt, "2f1a"},
        {std::nullopt, "reader", "reader"},
        {std::nullopt, std::nullopt, "2f1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queue.value_or("(none)"));
        EXPECT_EQ(labelFor(c.queue, c.thread), c.label);
    }
}

TEST_F(DispatchQueueFormatterTest, ReplacementsApplyToLabelsAndNamesButNotThreadIds)
{
    // Nothing has set this replacement: a new formatter already has it, and each test gets its own
    // formatter.
    EXPECT_EQ(formatter.replacementStringForQueueLabel("com.apple.main-thread"), "main");
    // The replacement comes first and the label it stands for second.
    formatter.setReplacementString("stream", "net.stream");
    formatter.setReplacementString("rd", "reader");
    // This key equals the thread id on purpose. The id must still come out as "2f1a" below, not as
    // "nope".
    formatter.setReplacementString("nope", "2f1a");
    EXPECT_EQ(labelFor("net.stream", std::nullopt), "stream");
    EXPECT_EQ(labelFor("com.apple.root.default-priority", "reader"), "rd");
    EXPECT_EQ(labelFor(std::nullopt, std::nullopt), "2f1a");
    // An absent replacement removes the entry, after which the label shows as itself again.
    formatter.setReplacementString(std::nullopt, "net.stream");
    EXPECT_EQ(formatter.replacementStringForQueueLabel("net.stream"), std::nullopt);
    EXPECT_EQ(labelFor("net.stream", std::nullopt), "net.stream");
}

TEST_F(DispatchQueueFormatterTest, LabelsArePaddedAndCutToTheirWidths)
{
    formatter.setMinQueueLength(8);
    formatter.setMaxQueueLength(10);
    EXPECT_EQ(formatter.minQueueLength(), 8u);
    EXPECT_EQ(formatter.maxQueueLength(), 10u);
    // With widths 8 to 10, "main" gets four spaces, the 12 characters of "twelve-chars" lose two,
    // and lengths 9 and 10 stay as they are. The last label has 4 characters but 12 bytes in
    // UTF-8, so counting bytes would cut it instead of padding it.
    const std::pair<const char*, const char*> cases[] = {
        {"com.apple.main-thread", "main    "}, // replaced first, then padded
        {"twelve-chars", "twelve-cha"},
        {"exactly-10", "exactly-10"},
        {"nine-char", "nine-char"},
        {"队列标签", "队列标签    "}, // widths count characters, not bytes
    };
    for (auto [label, fitted] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(labelFor(label, std::nullopt), fitted);
    }
    formatter.setMaxQueueLength(0); // no limit
    EXPECT_EQ(labelFor("a-much-longer-label", std::nullopt),
              "a-much-longer-label");
}

TEST_F(DispatchQueueFormatterTest, LinesShowWhereTheRecordWasMade)
{
    // The clock has to be in place before the records are made, since the expected lines carry its
    // time.
    dispatch::VirtualClock clock(fd::Date{1796717364.1234});
    auto onMain = testing::record("from main");
    EXPECT_EQ(formatter.formatLogMessage(*onMain).text(*onMain), "2026-12-08 08:09:24:123 [main] from main");

    // A global queue's block on an unnamed worker thread shows the thread id.
    fd::Ref<LogMessage> onGlobal;
    auto done = dispatch::Semaphore::make(0);
    // The block writes onGlobal on another thread. It signals only after the write, so the wait
    // below makes the record visible here before it is read.
    dispatch::Queue::global()->async([&onGlobal, done] {
        onGlobal = testing::record("from global");
        done->signal();
    });
    ASSERT_EQ(done->wait(30), dispatch::WaitResult::Done);
    EXPECT_EQ(onGlobal->queueLabel, "com.apple.root.default-priority");
    // The worker's id differs from run to run, so the expected text takes it from the record.
    EXPECT_EQ(formatter.formatLogMessage(*onGlobal).text(*onGlobal),
              "2026-12-08 08:09:24:123 [" + onGlobal->threadID() + "] from global");
}

TEST(LogDateText, RemembersOnlyWithinOneMillisecond)
{
    auto utc = fd::DateFormatter::shared("ss:SSS", "UTC");
    ASSERT_TRUE(utc);
    LogDateText text(*utc);
    // One LogDateText serves all rows, so their order matters. 0.1236 still gives 123, as the date
    // is cut and not rounded. The fourth row has the first one's fraction in the next second, and
    // the last goes back in time: neither may get a remembered text.
    const std::pair<double, const char*> cases[] = {
        {1796717364.1234, "24:123"}, {1796717364.1236, "24:123"}, {1796717364.1244, "24:124"},
        {1796717365.1234, "25:123"}, {1796717364.1234, "24:123"},
    };
    for (auto [seconds, expected] : cases)
        EXPECT_EQ(text.string(fd::Date{seconds}), expected) << seconds;
}

TEST(LogFileFormatterDefault, LineIsDateTwoSpacesAndText)
{
    ::setenv("TZ", "UTC", 1);
    // The standard formatter is given no time zone, so TZ is set first to make the expected hour
    // 08 hold wherever the test runs.
    dispatch::VirtualClock clock(fd::Date{1796717364.1234});
    LogFileFormatterDefault standard;
    auto message = testing::record("hello");
    EXPECT_EQ(standard.formatLogMessage(*message).text(*message), "2026/12/08 08:09:24:123  hello");

    auto custom = fd::DateFormatter::shared("HH:mm", "UTC");
    ASSERT_TRUE(custom);
    // A formatter passed in changes only the date part; the two spaces before the text remain.
    LogFileFormatterDefault withCustom(*custom);
    EXPECT_EQ(withCustom.formatLogMessage(*message).text(*message), "08:09  hello");
}

} // namespace
} // namespace tov
