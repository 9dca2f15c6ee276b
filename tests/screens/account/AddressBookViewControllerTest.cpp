// The contacts tab against the devserver: friends filed under the initial of
// their names (Han by pinyin, ASCII as typed, anything else under "#"), the
// fixed rows of a teacher, every page of friends, and the classes with their
// members, teachers first.
#include "screens/support/ScreenTest.h"

#include "foundation/NotificationCenter.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/AddressBookViewController.h"
#include "screens/account/ClassViewController.h"
#include "startup/TovAppDelegate.h"
#include "storage/SqliteHelper.h"
#include "support/QueryPlans.h"
#include "uikit/Display.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"

#include <map>
#include <span>
#include <vector>

namespace tov::testing {
namespace {

// Runs SQL on the devserver's database; the undo runs when the test ends,
// so the suite's other tests see the demo school as seeded.
class DemoSchoolEdit {
public:
    DemoSchoolEdit(std::string change, std::string undo) : undo_(std::move(undo)) { ScreenTest::runSql(change); }
    ~DemoSchoolEdit() { ScreenTest::runSql(undo_); }
    DemoSchoolEdit(const DemoSchoolEdit&) = delete;
    DemoSchoolEdit& operator=(const DemoSchoolEdit&) = delete;

private:
    std::string undo_;
};

// What each frame redraws, kept in place of a window showing it.
class RedrawLog : public ui::FramePresenter {
public:
    RedrawLog() { ui::Display::shared().setPresenter(this); }
    ~RedrawLog() override { ui::Display::shared().setPresenter(nullptr); }
    RedrawLog(const RedrawLog&) = delete;
    RedrawLog& operator=(const RedrawLog&) = delete;

    void present(const ui::Compositor&, std::span<const ui::PixelRect> damage) override
    {
        rects.insert(rects.end(), damage.begin(), damage.end());
    }

    std::vector<ui::PixelRect> rects;
};

class Contacts : public ScreenTest {
protected:
    // Lets the list's refresh end and its scrolling stop: a tap on a
    // moving table only stops it.
    void waitUntilStill() { settleStill(); }

    // Signs in, opens the contacts tab and waits for the friends.
    fd::Ref<AddressBookViewController> openContacts(const std::string& account, std::size_t friends)
    {
        signInDirect(account);
        launch();
        EXPECT_TRUE(driver.tap(ui::testing::Finder::text("通讯录")));
        auto* navigation =
            dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->selectedViewController());
        auto screen = navigation ? std::dynamic_pointer_cast<AddressBookViewController>(navigation->viewControllers().front())
                                 : nullptr;
        EXPECT_TRUE(screen) << "the contacts tab is the real screen";
        if (!screen)
            return nullptr;
        waitFor([&] { return screen->fakeData().size() == friends; });
        settle();
        return screen;
    }
};

std::vector<std::string> namesUnder(const AddressBookViewController& screen, std::string_view letter)
{
    std::vector<std::string> names;
    for (const auto& row : screen.friendsUnder(letter)) {
        const fd::Class* type = row->objectClass();
        names.push_back(type->findProperty("U_CName")->get(*row).stringValue());
    }
    return names;
}

TEST_F(Contacts, FriendsAreFiledUnderTheInitialOfTheirNames)
{
    // The head teacher's friends: 王丽华, 张伟, 刘强 and 陈芳, three renamed here.
    DemoSchoolEdit names(
                         "UPDATE users SET c_name = 'bob' WHERE id = 2001;"
                         "UPDATE users SET c_name = '😀 smile' WHERE id = 2002;"
                         "UPDATE users SET c_name = '' WHERE id = 1001;",
                         "UPDATE users SET c_name = '刘强' WHERE id = 2001;"
                         "UPDATE users SET c_name = '陈芳' WHERE id = 2002;"
                         "UPDATE users SET c_name = '王丽华' WHERE id = 1001;");
    auto screen = openContacts(kTeacher, 4);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->arrPY(), (std::vector<std::string>{"#", "B", "Z"}));
    struct Case {
        const char* letter;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{"Z", {"张伟"}}, Case{"B", {"bob"}}, Case{"#", {"😀 smile", ""}}, Case{"*", {}},
                          Case{"?", {}}}) {
        auto found = namesUnder(*screen, c.letter);
        std::sort(found.begin(), found.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << "under " << c.letter;
    }
    // Section 0 holds the teacher's fixed rows; each letter has its header (Z is below the fold).
    for (const char* text : {"班级", "群组发送", "新的朋友", "#", "B", "bob"})
        EXPECT_TRUE(driver.find(ui::testing::Finder::text(text))) << text;
    auto* search = dynamic_cast<ui::UITextField*>(driver.find(ui::testing::Finder::text("搜索")));
    ASSERT_TRUE(search);
    EXPECT_GE(search->placeholderRectForBounds(search->bounds()).minX(), 10) << "set in from the field's left edge";
    EXPECT_TRUE(golden("contacts_tab"));
}

