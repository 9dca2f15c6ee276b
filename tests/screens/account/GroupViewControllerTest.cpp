// Groups end to end: a head teacher makes a group of two parents through the
// member level of the chooser, opens it (five columns of members) and
// deletes it again; each time the message stays through the list's reload.
#include "screens/support/ScreenTest.h"

#include "screens/account/AddGroupDoneViewController.h"
#include "screens/account/AddGroupViewController.h"
#include "screens/account/AddressBookCell.h"
#include "screens/account/GroupViewController.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationItem.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

// Walks the group screens through one long scenario, on a fixture that adds nothing to its base.
// Taps go mostly through visible text, state is read from the screen on top, and requests are
// checked in the server's record of calls. The steps depend on each other: the list holds one
// group at first, creation makes it two, and the delete at the end needs the group made earlier.
class Groups : public ScreenTest {};

TEST_F(Groups, AGroupIsCreatedFromTwoMembersAndDeleted)
{
    signInDirect(kTeacher);
    launch();
    ASSERT_TRUE(driver.tap(Finder::text("通讯录")));
    settleStill();
    ASSERT_TRUE(driver.tap(Finder::text("群组发送")));
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("大一班家长群")) != nullptr; }));
    settleStill();
    ASSERT_TRUE(driver.tap(Finder::text("建群组")));
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("大一班")) != nullptr; }));
    settleStill();
    ASSERT_TRUE(driver.tap(Finder::text("大一班")));
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("陈芳")) != nullptr; }));
    settleStill();
    auto* members = topScreen<AddGroupUserViewController>();
    ASSERT_TRUE(members);
    for (const char* name : {"刘强", "陈芳"})
        ASSERT_TRUE(driver.tap(Finder::text(name))) << name;
    EXPECT_EQ(members->arrSUser()->size(), 2u);
    // Leaving the member level by its left bar button is what carries the selection up; the next
    // screen must then hold the same two members.
    ASSERT_TRUE(driver.tap(*members->navigationItem().leftBarButtonItem()->customView()));
    settleStill();
    auto* organisations = topScreen<AddGroupViewController>();
    ASSERT_TRUE(organisations);
    EXPECT_EQ(organisations->arrSUser()->size(), 2u) << "the members chosen below are handed back";
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    settleStill();
    auto* naming = topScreen<AddGroupDoneViewController>();
    ASSERT_TRUE(naming);
    // Pressed with the name still empty. The screen has to stay open, as the name is typed into it
    // next.
    ASSERT_TRUE(driver.tap(Finder::text("完成")));
    settleStill();
    EXPECT_TRUE(calls("OrganizationApi.CreateGroup").empty()) << "no name, no group";
    ASSERT_TRUE(driver.tap(*naming->txtName()));
    ASSERT_TRUE(driver.type("Parents"));
    // Back at the group list, with the new group; "创建成功!" outlasts the list's reload.
    auto groupsShown = [&](std::size_t count) {
        // Count is captured by value because the returned check runs after groupsShown has ended.
        // The top screen is looked up anew at each poll, so the check is simply false while
        // another screen covers the list.
        return [this, count] {
            auto* groups = topScreen<GroupViewController>();
            return groups && groups->fakeData().size() == count;
        };
    };
    // An ASSERT in a helper or lambda returns only from that function; the wrapper ends the test
    // as well. Two groups are expected: the one there at first and the new one.
    ASSERT_NO_FATAL_FAILURE(expectMessageOutlastsReload(
        "创建成功!", "OrganizationApi.UserGroupList", [&] { ASSERT_TRUE(driver.tap(Finder::text("完成"))); },
        groupsShown(2)));
    settleStill();
    const auto created = calls("OrganizationApi.CreateGroup");
    // Exactly one call over the whole test so far, so the nameless attempt is covered too.
    ASSERT_EQ(created.size(), 1u);
    const std::string userJson = created[0].param("userJson").value_or("");
    // Looking for fragments keeps the check independent of the order in which the members are
    // sent.
    for (const char* part : {"\"UserID\":2001", "\"UserID\":2002", "\"SOrgin\":[]"})
        EXPECT_NE(userJson.find(part), std::string::npos) << part << " in " << userJson;
    ASSERT_TRUE(topScreen<GroupViewController>());
    settleStill();

    ASSERT_TRUE(driver.tap(Finder::text("Parents")));
    ASSERT_TRUE(waitFor([&] {
        auto* detail = topScreen<GroupDetailViewController>();
        // The two chosen and the owner.
        return detail && detail->arrData().size() == 3;
    }));
    settleStill();
    auto* detail = topScreen<GroupDetailViewController>();
    EXPECT_EQ(detail->lblTitle()->text(), "Parents(3人)");
    EXPECT_EQ(detail->gridView()->frame().size.height, 105) << "one row of five";
    ASSERT_TRUE(driver.tap(Finder::label("删除")));
    settleStill();
    // Cancelling must send nothing and leave the detail screen open, since the delete button is
    // tapped there again.
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    settleStill();
    EXPECT_TRUE(calls("OrganizationApi.DelGroup").empty());
    ASSERT_TRUE(driver.tap(Finder::label("删除")));
    settleStill();
    // Back at the list on the answer, "删除成功" outlasting the list's reload.
    ASSERT_NO_FATAL_FAILURE(expectMessageOutlastsReload(
        "删除成功", "OrganizationApi.UserGroupList", [&] { ASSERT_TRUE(driver.pressAlertButton("确定")); },
        groupsShown(1)));
    EXPECT_EQ(calls("OrganizationApi.DelGroup").size(), 1u);
    ASSERT_TRUE(topScreen<GroupViewController>());
    settleStill();
    // Seeing the older group first proves that the list is filled; on an empty list the absence of
    // the deleted one would mean nothing.
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("大一班家长群")) != nullptr; }));
    EXPECT_FALSE(driver.find(Finder::text("Parents")));
}

} // namespace
} // namespace tov::testing
