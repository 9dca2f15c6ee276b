// The attendance records against the devserver: the stored records at once,
// the server asked from the newest stored day, the list rebuilt from the
// store, and load-more reading the store without asking the server.
#include "screens/support/ScreenTest.h"

#include "model/post/PushMessageGetUserPushInfoResponse.h"
#include "screens/school/AttendanceRecordViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/SqliteHelper.h"
#include "tools/devserver/DevServerClient.h"
#include "ui/RefreshFooterView.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

#include <set>

namespace tov::testing {
namespace {

// Opens the attendance screen over a local SQLite store and a devserver, and checks rows, footer,
// messages and requests after each step. Tests sign in first, then plant rows in the store or
// queue an empty reply where they need a known state, and open the screen. Opening does not wait
// for the answer, so the stored rows can be checked before waitForAnswer lets the server's part
// arrive. Calls are counted over a whole test, so each later wait expects a higher total.
constexpr const char* kAttendanceMethod = "PushMessage.GetUserPushInfo";
// Has to be the user id of the kParent account, since the first test expects the request to carry
// it.
constexpr std::int64_t kParentId = 2001;

// A card swipe of the demo parent, `daysAgo` days before now.
fd::Ref<PushMessageGetUserPushInfoResponseList> storedSwipe(std::int64_t id, int daysAgo, const std::string& text)
{
    auto swipe = fd::make<PushMessageGetUserPushInfoResponseList>();
    // Days become seconds, widened to 64 bits before multiplying: 10 days are 864000 seconds.
    const std::string at = serverTimeAgo(static_cast<std::int64_t>(daysAgo) * 86400);
    swipe->PushMessageId = fd::Value(id);
    swipe->P_UserId = fd::Value(kParentId);
    swipe->P_DateTime = fd::Value(at);
    swipe->CreateOn = fd::Value(at);
    swipe->P_OrgMessage = fd::Value(text);
    return swipe;
}

std::string emptyAttendanceReply()
{
    // A normal reply with an empty List and IsNext false, so the screen goes through its usual
    // answer path with nothing to store.
    return R"({"Error":{"ErrCode":0,"SubCode":0,"RequestArgs":"PushMessage.GetUserPushInfo","ErrMsg":""},)"
           R"("Property":{"PageSize":0,"IsList":true,"IsNext":false,"TotalSize":0,)"
           R"("ObjName":"PushMessageGetUserPushInfoResponseList","PageIndex":1},"List":[]})";
}

class AttendanceRecordScreen : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        drawHUDs();
    }
    fd::Ref<AttendanceRecordViewController> open()
    {
        auto screen = fd::make<AttendanceRecordViewController>();
        screen->setHidesBottomBarWhenPushed(true);
        auto* navigation = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
        EXPECT_TRUE(navigation);
        if (navigation)
            navigation->pushViewController(screen, false);
        driver.drain();
        return screen;
    }
    // Until the server's answer has been shown.
    void waitForAnswer(AttendanceRecordViewController& screen, std::size_t calls)
    {
        // Both conditions are needed: the call can be logged while the header still refreshes, and
        // the header may rest before any call is made. The parameter hides the fixture's method of
        // the same name, hence this->.
        waitFor([&] { return this->calls(kAttendanceMethod).size() == calls && !screen.header()->isRefreshing(); });
        settle();
    }
    bool shows(const std::string& text) { return driver.find(ui::testing::Finder::text(text)) != nullptr; }
    void loadMore(AttendanceRecordViewController& screen)
    {
        ASSERT_TRUE(screen.footer());
        driver.advance(0.5); // the footer ends the last load first
        screen.footer()->beginRefreshing();
        driver.drain();
    }
    static std::set<std::int64_t> ids(const AttendanceRecordViewController& screen)
    {
        // A set drops repeats, so a size equal to the row count shows that no record is listed
        // twice.
        std::set<std::int64_t> out;
        for (const auto& row : screen.fakeData())
            out.insert(std::dynamic_pointer_cast<PushMessageGetUserPushInfoResponseList>(row)->PushMessageId.intValue());
        return out;
    }
};