TEST_F(Contacts, EveryPageOfFriendsIsFetched)
{
    // Eleven more friends: fifteen take two pages of ten.
    DemoSchoolEdit friends(
                           "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
                           " SELECT 1002, id, 0, '2026-01-01 00:00:00' FROM users WHERE id NOT IN"
                           " (1002, 1001, 1003, 2001, 2002);"
                           "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
                           " SELECT id, 1002, 0, '2026-01-01 00:00:00' FROM users WHERE id NOT IN"
                           " (1002, 1001, 1003, 2001, 2002);",
                           "DELETE FROM friendships WHERE created_on = '2026-01-01 00:00:00';");
    DemoSchoolEdit users(
                           "INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name,"
                           " avatar, email, mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on,"
                           " modified_on) SELECT 5000 + id, 'p' || id, password_hash, '家长' || id, '', '', '', '', '',"
                           " '', '', 1, 2, eid, 1, 0, created_on, modified_on FROM users WHERE id BETWEEN 1001 AND 1010;"
                           "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
                           " SELECT 1002, id, 0, '2026-01-01 00:00:00' FROM users WHERE id > 5000;",
        "DELETE FROM users WHERE id > 5000;");
    auto screen = openContacts(kTeacher, 4 + 6 + 5);
    ASSERT_TRUE(screen);
    const auto pages = calls("Friend.FriendList");
    ASSERT_EQ(pages.size(), 2u) << "one page of 10, then the rest";
    EXPECT_EQ(pages[0].param("pageNo"), "1");
    EXPECT_EQ(pages[1].param("pageNo"), "2");
    EXPECT_EQ(namesUnder(*screen, "J").size(), 5u) << "家长… under J";
}

TEST_F(Contacts, PagesOfFriendsAreFiledAsTheyComeAndAReloadRedrawsNothingUnchanged)
{
    // 36 more friends on four pages: names of several initials, initials
    // first met on later pages that sort before those met earlier.
    DemoSchoolEdit users(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 36)"
        " INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email,"
        " mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on, modified_on)"
        " SELECT 6000 + i, 'q' || i, u.password_hash,"
        " CASE WHEN i <= 12 THEN substr('张王李', i % 3 + 1, 1) || i"
        " WHEN i <= 24 THEN substr('赵陈吴', i % 3 + 1, 1) || i"
        " ELSE substr('AbM', i % 3 + 1, 1) || 'x' || i END,"
        " '', '', '', '', '', '', '', 1, 2, u.eid, 1, 0, u.created_on, u.modified_on FROM n, users u WHERE u.id = 1002;"
        "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
        " SELECT 1002, id, 0, '2026-01-02 00:00:00' FROM users WHERE id > 6000;",
        "DELETE FROM friendships WHERE created_on = '2026-01-02 00:00:00'; DELETE FROM users WHERE id > 6000;");
    auto screen = openContacts(kTeacher, 4 + 36);
    ASSERT_TRUE(screen);
    // As filing every row held at once files them: each letter's friends in the order held.
    std::map<std::string, std::vector<std::string>> filed;
    for (const auto& row : screen->fakeData()) {
        const fd::Class* type = row->objectClass();
        filed[type->findProperty("U_CNamePY")->get(*row).stringValue()].push_back(
            type->findProperty("U_CName")->get(*row).stringValue());
    }
    std::vector<std::string> letters;
    for (const auto& [letter, names] : filed) {
        letters.push_back(letter);
        EXPECT_EQ(namesUnder(*screen, letter), names) << "under " << letter;
    }
    EXPECT_EQ(screen->arrPY(), letters);
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "B", "C", "L", "M", "W", "Z"}));

    // Scrolled down to the friends, the unread counter read again reloads
    // the list: nothing in it changes, none of it is redrawn.
    ASSERT_TRUE(driver.drag({160, 450}, {160, 150}, 10));
    waitUntilStill();
    ASSERT_FALSE(driver.find(ui::testing::Finder::text("新的朋友"))) << "the new friends' row is off the screen";
    ASSERT_TRUE(SqliteHelper::UpdateUnreadMessage(screen->currentShowUserID(), fd::Value(2), fd::Value(6)));
    fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
    settle();
    ASSERT_EQ(screen->tabBarItem().badgeValue(), std::optional<std::string>("2"));
    std::vector<ui::PixelRect> redrawnRects;
    {
        RedrawLog redraws;
        // A new presenter is shown the whole screen first.
        settle();
        redraws.rects.clear();
        fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
        settle();
        redrawnRects = redraws.rects;
    }
    // The list's place on the screen above the tab bar (whose badge was set
    // again), in points; a redrawn rectangle reaches a pixel past what changed.
    ui::UITableView& table = *screen->mainTableView();
    ui::UIView& tabBar = app()->tabBarController()->tabBar();
    ui::Rect list = table.convertRectToView(table.bounds(), nullptr);
    list.size.height = tabBar.convertRectToView(tabBar.bounds(), nullptr).minY() - 1 - list.minY();
    const double scale = ui::Display::shared().scale();
    std::string redrawn;
    for (const ui::PixelRect& r : redrawnRects) {
        const ui::Rect points{{r.x / scale, r.y / scale}, {r.width / scale, r.height / scale}};
        if (!points.intersection(list).isEmpty())
            redrawn += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                       std::to_string(r.height);
    }
    EXPECT_EQ(redrawn, "") << "pixels of the list redrawn";
}

