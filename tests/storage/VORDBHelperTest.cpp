// The shared mapper's running ids: counted per class, stored before they are
// handed out, never repeated across threads, restarts or a killed process, and
// never taken by reading. Asking for the shared mapper waits for no writer
// unless it moves.
#include "storage/VORDBHelper.h"

#include "storage/SqlResultSet.h"

#include "support/LogCapture.h"
#include "HeldWriter.h"
#include "PeerProcess.h"
#include "TestModels.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace tov;
using tov::testing::ChatMessage;

namespace {

class RunningIds : public ::testing::Test {
protected:
    void SetUp() override
    {
        tov::testing::registerTestModelRules();
        mapper_ = VORDBHelper::shareDBHelper();
        mapper_->executeSQL("PRAGMA synchronous=OFF");
    }

    std::string stored(const std::string& key)
    {
        return mapper_->executeScalarWithSQL("select tableId from NewIdData where tableName = ?",
                                             std::vector{fd::Value(key)})
            .value_or("none");
    }

    // Opens the database file on its own connection and runs the integrity check.
    std::string integrity()
    {
        auto db = SqlDatabase::databaseWithPath(mapper_->dbPath());
        EXPECT_TRUE(db->open());
        return db->stringForQuery("PRAGMA integrity_check").value_or("");
    }

    tov::testing::TestHome home_;
    fd::Ref<VORDBHelper> mapper_;
};

// Whether the main thread waits for the mapper's lock: a subclass may name it.
struct MapperLock : VORDBHelper {
    static bool mainThreadWaits(OrmHelper& mapper) { return (mapper.*&MapperLock::threadLock)().mainThreadWaits(); }
};

} // namespace

TEST_F(RunningIds, CountersStartAtOneAndAreKeptPerClass)
{
    EXPECT_EQ(mapper_->dbPath(), (home_.path() / "Documents" / "db" / "Orm.db").string());
    EXPECT_EQ(VORDBHelper::shareDBHelper(), mapper_);
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 1);
    EXPECT_EQ(stored("ChatMessage"), "1");
    EXPECT_EQ(mapper_->rowCount(tov::testing::NewIdData::staticClass(), OrmWhere()), 1);
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 2);
    EXPECT_EQ(stored("ChatMessage"), "2");
    EXPECT_EQ(mapper_->newIdforTable("QMFileCacheData"), 1);
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 3);
    EXPECT_EQ(stored("QMFileCacheData"), "1");

    // The counter row is the one the record class describes.
    auto row = std::dynamic_pointer_cast<tov::testing::NewIdData>(mapper_->searchSingle(
        tov::testing::NewIdData::staticClass(), fd::Value::dictionary({{"tableName", fd::Value("ChatMessage")}}), ""));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->tableId, 3);
}

TEST_F(RunningIds, ALaterRunContinuesFromTheStoredValue)
{
    ASSERT_TRUE(mapper_->executeSQL("insert into NewIdData (tableName, tableId, local, objectId) values (?, 7, 0, '')",
                                    std::vector{fd::Value("ChatMessage")}));
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 8);
    EXPECT_EQ(stored("ChatMessage"), "8");
}

// A batch draws its ids at once: the first of a run that the counter has
// passed, so the next single id follows the run.
TEST_F(RunningIds, ARunOfIdsIsDrawnAtOnce)
{
    EXPECT_EQ(mapper_->newIdsforTable(ChatMessage::staticClass(), 5), 1) << "a counter not there yet starts the run";
    EXPECT_EQ(stored("ChatMessage"), "5");
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 6);
    EXPECT_EQ(mapper_->newIdsforTable(ChatMessage::staticClass(), 50), 7);
    EXPECT_EQ(stored("ChatMessage"), "56");
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 57);
    EXPECT_EQ(mapper_->newIdsforTable(ChatMessage::staticClass(), 0), 0) << "nothing asked, nothing taken";
    EXPECT_EQ(stored("ChatMessage"), "57");
}

TEST_F(RunningIds, AnIdThatCannotBeStoredIsNotHandedOut)
{
    ASSERT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 1);
    ASSERT_TRUE(mapper_->executeSQL("drop table NewIdData"));
    tov::testing::LogCapture log;
    EXPECT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 0);
}

// A draw that fails says why in the store's own words: a store that cannot
// be written is not a counter that ran out. Nothing is taken.
TEST_F(RunningIds, ADrawThatFailsSaysWhy)
{
    struct Case {
        const char* name;
        const char* setUp;
        const char* undo;
        const char* refusal;
        const char* counterAfter; // as stored after the undo; "none" when the table is gone
    };
    const Case cases[] = {
        {"the counter's table gone", "drop table NewIdData", nullptr, "no such table: NewIdData", "none"},
        {"the store read-only", "PRAGMA query_only=ON", "PRAGMA query_only=OFF", "attempt to write a readonly database",
         "1"},
        {"the counter spent", "update NewIdData set tableId = 2147483645", nullptr, "no id left", "2147483645"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mapper_->executeSQL("CREATE TABLE IF NOT EXISTS \"NewIdData\"(\"tableName\" text,\"tableId\" "
                                        "integer,\"local\" integer,\"objectId\" text,primary key(\"tableName\"))"));
        ASSERT_TRUE(mapper_->executeSQL("delete from NewIdData"));
        ASSERT_EQ(mapper_->newIdforTable(ChatMessage::staticClass()), 1);
        ASSERT_TRUE(mapper_->executeSQL(c.setUp));
        tov::testing::LogCapture log;
        std::string refusal = "unsaid";
        EXPECT_EQ(mapper_->newIdsforTable(ChatMessage::staticClass(), 5, &refusal), 0);
        EXPECT_EQ(refusal, c.refusal);
        if (c.undo) {
            ASSERT_TRUE(mapper_->executeSQL(c.undo));
        }
        EXPECT_EQ(stored("ChatMessage"), c.counterAfter);
    }
    ASSERT_TRUE(mapper_->executeSQL("delete from NewIdData"));
    std::string refusal = "unsaid";
    EXPECT_EQ(mapper_->newIdsforTable(ChatMessage::staticClass(), 2, &refusal), 1);
    EXPECT_EQ(refusal, "unsaid") << "a draw that works says nothing";
}

