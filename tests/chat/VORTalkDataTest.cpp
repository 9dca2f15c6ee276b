// The message record: running ids, ordered writes, rows read back.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

#include "chat/VORTalkData.h"
#include "chat/VORTalkGroupData.h"
#include "dispatch/Clock.h"
#include "storage/VORDBHelper.h"
#include "support/TestHome.h"

using namespace tov;

TEST(VORTalkData, IdsRunFromOneAndReadingDrawsNone)
{
    tov::testing::TestHome home;
    auto first = std::make_shared<VORTalkData>();
    auto second = std::make_shared<VORTalkData>();
    EXPECT_EQ(first->talkId, 1u);
    EXPECT_EQ(second->talkId, 2u);
    auto helper = VORDBHelper::shareDBHelper();
    ASSERT_TRUE(helper->createTableWithModelClass(VORTalkData::staticClass()));
    first->setContent("hi");
    first->formatInsertToDB();
    dispatch::drain();
    auto rows = helper->search(VORTalkData::staticClass(), OrmWhere(), "", 0, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<VORTalkData>(rows[0])->talkId, 1u);
    EXPECT_EQ(std::make_shared<VORTalkData>()->talkId, 3u);
}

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
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[2 * i], "insert " + std::to_string(i));
        EXPECT_EQ(order[2 * i + 1], "update " + std::to_string(i));
    }
    auto rows = helper->search(VORTalkData::staticClass(), OrmWhere("status=? and receipts=?", {fd::Value(5), fd::Value(1)}),
                               "talkId", 0, 0);
    EXPECT_EQ(rows.size(), 20u);
    auto row = std::static_pointer_cast<VORTalkData>(rows[3]);
    EXPECT_EQ(row->content(), "message 3");
}

TEST(VORTalkGroupData, ListReadsAnswerInTheOrderTheyWereAsked)
{
    tov::testing::TestHome home;
    ASSERT_TRUE(VORDBHelper::shareDBHelper()->createTableWithModelClass(VORTalkData::staticClass()));
    std::vector<int> answered;
    std::mutex mutex;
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
