// The message record: running ids, ordered writes, rows read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "dispatch/Clock.h"
#include "graphics/TextMeasurer.h"
#include "storage/OrmModel.h"
#include "storage/VORDBHelper.h"
#include "support/QueryPlans.h"
#include "support/TestHome.h"

#include <sqlite3.h>

using namespace tov;

namespace {

// A message of the login's conversation with the friend, stored by the mapper.
void storeMessage(const std::string& login, const std::string& friendId, const std::string& time, bool fromSelf,
                  bool read, const std::string& text)
{
    // Each record made this way draws the next running id, so messages stored one after another
    // get rising talkIds in the order of the calls.
    auto m = std::make_shared<VORTalkData>();
    m->loginId = login;
    m->friendId = friendId;
    m->friendJid = friendId + "@localhost";
    m->loginJid = login + "@localhost";
    // An own message carries 我 as its name and a received one the friend's. The expected lists
    // below show a老师 for a conversation that holds both kinds, so its name has to come from a
    // received message.
    m->friendName = fromSelf ? "我" : friendId + "老师";
    m->time = time;
    m->fromSelf = fromSelf;
    m->readed = read;
    m->setContent(text);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->insertToDB(m));
}

// A conversation list as text: one entry a line.
std::string conversations(const std::string& login)
{
    std::string text;
    // Both trailing arguments are 0, and the list is still expected to hold every conversation of
    // the login.
    for (const auto& entry : VORTalkGroupData::groupTalkData(login, 0, 0))
        text += entry->friendJid + " " + entry->cname + " " + entry->lastMsg + " " + entry->lastTime + " " +
                std::to_string(entry->newCount) + "\n";
    return text;
}

// The handle is carried out of the block and used after it, so it serves only while the helper
// keeps that connection open. It stays null when the helper hands the block no database.
sqlite3* mapperConnection()
{
    sqlite3* connection = nullptr;
    VORDBHelper::shareDBHelper()->executeDB([&](SqlDatabase* db) { connection = db ? db->sqliteHandle() : nullptr; });
    return connection;
}

} // namespace

TEST(VORTalkData, IdsRunFromOneAndReadingDrawsNone)
{
    // The home comes before the first record: the ids are expected to start at 1 here, although
    // other tests of the same program draw ids too.
    tov::testing::TestHome home;
    auto first = std::make_shared<VORTalkData>();
    auto second = std::make_shared<VORTalkData>();
    EXPECT_EQ(first->talkId, 1u);
    EXPECT_EQ(second->talkId, 2u);
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    first->setContent("hi");
    first->formatInsertToDB();
    // The insert may still be queued when the call returns, so the queue is emptied before the row
    // is searched for.
    dispatch::drain();
    auto rows = helper->search(VORTalkData::staticClass(), OrmWhere(), "", 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<VORTalkData>(rows[0])->talkId, 1u);
    // The search above built a record from the row. Had that drawn an id from the counter, this
    // new record would get 4 and not 3.
    EXPECT_EQ(std::make_shared<VORTalkData>()->talkId, 3u);
}

// A copy holds every declared property of the original and shares none of
// its storage: changing one leaves the other as it was.
TEST(VORTalkData, ACopyHoldsEveryPropertyOfItsOwn)
{
    tov::testing::TestHome home;
    auto original = fd::make<VORTalkData>(VORTalkData::Unnumbered{});
    std::int64_t n = 1;
    // Numbers get a different value each, from 2 upwards, and texts hold their own property's
    // name, so a copy that mixed up two of them would show. The flags are all true, which shows a
    // flag that was left out but not two that were swapped.
    for (const fd::Property* property : VORTalkData::staticClass().properties()) {
        switch (property->type()) {
        case fd::PropertyType::Bool: property->set(*original, fd::Value(true)); break;
        case fd::PropertyType::Text: property->set(*original, fd::Value(property->name() + " text")); break;
        default: property->set(*original, fd::Value(++n)); break;
        }
    }
    auto copy = original->copy();
    ASSERT_NE(copy, original);
    for (const fd::Property* property : VORTalkData::staticClass().properties()) {
        SCOPED_TRACE(property->name());
        // Two nil values could compare as equal, so a property that was never filled must not pass
        // as copied.
        EXPECT_FALSE(property->get(*original).isNil());
        EXPECT_TRUE(property->get(*copy).isEqual(property->get(*original)));
    }
    copy->readed = false;
    copy->setContent("changed");
    EXPECT_TRUE(original->readed);
    EXPECT_EQ(original->content(), "content text");
}

