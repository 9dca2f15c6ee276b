// The logging core: fan-out order, back-pressure, flush, logger list changes,
// formatters of loggers and per-class levels.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"
#include "dispatch/Thread.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Runtime.h"
#include "foundation/RuntimeDefinition.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tov {
namespace {

using testing::LogCoreFixture;
using testing::RecordingLogger;

// Makes "message 0" up to "message count - 1", in order. The numbers start at 0 so that a
// message's number equals the count of messages before it, which the fan-out test relies on. A
// count of 0 gives an empty list.
std::vector<std::string> numbered(int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("message " + std::to_string(i));
    return texts;
}

class LogCoreTest : public LogCoreFixture {};

TEST_F(LogCoreTest, EveryLoggerGetsEveryMessageInQueueOrder)
{
    auto first = fd::make<RecordingLogger>("first");
    auto second = fd::make<RecordingLogger>("second");
    LogCore::addLogger(first);
    LogCore::addLogger(second);
    const std::vector<std::string> expected = numbered(200);
    for (const std::string& text : expected)
        logText(LogDelivery::Asynchronous, text);
    // The statements above return before delivery, so the texts may be compared only after this
    // flush. It is also the one flush that the loggers count below.
    LogCore::flushLog();
    EXPECT_EQ(first->texts(), expected);
    EXPECT_EQ(second->texts(), expected);
    EXPECT_EQ(first->adds(), 1);
    EXPECT_EQ(first->flushes(), 1);
}

TEST_F(LogCoreTest, FanOutTakesOneMessageAtATimeAcrossLoggers)
{
    // The second logger checks that the first has already had every earlier
    // message: message n reaches every logger before n + 1 goes out.
    auto first = fd::make<RecordingLogger>("first");
    auto second = fd::make<RecordingLogger>("second");
    std::atomic<int> outOfStep{0};
    // Runs for each message the second logger gets and compares the number in its text with how
    // many texts the first logger holds at that moment.
    second->onMessage = [&](const LogMessage& message) {
        // The first logger may be on this very message, never behind it or further on.
        const std::size_t n = std::stoul(message.logMsg.substr(std::string("message ").size()));
        const std::size_t seen = first->texts().size();
        // For "message 5" the first logger may hold 5 texts, being about to take this one, or 6,
        // having taken it. With 4 it missed an earlier message; with 7 it was given the next one
        // too soon.
        if (seen < n || seen > n + 1)
            ++outOfStep;
    };
    LogCore::addLogger(first);
    LogCore::addLogger(second);
    for (const std::string& text : numbered(100))
        logText(LogDelivery::Asynchronous, text);
    LogCore::flushLog();
    EXPECT_EQ(outOfStep.load(), 0);
    // Without this count, a second logger that got nothing would also leave outOfStep at 0.
    EXPECT_EQ(second->texts().size(), 100u);
}

TEST_F(LogCoreTest, SynchronousStatementReturnsAfterEveryLoggerHadIt)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    // There is no flush before the check, so the statement itself has to wait until the logger has
    // the text.
    logText(LogDelivery::Synchronous, "error");
    EXPECT_EQ(logger->texts(), std::vector<std::string>{"error"});
}

TEST_F(LogCoreTest, WithoutLoggersAnErrorStillWaitsForItsFanOut)
{
    std::atomic<bool> earlierWorkDone{false};
    auto gate = dispatch::Semaphore::make(0);
    // Hold the logging queue so the asynchronous warning cannot be fanned out yet.
    LogCore::loggingQueue()->async([&] { gate->wait(); });
    logText(LogDelivery::Asynchronous, "warning returns at once");
    LogCore::loggingQueue()->async([&] { earlierWorkDone = true; });
    // The gate opens from another thread because the statement below blocks this one. It makes no
    // difference which of the two comes first, as the error is queued behind the held blocks
    // either way.
    dispatch::Thread::detach([gate] { gate->signal(); });
    // The queue now holds the gate block, the warning and the block that sets the flag. The error
    // goes behind them, so the flag must be set when it returns. A shortcut for an empty logger
    // list that skipped the wait could return with the flag still false.
    logText(LogDelivery::Synchronous, "error waits");
    EXPECT_TRUE(earlierWorkDone.load());
}

