// The database-logger base: saving by count and by timer, deleting by age on
// a repeating timer, and how setting changes move the timers.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "support/log/AbstractDatabaseLogger.h"

#include <atomic>

namespace tov {
namespace {

class CountingStore : public AbstractDatabaseLogger {
public:
    CountingStore() : AbstractDatabaseLogger("store") {}

    std::atomic<int> entries{0};
    std::atomic<int> saves{0};
    std::atomic<int> deletes{0};
    std::atomic<int> savesAndDeletes{0};
    std::atomic<int> lastBatch{0};

protected:
    bool db_log(const LogMessage& message) override
    {
        if (message.logMsg == "refused")
            return false;
        ++entries;
        ++pending_;
        return true;
    }
    void db_save() override
    {
        ++saves;
        lastBatch = pending_;
        pending_ = 0;
    }
    void db_delete() override { ++deletes; }
    void db_saveAndDelete() override
    {
        ++savesAndDeletes;
        pending_ = 0;
    }

private:
    int pending_ = 0;
};

class DatabaseLoggerTest : public testing::LogCoreFixture {
protected:
    DatabaseLoggerTest()
    {
        LogCore::addLogger(store);
        testing::settle(*store); // the timers exist from here
    }

    // Synchronous, so each entry has arrived without a flush (which would save).
    void logSync(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            logText(LogDelivery::Synchronous, "entry");
    }

    dispatch::VirtualClock clock;
    fd::Ref<CountingStore> store = fd::make<CountingStore>();
};

TEST_F(DatabaseLoggerTest, DefaultsAndSettingsReadBack)
{
    EXPECT_EQ(store->saveThreshold(), 500u);
    EXPECT_EQ(store->saveInterval(), 60);
    EXPECT_EQ(store->maxAge(), 7 * 24 * 3600);
    EXPECT_EQ(store->deleteInterval(), 300);
    EXPECT_FALSE(store->deleteOnEverySave());
    store->setSaveThreshold(10);
    store->setSaveInterval(5);
    store->setMaxAge(3600);
    store->setDeleteInterval(60);
    store->setDeleteOnEverySave(true);
    EXPECT_EQ(store->saveThreshold(), 10u);
    EXPECT_EQ(store->saveInterval(), 5);
    EXPECT_EQ(store->maxAge(), 3600);
    EXPECT_EQ(store->deleteInterval(), 60);
    EXPECT_TRUE(store->deleteOnEverySave());
}

TEST_F(DatabaseLoggerTest, PendingEntriesAreSavedWhenTheIntervalHasPassed)
{
    logSync(3);
    logText(LogDelivery::Synchronous, "refused"); // not taken: not counted
    clock.advance(59);
    EXPECT_EQ(store->saves.load(), 0);
    clock.advance(1);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->lastBatch.load(), 3);
    // Nothing pending: the timer rests.
    clock.advance(600);
    EXPECT_EQ(store->saves.load(), 1);
}

TEST_F(DatabaseLoggerTest, ThresholdSavesAtOnceAndTheNextEntryRestartsTheTimer)
{
    clock.advance(10);
    logSync(499);
    EXPECT_EQ(store->saves.load(), 0);
    logSync(1); // the 500th
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->lastBatch.load(), 500);
    clock.advance(30);
    logSync(1); // the 501st: the timer runs 60 s from here, not from the first entry
    clock.advance(59);
    EXPECT_EQ(store->saves.load(), 1);
    clock.advance(1);
    EXPECT_EQ(store->saves.load(), 2);
    EXPECT_EQ(store->lastBatch.load(), 1);
}

// The clock reads whatever the machine's monotonic clock read when the test
// began: at some readings a time plus the interval, added in seconds, rounded
// a nanosecond past the deadline the clock steps to.
TEST_F(DatabaseLoggerTest, TheTimersFireExactlyOneIntervalLaterWhateverTheClockReads)
{
    store->setSaveThreshold(0);
    testing::settle(*store);
    int saves = 0;
    int deletes = store->deletes.load();
    for (int i = 1; i <= 200; ++i) {
        clock.advance(i * 0.000123457);
        logSync(1);
        clock.advance(59);
        ASSERT_EQ(store->saves.load(), saves) << "entry " << i;
        clock.advance(1);
        ASSERT_EQ(store->saves.load(), ++saves) << "entry " << i;
        // Lowering the maximum age deletes at once, and the next deletion
        // is one delete interval after it.
        store->setMaxAge(i % 2 ? 3600 : 1800);
        testing::settle(*store);
        ASSERT_EQ(store->deletes.load(), ++deletes) << "entry " << i;
        clock.advance(299);
        ASSERT_EQ(store->deletes.load(), deletes) << "entry " << i;
        clock.advance(1);
        ASSERT_EQ(store->deletes.load(), ++deletes) << "entry " << i;
        store->setMaxAge(7 * 24 * 3600);
        testing::settle(*store);
    }
}