// Every message queues its insert and at once its update, without waiting in between. The
// completions note the order in which the writes ended.
TEST(VORTalkData, AnUpdateNeverOvertakesItsInsert)
{
    tov::testing::TestHome home;
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    std::vector<std::string> order;
    std::mutex mutex;
    for (int i = 0; i < 20; ++i) {
        auto m = std::make_shared<VORTalkData>();
        m->setContent("message " + std::to_string(i));
        m->status = VORTalkStatusSending;
        // The index is captured by value because the loop has moved on by the time a completion
        // runs. The list and the mutex are captured by reference and have to live until the drain
        // below.
        m->formatInsertToDB([&, i](bool ok) {
            std::lock_guard lock(mutex);
            order.push_back("insert " + std::to_string(i) + (ok ? "" : " failed"));
        });
        m->status = VORTalkStatusSent;
        m->receipts = 1;
        m->formatUpdateToDb([&, i](bool ok) {
            std::lock_guard lock(mutex);
            order.push_back("update " + std::to_string(i) + (ok ? "" : " failed"));
        });
    }
    dispatch::drain();
    // Twenty inserts and twenty updates. The size is asserted first because the loop below indexes
    // the list up to 39.
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        // The writes of message i stand side by side, those of message 3 at 6 and 7. A write that
        // failed has " failed" at the end of its entry and would not match either.
        EXPECT_EQ(order[2 * i], "insert " + std::to_string(i));
        EXPECT_EQ(order[2 * i + 1], "update " + std::to_string(i));
    }
    // VORTalkStatusSent is stored as 5. A row with this status and a receipt shows that the update
    // reached the row its insert had made.
    auto rows = helper->search(VORTalkData::staticClass(),
                               OrmWhere("status=? and receipts=?", {fd::Value(5), fd::Value(1)}), "talkId", 0, 0);
    EXPECT_EQ(rows.size(), 20u);
    // The ids were drawn in the order of the loop, so sorting by talkId puts message 3 at index 3.
    auto row = std::static_pointer_cast<VORTalkData>(rows[3]);
    EXPECT_EQ(row->content(), "message 3");
}

TEST(VORTalkGroupData, ListReadsAnswerInTheOrderTheyWereAsked)
{
    tov::testing::TestHome home;
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass()));
    std::vector<int> answered;
    std::mutex mutex;
    // The table is empty, so the lists themselves say nothing. Only the order of the forty answers
    // is looked at.
    for (int i = 0; i < 40; ++i)
        VORTalkGroupData::getGrouptTalkData("13900000001", 0, -1, [&, i](std::vector<fd::Ref<VORTalkGroupData>>) {
            std::lock_guard lock(mutex);
            answered.push_back(i);
        });
    dispatch::drain();
    std::vector<int> asked(40);
    std::iota(asked.begin(), asked.end(), 0);
    EXPECT_EQ(answered, asked);
}