TEST_F(LogCoreTest, NullFormatLogsNothing)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    LogCore::log(LogDelivery::Synchronous, 3, 1, 5222, __FILE__, __func__, __LINE__, fd::Value(), nullptr);
    // Gives a record that was queued by mistake time to arrive, so that the empty list means
    // something.
    LogCore::flushLog();
    EXPECT_TRUE(logger->texts().empty());
}

TEST_F(LogCoreTest, FormatsWithArguments)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    // The whole text is 1005 characters long, "a:42:" and a thousand x's, so a result cut to a
    // short buffer would show.
    const std::string longText(1000, 'x');
    LogCore::log(LogDelivery::Synchronous, 3, 1, 5222, __FILE__, __func__, __LINE__, fd::Value(), "%s:%d:%s", "a",
                 42, longText.c_str());
    EXPECT_EQ(logger->texts(), std::vector<std::string>{"a:42:" + longText});
}

TEST_F(LogCoreTest, StatementTextsAreExactlyWhatPrintfMakes)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    std::vector<std::string> expected;
    // Formats the arguments once with snprintf as the reference and once through the log. The
    // expected texts are collected in call order, so the final comparison checks the order of
    // delivery as well as the wording.
    auto same = [&](const char* format, auto... args) {
        // Must hold the longest text used below, 400 + 5 + 200 = 605 characters and the
        // terminator. snprintf cuts what does not fit, which would make the reference itself
        // wrong.
        char text[1024];
        std::snprintf(text, sizeof text, format, args...);
        expected.emplace_back(text);
        LogCore::log(LogDelivery::Asynchronous, 3, 2, 5222, __FILE__, __func__, __LINE__, fd::Value(), format, args...);
    };
    const std::string longA(400, 'a');
    const std::string longB(200, 'b');
    const char* absent = nullptr;
    same("plain text");
    // 4000000000 lies above INT_MAX, so a %u handled as a signed int would print a negative
    // number.
    same("%d %i %u %x %c %%", -42, INT_MIN, 4000000000u, 0xbeefu, 'q');
    same("%ld %lu %lx %lld %llu %zu %zd", LONG_MIN, ULONG_MAX, 255ul, LLONG_MIN, ULLONG_MAX, std::size_t{7},
         ssize_t{-7});
    same("%s|%s|", "abc", absent);
    same("%5d|%-4s|%.2s|%05x|%+d|%hd", 42, "ab", "xyz", 255u, 3, 7); // flags, widths, other sizes
    // The address of expected stays the same while its contents grow, so both sides print the same
    // pointer.
    same("%f %g %p %e", 1.5, 2.25, static_cast<void*>(&expected), 1e-3);
    same("%s and %s", longA.c_str(), longB.c_str()); // beyond the first buffer
    LogCore::flushLog();
    EXPECT_EQ(logger->texts(), expected);
}

