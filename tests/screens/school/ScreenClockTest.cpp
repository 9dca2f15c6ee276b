// The screens' suites and the day: a suite that starts near midnight runs
// from midday of the same day, so the demo school's "today" (its unread
// items, this morning's swipes) stays today however long the suite runs.
#include "screens/support/ScreenTest.h"

#include "devserver/ServerTime.h"
#include "screens/chat/ChatMainViewController.h"
#include "screens/school/AttendanceRecordViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/SqliteHelper.h"
#include "ui/RefreshHeaderView.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

namespace tov::testing {
namespace {

constexpr double kScreenClockHour = 3600;

fd::Date screenClockTodayAt(const char* time)
{
    const std::optional<fd::Date> at =
        devserver::parseServerTime(devserver::serverDayText(fd::Date::now()) + " " + time);
    EXPECT_TRUE(at) << time;
    return at.value_or(fd::Date::now());
}

TEST(ScreenClock, SuitesNearMidnightRunFromMiddayOfTheSameDay)
{
    const fd::Date midnight = screenClockTodayAt("00:00:00");
    const fd::Date nextMidnight = screenClockTodayAt("23:59:59").addingSeconds(1);
    std::vector<fd::Date> starts;
    for (double at = 0; at < 24 * kScreenClockHour; at += 600)
        starts.push_back(midnight.addingSeconds(at));
    starts.push_back(screenClockTodayAt("23:59:30"));
    starts.push_back(screenClockTodayAt("23:59:59"));
    for (const fd::Date& start : starts) {
        const std::int64_t offset = ScreenTest::suiteClockOffset(start);
        const fd::Date run = start.addingSeconds(static_cast<double>(offset));
        const std::string what = devserver::serverTimeText(start);
        EXPECT_EQ(devserver::serverDayText(run), devserver::serverDayText(start)) << what;
        EXPECT_GE(run.secondsSince1970 - midnight.secondsSince1970, 4 * kScreenClockHour) << what;
        EXPECT_GE(nextMidnight.secondsSince1970 - run.secondsSince1970, 4 * kScreenClockHour) << what;
        // By day the suites keep the wall clock (prosody stamps chat by it).
        const double sinceMidnight = start.secondsSince1970 - midnight.secondsSince1970;
        if (sinceMidnight >= 6 * kScreenClockHour && sinceMidnight <= 18 * kScreenClockHour) {
            EXPECT_EQ(offset, 0) << what;
        }
    }
}

// A suite that starts half a minute before midnight.
class ScreenClockNearMidnight : public ScreenTest {
protected:
    static void SetUpTestSuite() { setUpSuiteAt(screenClockTodayAt("23:59:30")); }

    fd::Ref<AttendanceRecordViewController> openAttendance()
    {
        auto screen = fd::make<AttendanceRecordViewController>();
        screen->setHidesBottomBarWhenPushed(true);
        ui::UINavigationController* navigation = selectedNavigation();
        EXPECT_TRUE(navigation);
        if (navigation)
            navigation->pushViewController(screen, false);
        driver.drain();
        return screen;
    }
};

TEST_F(ScreenClockNearMidnight, UnreadBadgesAndTodaysSwipesStayPastTheWallClocksMidnight)
{
    // Two minutes on: the next day, had the suite kept the wall clock.
    driver.advance(120);
    const std::string today = devserver::serverDayText(fd::Date::now());
    signInDirect(kParent);
    launch();

    // The launch's poll from today's midnight counts the demo's unread items:
    // the messages tab shows those of the first five types.
    const std::int64_t unread = sqlNumber(
        "SELECT COUNT(*) FROM unread_items WHERE user_id = 2001 AND type BETWEEN 1 AND 5 AND created_on >= '" + today +
        " 00:00:00'");
    ASSERT_GT(unread, 0);
    const auto* navigation =
        dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->viewControllers().at(0).get());
    ASSERT_TRUE(navigation);
    auto messages = std::dynamic_pointer_cast<ChatMainViewController>(navigation->viewControllers().at(0));
    ASSERT_TRUE(messages);
    EXPECT_TRUE(waitFor([&] { return messages->tabBarItem().badgeValue() == std::to_string(unread); }))
        << messages->tabBarItem().badgeValue().value_or("no badge");

    // The attendance screen asks for today's swipes and shows this morning's.
    const std::int64_t swipesToday = sqlNumber(
        "SELECT COUNT(*) FROM attendance_records WHERE user_id = 2001 AND substr(happened_on, 1, 10) = '" + today + "'");
    ASSERT_GT(swipesToday, 0);
    auto screen = openAttendance();
    ASSERT_TRUE(waitFor([&] {
        return calls("PushMessage.GetUserPushInfo").size() == 1 && !screen->header()->isRefreshing();
    }));
    settle();
    EXPECT_EQ(calls("PushMessage.GetUserPushInfo")[0].param("lastUpdate"), today);
    EXPECT_EQ(screen->fakeData().size(), static_cast<std::size_t>(swipesToday));
    EXPECT_EQ(SqliteHelper::getAllAttence()->size(), static_cast<std::size_t>(swipesToday));
}

} // namespace
} // namespace tov::testing
