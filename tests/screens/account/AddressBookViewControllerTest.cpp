// The contacts tab against the devserver: friends filed under the initial of
// their names (Han by pinyin, ASCII as typed, anything else under "#"), the
// fixed rows of a teacher, every page of friends, and the classes with their
// members, teachers first.
#include "screens/support/ScreenTest.h"

#include "screens/account/AddressBookViewController.h"
#include "screens/account/ClassViewController.h"
#include "startup/TovAppDelegate.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITextField.h"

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