// Records are used again once nothing holds them: a statement never shows an
// earlier one's text, tag or queue, and a record a logger keeps stays as it was.
TEST_F(LogCoreTest, RecordsUsedAgainCarryOnlyTheirOwnStatement)
{
    // What each record showed when it was delivered, copied out because the record may later serve
    // another statement.
    struct Seen {
        std::string text;
        std::optional<std::string> queue;
        bool tagged;
        bool operator==(const Seen&) const = default;
    };
    auto logger = fd::make<RecordingLogger>();
    std::mutex mutex;
    std::vector<Seen> seen;
    // Owning pointers to the first two records. While they are held, these records must not be
    // used again. They are kept as fd::Object, hence the casts at the end.
    std::vector<std::shared_ptr<const fd::Object>> kept;
    logger->onMessage = [&](const LogMessage& m) {
        // The callback runs on the logger's queue, while the test's own thread reads the results
        // at the end under the same mutex.
        std::lock_guard lock(mutex);
        seen.push_back({m.logMsg, m.queueLabel, !m.tag.isNil()});
        if (kept.size() < 2)
            kept.push_back(m.shared_from_this());
    };
    LogCore::addLogger(logger);
    const auto queue = dispatch::Queue::serial("records.queue");
    const std::string longText(300, 'x');
    std::vector<Seen> expected;
    // The two statements of a round differ in every field that is checked: long text, tag and
    // named queue, then short text, no tag and no queue. A field left over from an earlier use of
    // the record would show up as a mismatch.
    for (int round = 0; round < 20; ++round) {
        const std::string n = std::to_string(round);
        queue->sync([&] { logText(LogDelivery::Asynchronous, longText + n, 2, 5222, fd::Value("tag")); });
        // The join ensures that this statement is queued before the next round starts, so the
        // records arrive in the order in which expected is filled.
        std::thread([&] { logText(LogDelivery::Asynchronous, n); }).join();
        expected.push_back({longText + n, "records.queue", true});
        expected.push_back({n, std::nullopt, false});
        LogCore::flushLog(); // the records come back before the next round
    }
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen == expected);
    ASSERT_EQ(kept.size(), 2u);
    // Both records come from round 0. Another 38 statements have passed since, and their texts
    // must still be the same.
    EXPECT_EQ(static_cast<const LogMessage&>(*kept[0]).logMsg, longText + "0");
    EXPECT_EQ(static_cast<const LogMessage&>(*kept[1]).logMsg, "0");
}

TEST_F(LogCoreTest, MessagesQueuedBeforeTheAddAreNotDelivered)
{
    auto logger = fd::make<RecordingLogger>();
    logText(LogDelivery::Asynchronous, "before");
    // The add takes its place in the order of the statements: "before" is still fanned out to the
    // old, empty list, even if it has not been handled when this call is made.
    LogCore::addLogger(logger);
    logText(LogDelivery::Asynchronous, "after");
    LogCore::flushLog();
    EXPECT_EQ(logger->texts(), std::vector<std::string>{"after"});
}

TEST_F(LogCoreTest, LoggerAddedTwiceGetsEachMessageTwiceUntilOneRemove)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    LogCore::addLogger(logger);
    logText(LogDelivery::Asynchronous, "twice");
    // Takes away one of the two entries, not both, so "once" still arrives a single time.
    LogCore::removeLogger(logger);
    logText(LogDelivery::Asynchronous, "once");
    LogCore::removeLogger(logger);
    LogCore::removeLogger(logger); // not installed any more: nothing happens
    logText(LogDelivery::Asynchronous, "never");
    LogCore::flushLog();
    EXPECT_EQ(logger->texts(), (std::vector<std::string>{"twice", "twice", "once"}));
    // Adds and removes are counted per entry, not per logger. The third remove finds no entry and
    // leaves the count at 2.
    EXPECT_EQ(logger->adds(), 2);
    EXPECT_EQ(logger->removes(), 2);
}

TEST_F(LogCoreTest, FlushWaitsForTheNoticeOfALoggerAlreadyRemoved)
{
    // The notice runs on the logger's own queue after the core let go of
    // the logger; a slow one shows a flush that does not wait for it.
    auto logger = fd::make<RecordingLogger>();
    logger->onRemove = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    LogCore::addLogger(logger);
    LogCore::removeLogger(logger);
    LogCore::flushLog();
    EXPECT_EQ(logger->adds(), 1);
    EXPECT_EQ(logger->removes(), 1);
}

TEST_F(LogCoreTest, RemoveAllTellsEveryLogger)
{
    auto a = fd::make<RecordingLogger>("a");
    auto b = fd::make<RecordingLogger>("b");
    LogCore::addLogger(a);
    LogCore::addLogger(b);
    // A null logger among the real ones must not disturb the list or the removal that follows.
    LogCore::addLogger(nullptr);
    LogCore::removeAllLoggers();
    logText(LogDelivery::Asynchronous, "nobody");
    LogCore::flushLog();
    // Removal notices run on the loggers' own queues, so the test also lets that work finish
    // before it counts them.
    dispatch::drain();
    EXPECT_EQ(a->removes(), 1);
    EXPECT_EQ(b->removes(), 1);
    EXPECT_TRUE(a->texts().empty());
}