TEST(VORTalkGroupData, AnOldMessageTableGainsItsIndexesAndListsConversationsAsBefore)
{
    tov::testing::TestHome home;
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    // The table as earlier versions left it: no indexes.
    for (const std::string& name : tov::testing::indexesOf(helper->dbPath(), "VORTalkData"))
        ASSERT_TRUE(helper->executeSQL("DROP INDEX \"" + name + "\""));
    // Two friends; messages of one time (a burst) and times of more digits.
    storeMessage("13900000001", "a", "1700000000.000000", true, true, "first");
    storeMessage("13900000001", "b", "1700000100.000000", false, false, "b one");
    storeMessage("13900000001", "a", "1700000200.000000", false, false, "burst 1");
    // This has the same time as the message before it. The list is expected to show the one stored
    // later, and to count both as unread.
    storeMessage("13900000001", "a", "1700000200.000000", false, false, "burst 2");
    // Compared as text, this time would come after 1700000100.000000, because 9 sorts above 1. As
    // a number it is the older one, so b's last message must stay "b one".
    storeMessage("13900000001", "b", "999999999.500000", false, true, "older");
    // The friend is the same and the time the newest of all, but the login is another, so nothing
    // of it may appear in the first login's list.
    storeMessage("13900000002", "a", "1800000000.000000", false, false, "another login");
    // Read while the table has no indexes, to be compared with the list read once they are back.
    const std::string before = conversations("13900000001");
    ASSERT_EQ(before, "a a老师 burst 2 1700000200.000000 2\nb b老师 b one 1700000100.000000 1\n");

    // Checked as the chat checks it at every login.
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    EXPECT_EQ(tov::testing::indexesOf(helper->dbPath(), "VORTalkData"),
              (std::vector<std::string>{"VORTalkData_conversation", "VORTalkData_page", "VORTalkData_unread"}));
    EXPECT_EQ(conversations("13900000001"), before);
    // The empty condition counts the rows of both logins: five of the first and one of the second,
    // none lost when the indexes were added.
    EXPECT_EQ(helper->rowCount(VORTalkData::staticClass(), OrmWhere()), 6);
}

TEST(VORTalkGroupData, TheConversationListReadsNoWholeTable)
{
    tov::testing::TestHome home;
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    // Odd numbers go to a and even ones to b, ten messages each. Both friends get own and received
    // messages, read and unread.
    for (int i = 0; i < 20; ++i)
        storeMessage("13900000001", i % 2 ? "a" : "b", std::to_string(1700000000 + i) + ".000000", i % 3 == 0,
                     i % 4 == 0, "m" + std::to_string(i));
    std::vector<std::string> statements;
    {
        tov::testing::StatementLog log(mapperConnection());
        // Off the main thread, as the messages tab reads it: on the connection watched here.
        std::thread([] { EXPECT_EQ(VORTalkGroupData::groupTalkData("13900000001", 0, 20).size(), 2u); }).join();
        // Copied out because the log ends with this block, before any plan is asked for. The join
        // above makes sure that the reading is over.
        statements = log.statements();
    }
    int read = 0;
    for (const std::string& sql : statements) {
        // The comparison minds case: only statements that begin with a lowercase select and name
        // the message table are checked.
        if (!sql.starts_with("select") || sql.find("VORTalkData") == std::string::npos)
            continue;
        ++read;
        const auto plan = tov::testing::queryPlan(helper->dbPath(), sql);
        EXPECT_TRUE(tov::testing::scansOf(plan, "VORTalkData").empty()) << sql << "\n"
                                                                        << ::testing::PrintToString(plan);
    }
    // The count keeps the loop from passing without having checked anything, as it would if the
    // log had caught no statement.
    EXPECT_EQ(read, 3) << "the newest of each friend, the friend's newest received, the unread count";
}