TEST_F(AttendanceRecordScreen, StoreThenServerThenPagesFromTheStoreOnly)
{
    signInDirect(kParent);
    launch();
    // Stored by an earlier run (the store keeps rows per signed-in user).
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SqliteHelper::insertAttence(*storedSwipe(900 + i, 10 + i, "旧记录 " + std::to_string(i))));
    auto screen = open();
    EXPECT_EQ(screen->fakeData().size(), 10u) << "the stored records show before the server answers";
    EXPECT_TRUE(shows("旧记录 0"));
    waitForAnswer(*screen, 1);

    const auto asked = calls(kAttendanceMethod);
    ASSERT_EQ(asked.size(), 1u);
    // The first ten characters are the date without the time; row 0, stored 10 days back, sets it.
    EXPECT_EQ(asked[0].param("lastUpdate"), serverTimeAgo(10 * 86400).substr(0, 10)) << "from the newest stored day";
    EXPECT_EQ(asked[0].param("userid"), std::to_string(kParentId));
    // The server's three swipes are the newest: the list is the store's first page.
    ASSERT_EQ(screen->fakeData().size(), 10u);
    // No planted text contains this name, so finding it in row 0 shows that a swipe from the
    // server was stored and sorted ahead of the old ones.
    EXPECT_NE(std::dynamic_pointer_cast<PushMessageGetUserPushInfoResponseList>(screen->fakeData()[0])
                  ->P_OrgMessage.stringValue()
                  .find("刘小明"),
              std::string::npos);
    EXPECT_FALSE(shows("已无更多数据"));
    ASSERT_TRUE(screen->footer()) << "23 stored: more than a page";

    // The 20 planted rows and the server's 3 make 23, so the list grows from 10 to 20 and then by
    // the last 3.
    for (std::size_t expected : {20u, 23u}) {
        loadMore(*screen);
        waitFor([&] { return screen->fakeData().size() == expected; });
        EXPECT_EQ(ids(*screen).size(), expected) << "no row twice";
    }
    // Nothing is left in the store, so this load ends in the message and the row count stays at
    // 23.
    loadMore(*screen);
    waitFor([&] { return shows("已无更多数据"); });
    EXPECT_EQ(screen->fakeData().size(), 23u);
    EXPECT_EQ(calls(kAttendanceMethod).size(), 1u) << "load-more never asks the server";
}

// Someone without a single record is not told "no more" on each open.
TEST_F(AttendanceRecordScreen, NoRecordsAtAllIsNoNewsAfterTheAnswerEither)
{
    signInDirect(kParent);
    launch();
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        // Queued anew in each pass and before opening, because the screen asks the server as soon
        // as it opens.
        queueReply(kAttendanceMethod, emptyAttendanceReply());
        auto screen = this->open();
        // The count runs on across both passes: the first waits for 1 call, the second for 2.
        waitForAnswer(*screen, static_cast<std::size_t>(open) + 1);
        EXPECT_TRUE(screen->fakeData().empty());
        EXPECT_FALSE(shows("已无更多数据"));
        // Going back and letting the transition finish means the next pass pushes a new screen
        // from the same starting point.
        ASSERT_TRUE(driver.tap(ui::testing::Finder::label("返回")));
        driver.advance(1);
    }
}

TEST_F(AttendanceRecordScreen, AnEmptyStoreAsksFromTodayAndAPullDownRepeatsNothing)
{
    signInDirect(kParent);
    launch();
    auto screen = open();
    EXPECT_FALSE(shows("已无更多数据")) << "an empty store on first open is no news";
    waitForAnswer(*screen, 1);
    // Today's swipes as the server counts days: the list is what the store holds.
    const std::size_t stored = SqliteHelper::getAllAttence()->size();
    // With no stored day to start from, the request falls back to the server's current date.
    EXPECT_EQ(calls(kAttendanceMethod)[0].param("lastUpdate"), serverTimeAgo(0).substr(0, 10));
    EXPECT_EQ(screen->fakeData().size(), stored);
    EXPECT_FALSE(screen->footer());

    screen->header()->beginRefreshing();
    waitForAnswer(*screen, 2);
    EXPECT_EQ(SqliteHelper::getAllAttence()->size(), stored) << "the same swipes are stored once";
    EXPECT_EQ(screen->fakeData().size(), stored);
    // Checked beside the row count: equal sizes mean the second answer neither added rows nor
    // replaced one with a copy of another.
    EXPECT_EQ(ids(*screen).size(), stored);
}

TEST_F(AttendanceRecordScreen, Golden)
{
    signInDirect(kParent);
    // Keeps the server's own swipes out of the picture, so only the planted rows are drawn.
    queueReply(kAttendanceMethod, emptyAttendanceReply());
    launch();
    const char* names[] = {"刘小明", "陈思思"};
    for (int i = 0; i < 12; ++i) {
        // The text has fixed dates, though the stored times move with the clock, so the wording is
        // the same on every run. For i = 0 it reads 12月20日08:10 with 入园, for i = 11 it reads
        // 12月9日08:21 with 离园.
        const std::string text = std::string("【阳光实验幼儿园】") + names[i % 2] + "已于12月" + std::to_string(20 - i) +
                                 "日08:" + std::to_string(10 + i) + (i % 2 ? "离园。" : "入园。");
        ASSERT_TRUE(SqliteHelper::insertAttence(*storedSwipe(700 + i, 3 + i, text)));
    }
    auto screen = open();
    waitForAnswer(*screen, 1);
    driver.advance(3);
    EXPECT_TRUE(golden("attendance"));
}

} // namespace
} // namespace tov::testing