TEST_F(LogCoreTest, FlushAfterABurstWaitsForEveryMessage)
{
    auto slow = fd::make<RecordingLogger>("slow");
    auto gate = dispatch::Semaphore::make(0);
    std::atomic<bool> firstSeen{false};
    slow->onMessage = [&](const LogMessage&) {
        // exchange returns the old value, so only the first message waits. The gate is signalled
        // just once, and a second wait would never end.
        if (!firstSeen.exchange(true))
            gate->wait();
    };
    LogCore::addLogger(slow);
    for (const std::string& text : numbered(50))
        logText(LogDelivery::Asynchronous, text);
    // The flush below blocks this thread until the held message is through, so the signal must
    // come from another one.
    dispatch::Thread::detach([gate] { gate->signal(); });
    LogCore::flushLog();
    EXPECT_EQ(slow->texts().size(), 50u);
    EXPECT_EQ(slow->flushes(), 1);
}

TEST_F(LogCoreTest, TerminationNotificationFlushes)
{
    auto logger = fd::make<RecordingLogger>();
    LogCore::addLogger(logger);
    logText(LogDelivery::Asynchronous, "last words");
    // The post has to flush before it returns: the checks follow at once, with no flushLog in
    // between.
    fd::NotificationCenter::defaultCenter().post("UIApplicationWillTerminateNotification");
    EXPECT_EQ(logger->texts(), std::vector<std::string>{"last words"});
    EXPECT_EQ(logger->flushes(), 1);
}

// The 1001st message queued while the fan-out is stalled blocks its caller
// until one message is done; the bound is back to 1000 once all are done.
TEST_F(LogCoreTest, CallersBlockAtTheBoundUntilOneMessageIsFannedOut)
{
    // Warnings and errors over an empty list hand their slot back.
    logText(LogDelivery::Asynchronous, "warning");
    // If this error or the warning before it kept its slot, fewer than 1000 would be left. The
    // loop below would then block on this thread, before the gate is opened.
    logText(LogDelivery::Synchronous, "error");

    auto stalled = fd::make<RecordingLogger>();
    auto gate = dispatch::Semaphore::make(0);
    std::atomic<bool> held{false};
    stalled->onMessage = [&](const LogMessage&) {
        // Only the first message is held. Once it is released, the others pass without a signal of
        // their own.
        if (!held.exchange(true))
            gate->wait();
    };
    LogCore::addLogger(stalled);
    // These calls take exactly the 1000 slots and none of them blocks. The message held in the
    // logger still counts, with 999 behind it, because a slot comes back only when its fan-out is
    // done.
    for (int i = 0; i < 1000; ++i)
        logText(LogDelivery::Asynchronous, "queued");

    std::atomic<bool> returned{false};
    auto finished = dispatch::Semaphore::make(0);
    // The extra statement needs a thread of its own: it blocks until the gate opens, and this
    // thread is the one to open it.
    dispatch::Thread::detach([&returned, finished] {
        logText(LogDelivery::Asynchronous, "the 1001st");
        returned = true;
        finished->signal();
    });
    dispatch::drain(); // every thread is now blocked: the logger on its gate, the caller on the bound
    EXPECT_FALSE(returned.load());
    // Lets the first message finish. Its slot goes to the waiting caller, which can then queue its
    // message and return.
    gate->signal();
    EXPECT_EQ(finished->wait(30), dispatch::WaitResult::Done);
    EXPECT_TRUE(returned.load());
    LogCore::flushLog();
    // 1000 queued messages and the one that had to wait: blocking delays a message but does not
    // lose it.
    EXPECT_EQ(stalled->texts().size(), 1001u);
}