TEST(VORTalkData, AMessageHeldCostsItsRecordOnly)
{
    tov::testing::TestHome home;
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    // A conversation holds a record a message: its members lie side by side,
    // the four-byte ones together and the flags in one word at the end.
    const auto record = fd::make<VORTalkData>();
    // Gives a member's distance in bytes from type, measured on a real record.
    const auto at = [&](const auto& member) {
        return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&record->type);
    };
    // Five four-byte members, type among them, come before soundTime, which therefore starts at
    // byte 20.
    EXPECT_EQ(at(record->soundTime), 5 * 4);
    EXPECT_EQ(at(record->readed) - at(record->fromSelf), 5);
    // The conversation's addresses and names are a counted pointer each, to one copy.
    EXPECT_LE(sizeof(VORTalkData), sizeof(MatchParserData) + 6 * 4 + sizeof(std::string) + 6 * 16 + 8);

    // A thousand rows of one conversation, read back and laid out a page at
    // a time, as the chat holds them.
    constexpr int kMessages = 1000;
    char* error = nullptr;
    // One statement writes all thousand rows, counting i from 1 to 1000. The times lie 30 seconds
    // apart, from 1700000030.000000 to 1700030000.000000, and own and received messages alternate.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kMessages) +
        ") INSERT INTO VORTalkData (talkId, type, status, time, friendJid, loginJid, friendId, loginId, friendName,"
        " content, fromSelf, readed, receipts)"
        " SELECT i, 0, 5, (1700000000 + i * 30) || '.000000', '13800000002@127.0.0.1', '13900000001@127.0.0.1',"
        " '13800000002', '13900000001', '王老师', '第' || i || '条：明天的手工课要带什么材料？[微笑]',"
        " i % 2, 1, i % 2 FROM n";
    ASSERT_EQ(sqlite3_exec(mapperConnection(), fill.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    const OrmWhere conversation("friendId=? and loginId=?", {fd::Value("13800000002"), fd::Value("13900000001")});
    std::vector<fd::Ref<VORTalkData>> held;
    // Weak, so that the test can see later whether a parser is gone without keeping it alive
    // itself.
    std::vector<fd::Weak<MatchParser>> parsers;
    // Made apart from its count: the records' weak references keep the
    // count alone once the parser goes, not its whole block.
    int madeWithCount = 0;
    for (int offset = 0; offset < kMessages; offset += 10) {
        // No two rows have the same time, so the order is fixed and pages of ten neither overlap
        // nor skip a row.
        for (const auto& row : helper->search(VORTalkData::staticClass(), conversation, "time desc", offset, 10)) {
            auto message = std::static_pointer_cast<VORTalkData>(row);
            message->setMatch();
            const fd::Ref<MatchParser> parser = message->getMatch();
            ASSERT_TRUE(parser);
            // A parser from make_shared has no deleter to find, so the lookup gives null and adds
            // 1. One allocated by itself and freed by default_delete adds 0.
            madeWithCount += !std::get_deleter<std::default_delete<MatchParser>>(parser);
            parsers.push_back(parser);
            held.push_back(std::move(message));
        }
    }
    ASSERT_EQ(held.size(), static_cast<std::size_t>(kMessages));
    const VORTalkData& first = *held.front();
    EXPECT_EQ(first.friendJid, "13800000002@127.0.0.1");
    EXPECT_EQ(first.friendName, "王老师");
    // Equal text is not enough here: sharesWith asks for the same storage. A record counts as soon
    // as one of its five texts is a copy of its own.
    EXPECT_EQ(std::count_if(held.begin(), held.end(),
                            [&](const auto& m) {
                                return !m->friendJid.sharesWith(first.friendJid) ||
                                       !m->loginJid.sharesWith(first.loginJid) ||
                                       !m->friendId.sharesWith(first.friendId) ||
                                       !m->loginId.sharesWith(first.loginId) ||
                                       !m->friendName.sharesWith(first.friendName);
                            }),
              0)
        << "records of one conversation holding copies of its texts";
    EXPECT_EQ(madeWithCount, 0) << "parsers made in one block with their count";
    // The caches let the parsers and layouts go, as they do past their bounds.
    MatchParserData::shareCache().removeAllObjects();
    gfx::TextMeasurer::current().purge();
    // The local references ended with each turn of the loop and the caches are empty, so a parser
    // still alive would be held by its record.
    EXPECT_EQ(std::count_if(parsers.begin(), parsers.end(), [](const auto& p) { return !p.expired(); }), 0)
        << "parsers kept by their records";
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const auto& m) { return OrmModel::keepsValues(*m); }), 0)
        << "rows of the class's own table noted beside their records";

    const double height = held.front()->height();
    ASSERT_GT(height, 0);
    held.front()->setMatch();
    // Only the front record was laid out again, so the emptied cache holds exactly one parser, and
    // the height must come out as before.
    EXPECT_EQ(MatchParserData::shareCache().count(), 1u) << "a record builds its parser again";
    EXPECT_EQ(held.front()->height(), height);
}