TEST_F(DatabaseLoggerTest, WithoutThresholdOnlyTheTimerSaves)
{
    store->setSaveThreshold(0);
    logSync(600);
    EXPECT_EQ(store->saves.load(), 0);
    clock.advance(60);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->lastBatch.load(), 600);
}

TEST_F(DatabaseLoggerTest, WithoutIntervalOnlyTheThresholdOrAFlushSaves)
{
    store->setSaveInterval(0);
    store->setSaveThreshold(5);
    logSync(4);
    clock.advance(3600);
    EXPECT_EQ(store->saves.load(), 0);
    logSync(1);
    EXPECT_EQ(store->saves.load(), 1);
    logSync(2);
    LogCore::flushLog();
    EXPECT_EQ(store->saves.load(), 2);
    EXPECT_EQ(store->lastBatch.load(), 2);
}

TEST_F(DatabaseLoggerTest, SameIntervalChangesNothingAndAShorterOneSavesAnOldBatch)
{
    logSync(1);
    clock.advance(30);
    store->setSaveInterval(60); // as before
    testing::settle(*store);
    EXPECT_EQ(store->saves.load(), 0);
    store->setSaveInterval(20); // the batch is already 30 s old
    testing::settle(*store);
    clock.advance(0);
    EXPECT_EQ(store->saves.load(), 1);
}

TEST_F(DatabaseLoggerTest, LoweringThresholdBelowThePendingCountSaves)
{
    logSync(7);
    store->setSaveThreshold(5);
    testing::settle(*store);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->lastBatch.load(), 7);
}

TEST_F(DatabaseLoggerTest, DeleteTimerRunsEveryIntervalWhileInstalled)
{
    clock.advance(900);
    EXPECT_EQ(store->deletes.load(), 3);
    LogCore::removeLogger(store);
    LogCore::flushLog();
    testing::settle(*store);
    clock.advance(900);
    EXPECT_EQ(store->deletes.load(), 3);
}

TEST_F(DatabaseLoggerTest, RaisingMaxAgeDeletesNothingAndLoweringItDeletesAtOnce)
{
    store->setMaxAge(30 * 24 * 3600);
    testing::settle(*store);
    EXPECT_EQ(store->deletes.load(), 0);
    store->setMaxAge(24 * 3600);
    testing::settle(*store);
    EXPECT_EQ(store->deletes.load(), 1);
    // The delete timer now counts from that deletion.
    clock.advance(299);
    EXPECT_EQ(store->deletes.load(), 1);
    clock.advance(1);
    EXPECT_EQ(store->deletes.load(), 2);
}

TEST_F(DatabaseLoggerTest, NoMaxAgeStopsDeletingAndANewOneStartsAgain)
{
    store->setMaxAge(0);
    clock.advance(900);
    EXPECT_EQ(store->deletes.load(), 0);
    store->deleteOldLogEntries(); // without a maximum age nothing is deleted
    testing::settle(*store);
    EXPECT_EQ(store->deletes.load(), 0);
    store->setMaxAge(3600);
    testing::settle(*store);
    EXPECT_EQ(store->deletes.load(), 1);
    clock.advance(300);
    // The timer's handler is queued on the logger's queue when it fires.
    testing::settle(*store);
    EXPECT_EQ(store->deletes.load(), 2);
}

TEST_F(DatabaseLoggerTest, DeleteIntervalMovesOrStopsTheTimer)
{
    store->setDeleteInterval(100);
    clock.advance(300);
    EXPECT_EQ(store->deletes.load(), 3);
    store->setDeleteInterval(0);
    clock.advance(1000);
    EXPECT_EQ(store->deletes.load(), 3);
}

TEST_F(DatabaseLoggerTest, DeleteOnEverySaveUsesTheCombinedHook)
{
    store->setDeleteOnEverySave(true);
    logSync(2);
    clock.advance(60);
    EXPECT_EQ(store->savesAndDeletes.load(), 1);
    EXPECT_EQ(store->saves.load(), 0);
}

TEST_F(DatabaseLoggerTest, RemovalSavesWhatIsPendingAndStopsTheTimers)
{
    logSync(3);
    LogCore::removeLogger(store);
    LogCore::flushLog();
    testing::settle(*store);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->lastBatch.load(), 3);
    clock.advance(3600);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->deletes.load(), 0);
}

TEST_F(DatabaseLoggerTest, ExplicitSaveAndDelete)
{
    logSync(2);
    store->savePendingLogEntries();
    store->deleteOldLogEntries();
    testing::settle(*store);
    EXPECT_EQ(store->saves.load(), 1);
    EXPECT_EQ(store->deletes.load(), 1);
    store->savePendingLogEntries(); // nothing pending: no save
    testing::settle(*store);
    EXPECT_EQ(store->saves.load(), 1);
}

} // namespace
} // namespace tov