TEST_F(LogCoreTest, ProcessorCountBelowTwoFeedsLoggersOneAfterAnother)
{
    for (unsigned reported : {0u, 1u}) {
        SCOPED_TRACE(reported);
        LogCore::setReportedProcessorCount(reported);
        std::mutex mutex;
        std::vector<std::string> events;
        // Locks because the callbacks run on the loggers' queues and share one list.
        auto note = [&](std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        };
        auto a = fd::make<RecordingLogger>("a");
        auto b = fd::make<RecordingLogger>("b");
        auto c = fd::make<RecordingLogger>("c");
        for (auto& [logger, name] : {std::pair{a, "a"}, std::pair{b, "b"}, std::pair{c, "c"}}) {
            // The name is copied into the callback, as the loop's binding is gone by the time a
            // message arrives.
            logger->onMessage = [&, name = std::string(name)](const LogMessage&) {
                // Two events per delivery make an overlap visible. Loggers fed side by side could
                // give "a<", "b<", "a>", while here each pair must be closed before the next one
                // opens.
                note(name + "<");
                note(name + ">");
            };
            LogCore::addLogger(logger);
        }
        logText(LogDelivery::Synchronous, "one");
        logText(LogDelivery::Synchronous, "two");
        EXPECT_EQ(events, (std::vector<std::string>{"a<", "a>", "b<", "b>", "c<", "c>", "a<", "a>", "b<", "b>",
                                                    "c<", "c>"}));
        // The callbacks refer to this round's events and mutex, so the loggers must be out of the
        // list before those go out of scope. It also lets the next round start with no loggers.
        LogCore::removeAllLoggers();
    }
}

TEST_F(LogCoreTest, SeveralProcessorsFeedLoggersSideBySide)
{
    LogCore::setReportedProcessorCount(2);
    // Each logger waits for the other to start: this passes only in parallel.
    auto aStarted = dispatch::Semaphore::make(0);
    auto bStarted = dispatch::Semaphore::make(0);
    std::atomic<int> timeouts{0};
    auto a = fd::make<RecordingLogger>("a");
    auto b = fd::make<RecordingLogger>("b");
    // Announces itself first and waits second, as b does, so neither can block the other when both
    // run. Fed one after another, a would wait for a logger that has not been called. The limit of
    // 30 turns that into a counted timeout instead of a hang.
    a->onMessage = [&](const LogMessage&) {
        aStarted->signal();
        if (bStarted->wait(30) != dispatch::WaitResult::Done)
            ++timeouts;
    };
    b->onMessage = [&](const LogMessage&) {
        bStarted->signal();
        if (aStarted->wait(30) != dispatch::WaitResult::Done)
            ++timeouts;
    };
    LogCore::addLogger(a);
    LogCore::addLogger(b);
    // The statement returns after both loggers are done, so the counts below need no flush.
    logText(LogDelivery::Synchronous, "together");
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(a->texts().size(), 1u);
    EXPECT_EQ(b->texts().size(), 1u);
}

TEST_F(LogCoreTest, LoggersKnowWhichQueueTheyRunOn)
{
    auto logger = fd::make<RecordingLogger>();
    // -1 means that the callback has not run, which keeps that case apart from a plain false,
    // stored as 0.
    std::atomic<int> onOwnQueue{-1};
    std::atomic<int> onLoggingQueue{-1};
    logger->onMessage = [&](const LogMessage&) {
        onOwnQueue = logger->isOnInternalLoggerQueue();
        onLoggingQueue = logger->isOnGlobalLoggingQueue();
    };
    // The test's thread is on neither queue, so both answers are false before a message is sent.
    EXPECT_FALSE(logger->isOnInternalLoggerQueue());
    EXPECT_FALSE(logger->isOnGlobalLoggingQueue());
    LogCore::addLogger(logger);
    logText(LogDelivery::Synchronous, "where am I");
    EXPECT_EQ(onOwnQueue.load(), 1);
    // The logger's queue runs its block inside the logging queue's turn, but
    // it is not the logging queue itself.
    LogCore::loggingQueue()->sync([&] { onLoggingQueue = logger->isOnGlobalLoggingQueue(); });
    EXPECT_EQ(onLoggingQueue.load(), 1);
    EXPECT_EQ(logger->loggerQueue()->label(), "recording");
}

// ---- formatters of loggers ----

class CountingFormatter : public LogFormatter {
public:
    FormattedLog formatLogMessage(const LogMessage& message) override { return "[" + message.logMsg + "]"; }
    void didAddToLogger(Logger&) override { ++added; }
    void willRemoveFromLogger(Logger&) override { ++removed; }
    // Atomic because the notices come on the logger's queue while the test reads the counts from
    // its own thread.
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
};