TEST_F(RunningIds, ReadingMessagesTakesNoIds)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mapper_->insertToDB(fd::make<ChatMessage>()));
    auto messages = mapper_->search(ChatMessage::staticClass(), OrmWhere(), "talkId", 0, 0);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<ChatMessage>(messages[2])->talkId, 3u);
    EXPECT_EQ(stored("ChatMessage"), "3");
    EXPECT_EQ(fd::make<ChatMessage>()->talkId, 4u);
}

TEST_F(RunningIds, EightThreadsNeverShareAnId)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    std::mutex mutex;
    std::vector<unsigned> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto message = fd::make<ChatMessage>();
                message->friendId = "friend" + std::to_string(t);
                message->content = "hello";
                EXPECT_TRUE(mapper_->insertToDB(message));
                if (i % 10 == 0)
                    mapper_->search(ChatMessage::staticClass(), OrmWhere("friendId = ?", {fd::Value(message->friendId)}),
                                    "talkId desc", 0, 5);
                std::lock_guard lock(mutex);
                ids.push_back(message->talkId);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(ids[i], i + 1);
    EXPECT_EQ(stored("ChatMessage"), std::to_string(kThreads * kPerThread));
    EXPECT_EQ(mapper_->rowCount(ChatMessage::staticClass(), OrmWhere()), kThreads * kPerThread);
    EXPECT_EQ(integrity(), "ok");
}

TEST_F(RunningIds, AKilledWriterLeavesAUsableDatabaseAndNoIdIsRepeated)
{
    std::set<unsigned> seen;
    unsigned highest = 0;
    {
        tov::testing::PeerProcess writer({"ids"});
        ASSERT_TRUE(writer.started());
        for (int i = 0; i < 150; ++i) {
            std::string line = writer.readLine();
            ASSERT_FALSE(line.empty()) << "the writer stopped after " << i << " ids";
            unsigned id = static_cast<unsigned>(std::stoul(line));
            EXPECT_TRUE(seen.insert(id).second) << "id " << id << " twice";
            highest = std::max(highest, id);
        }
        writer.kill(SIGKILL);
    }
    EXPECT_EQ(integrity(), "ok");
    int next = mapper_->newIdforTable(ChatMessage::staticClass());
    EXPECT_GT(next, static_cast<int>(highest));
    EXPECT_GE(mapper_->rowCount(ChatMessage::staticClass(), OrmWhere()), static_cast<int>(highest));
}

// A screen that opens asks for the shared mapper while another thread writes:
// it gets it at once, from any thread. The writer's watchdog lets go only if
// the asking waited for it.
TEST_F(RunningIds, AskingForTheMapperWaitsForNoWriter)
{
    const std::pair<const char*, std::function<fd::Ref<VORDBHelper>()>> askers[] = {
        {"the main thread", [] { return VORDBHelper::shareDBHelper(); }},
        {"another thread",
         [] {
             fd::Ref<VORDBHelper> shared;
             std::thread([&] { shared = VORDBHelper::shareDBHelper(); }).join();
             return shared;
         }},
    };
    for (const auto& [who, ask] : askers) {
        SCOPED_TRACE(who);
        tov::testing::HeldWriter writer(*mapper_);
        EXPECT_EQ(ask(), mapper_);
        EXPECT_TRUE(writer.release()) << "asking for the shared mapper waited for the writer";
    }
}

// Signing in or out moves the documents folder: the mapper moves with it, and
// the move waits for the writer's block to end.
TEST_F(RunningIds, AMoveToAnotherDocumentsFolderWaitsForTheWriter)
{
    const std::string before = mapper_->dbPath();
    tov::testing::TestHome next;
    tov::testing::HeldWriter writer(*mapper_);
    std::atomic<bool> returned{false};
    bool waited = false;
    std::thread releaser([&] {
        while (!MapperLock::mainThreadWaits(*mapper_) && !returned)
            std::this_thread::yield();
        waited = !returned;
        writer.release();
    });
    fd::Ref<VORDBHelper> moved = VORDBHelper::shareDBHelper();
    returned = true;
    releaser.join();
    EXPECT_TRUE(waited) << "the mapper moved while the writer held its block";
    EXPECT_EQ(moved, mapper_);
    EXPECT_EQ(moved->dbPath(), (next.path() / "Documents" / "db" / "Orm.db").string());
    EXPECT_NE(moved->dbPath(), before);
    EXPECT_EQ(moved->newIdforTable(ChatMessage::staticClass()), 1) << "the counter table is ready in the new file";
}