// The new friends' count is read from the store when it is posted, not for
// each time its row comes on screen again (or a page of friends reloads it).
TEST_F(Contacts, TheNewFriendsCountIsReadWhenPosted)
{
    DemoSchoolEdit users(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
        " INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email,"
        " mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on, modified_on)"
        " SELECT 7000 + i, 'r' || i, u.password_hash, '孙' || i, '', '', '', '', '', '', '', 1, 2, u.eid, 1, 0,"
        " u.created_on, u.modified_on FROM n, users u WHERE u.id = 1002;"
        "INSERT INTO friendships (user_id, friend_user_id, is_family_member, created_on)"
        " SELECT 1002, id, 0, '2026-01-03 00:00:00' FROM users WHERE id > 7000;",
        "DELETE FROM friendships WHERE created_on = '2026-01-03 00:00:00'; DELETE FROM users WHERE id > 7000;");
    auto screen = openContacts(kTeacher, 4 + 10);
    ASSERT_TRUE(screen);
    // No poll of the unread counts while the list moves.
    app()->timerStop();
    ASSERT_TRUE(SqliteHelper::UpdateUnreadMessage(screen->currentShowUserID(), fd::Value(2), fd::Value(6)));
    fd::NotificationCenter::defaultCenter().post(kUnreadMessageNotification);
    settle();
    const ui::IndexPath newFriends{0, 2};
    const auto countShown = [&] {
        auto cell =
            std::dynamic_pointer_cast<AddressBookCell>(screen->mainTableView()->cellForRowAtIndexPath(newFriends));
        return cell && !cell->lblCount().isHidden() ? cell->lblCount().text() : "";
    };
    ASSERT_EQ(countShown(), "2");

    std::vector<std::string> statements;
    {
        StatementLog log(SqliteHelper::database()->sqliteHandle());
        ASSERT_TRUE(driver.drag({160, 450}, {160, 100}, 10));
        waitUntilStill();
        ASSERT_FALSE(screen->mainTableView()->cellForRowAtIndexPath(newFriends)) << "the row is off the screen";
        for (int i = 0; i < 5 && !screen->mainTableView()->cellForRowAtIndexPath(newFriends); ++i) {
            ASSERT_TRUE(driver.drag({160, 150}, {160, 450}, 10));
            waitUntilStill();
        }
        statements = log.statements();
    }
    EXPECT_EQ(countShown(), "2") << "back on the screen";
    for (const std::string& sql : statements)
        EXPECT_EQ(sql.find("T_UnreadMessage"), std::string::npos) << sql;
}

TEST_F(Contacts, AClassListsItsMembersTeachersFirst)
{
    auto screen = openContacts(kParent, 2);
    ASSERT_TRUE(screen);
    EXPECT_FALSE(driver.find(ui::testing::Finder::text("群组发送"))) << "a parent has no group sending";
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("班级")));
    ASSERT_TRUE(waitFor([&] { return driver.find(ui::testing::Finder::text("大一班")) != nullptr; }));
    waitUntilStill();
    ASSERT_TRUE(driver.tap(ui::testing::Finder::text("大一班")));
    auto* navigation = screen->navigationController();
    ASSERT_TRUE(waitFor([&] {
        auto* detail = dynamic_cast<ClassDetailViewController*>(navigation->topViewController());
        return detail && detail->fakeData().size() >= 4;
    })) << driver.tree();
    waitUntilStill();
    auto* detail = dynamic_cast<ClassDetailViewController*>(navigation->topViewController());
    ASSERT_TRUE(detail);
    std::vector<std::string> names;
    for (const auto& row : detail->fakeData())
        names.push_back(row->objectClass()->findProperty("U_CName")->get(*row).stringValue());
    // Class 11: head teacher 李静 and teacher 张伟 first, then the parents.
    ASSERT_GE(names.size(), 4u);
    std::vector<std::string> teachers(names.begin(), names.begin() + 2);
    std::sort(teachers.begin(), teachers.end());
    EXPECT_EQ(teachers, (std::vector<std::string>{"张伟", "李静"}));
    EXPECT_EQ(driver.findAll(ui::testing::Finder::text("老师")).size(), 2u);
    EXPECT_TRUE(golden("class_members"));
}

} // namespace
} // namespace tov::testing