TEST_F(LogCoreTest, FormatterChangesHappenOnTheLoggerQueueAndTellTheFormatters)
{
    auto logger = fd::make<RecordingLogger>();
    auto first = std::make_shared<CountingFormatter>();
    auto second = std::make_shared<CountingFormatter>();
    EXPECT_EQ(logger->logFormatter(), nullptr);
    logger->setLogFormatter(first);
    // Read straight after the set, with no flush: a change of formatter is complete for its caller
    // by the time the next call is made.
    EXPECT_EQ(logger->logFormatter(), first);
    logger->setLogFormatter(first); // the same one: nothing happens
    logger->setLogFormatter(second);
    EXPECT_EQ(logger->logFormatter(), second);
    // The first formatter was set twice in a row but added once. Its one removal comes from the
    // switch to the second.
    EXPECT_EQ(first->added.load(), 1);
    EXPECT_EQ(first->removed.load(), 1);
    EXPECT_EQ(second->added.load(), 1);
    // Null takes the formatter off, and the one that leaves is told, just as when another replaces
    // it.
    logger->setLogFormatter(nullptr);
    EXPECT_EQ(logger->logFormatter(), nullptr);
    EXPECT_EQ(second->removed.load(), 1);
}

// ---- per-class levels ----

class LevelledClass : public fd::Object {
public:
    // This pair of static functions is how the core reaches the level: setting it by class or by
    // name below changes the static field here.
    static int logCoreLevel() { return level; }
    static void setLogCoreLevel(int newLevel) { level = newLevel; }
    static inline int level = 7;
    TOV_OBJECT(LevelledClass, fd::Object)
};

TOV_DEFINE_OBJECT(LevelledClass);

// A class that the runtime knows but that is never registered for levels. It tests a different
// case from a name that belongs to no class.
class PlainClass : public fd::Object {
public:
    TOV_OBJECT(PlainClass, fd::Object)
};

TOV_DEFINE_OBJECT(PlainClass);

TEST_F(LogCoreTest, RegisteredClassesHaveLevelsByClassAndName)
{
    LevelledClass::level = 7; // the level is the class's own, kept across runs of the test
    LogCore::registerClass<LevelledClass>();
    LogCore::registerClass<LevelledClass>(); // once is enough
    EXPECT_TRUE(LogCore::isRegisteredClass(LevelledClass::staticClass()));
    EXPECT_FALSE(LogCore::isRegisteredClass(PlainClass::staticClass()));
    // Registered twice, listed once. The whole list is compared, so a class left registered by
    // another test would make this fail.
    EXPECT_EQ(LogCore::registeredClassNames(), std::vector<std::string>{"LevelledClass"});
    EXPECT_EQ(LogCore::registeredClasses(), std::vector<const fd::Class*>{&LevelledClass::staticClass()});

    EXPECT_EQ(LogCore::logLevelForClass(LevelledClass::staticClass()), 7);
    // Name and class lead to the same level: 3 is set by name and seen in the field, then 5 is set
    // by class and read by name.
    LogCore::setLogLevel(3, "LevelledClass");
    EXPECT_EQ(LevelledClass::level, 3);
    LogCore::setLogLevel(5, LevelledClass::staticClass());
    EXPECT_EQ(LogCore::logLevelForClassWithName("LevelledClass"), 5);

    // -1 is the answer both for a class without registered levels and for a name without a class.
    EXPECT_EQ(LogCore::logLevelForClass(PlainClass::staticClass()), -1);
    EXPECT_EQ(LogCore::logLevelForClassWithName("NoClassBearsThisName"), -1);
    // Neither of these two calls has a registered target, so they change nothing and the level
    // stays at 5 instead of becoming 9.
    LogCore::setLogLevel(9, "NoClassBearsThisName");
    LogCore::setLogLevel(9, PlainClass::staticClass());
    EXPECT_EQ(LevelledClass::level, 5);
}

} // namespace
} // namespace tov
