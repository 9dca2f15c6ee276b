// Finding and adding a friend end to end: a parent finds another parent by
// number, sees a stranger's profile and invites; the other parent accepts
// from the new friends and each sees the other among the contacts. A
// relation that cannot be learnt shows neither layout.
#include "screens/support/ScreenTest.h"

#include "screens/account/AddressBookViewController.h"
#include "screens/account/PersonalInfoViewController.h"
#include "startup/TovAppDelegate.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

class FriendFinding : public ScreenTest {
protected:
    template <class Screen> Screen* top() { return topScreen<Screen>(); }
    void still() { settleStill(); }
    void openContacts(const std::string& account)
    {
        signInDirect(account);
        launch();
        ASSERT_TRUE(driver.tap(Finder::text("通讯录")));
        still();
    }
    // Opens the profile found under the text in the current list.
    PersonalInfoViewController* openProfile(const std::string& name)
    {
        EXPECT_TRUE(waitFor([&] { return driver.find(Finder::text(name)) != nullptr; }));
        still();
        EXPECT_TRUE(driver.tap(Finder::text(name)));
        EXPECT_TRUE(waitFor([&] {
            auto* profile = top<PersonalInfoViewController>();
            return profile && profile->state() != PersonalInfoViewController::State::Loading;
        }));
        still();
        return top<PersonalInfoViewController>();
    }
};

TEST_F(FriendFinding, AnInvitationFoundByNumberIsAcceptedAndBothSeeTheFriend)
{
    openContacts(kParent);
    ASSERT_TRUE(driver.tap(Finder::text("加好友")));
    still();
    ASSERT_TRUE(driver.tap(Finder::className("UITextField")));
    ASSERT_TRUE(driver.type("13900000003"));
    ASSERT_TRUE(driver.pressReturn());
    auto* stranger = openProfile("杨洋");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->state(), PersonalInfoViewController::State::Stranger);
    EXPECT_FALSE(stranger->btnAddFriend().isHidden());
    EXPECT_TRUE(stranger->btnSubmit().isHidden());
    EXPECT_TRUE(golden("profile_stranger"));
    ASSERT_TRUE(driver.tap(Finder::text("加为好友")));
    ASSERT_TRUE(waitFor([&] { return !calls("Friend.InviteFreind").empty(); }));
    // The server records a call before it answers it: the profile closes on the answer.
    ASSERT_TRUE(waitFor([&] { return top<AddressBookViewController>() != nullptr; })) << "back at the contacts tab";
    still();

    quitProgram();
    openContacts("13900000003");
    ASSERT_TRUE(driver.tap(Finder::text("新的朋友")));
    auto* inviter = openProfile("刘强");
    ASSERT_TRUE(inviter);
    EXPECT_TRUE(inviter->hasInvite());
    ASSERT_TRUE(driver.tap(Finder::text("接受邀请")));
    ASSERT_TRUE(waitFor([&] { return !calls("Friend.FriendAdd").empty(); }));
    ASSERT_TRUE(waitFor([&] { return top<AddressBookViewController>() != nullptr; })) << "answered: back at the contacts";
    still();

    // Each sees the other among the contacts, and the profile of a friend.
    for (const auto& [account, other] :
         {std::pair<std::string, std::string>{kParent, "杨洋"}, std::pair<std::string, std::string>{"13900000003", "刘强"}}) {
        quitProgram();
        openContacts(account);
        auto* contacts = top<AddressBookViewController>();
        ASSERT_TRUE(contacts);
        ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text(other)) != nullptr; })) << account;
    }
}

TEST_F(FriendFinding, AFriendsProfileShowsThePersonWithTheMessageButton)
{
    openContacts(kParent);
    ASSERT_TRUE(driver.tap(Finder::text("班级")));
    still();
    ASSERT_TRUE(waitFor([&] { return driver.find(Finder::text("大一班")) != nullptr; }));
    still();
    ASSERT_TRUE(driver.tap(Finder::text("大一班")));
    auto* person = openProfile("李静");
    ASSERT_TRUE(person);
    EXPECT_EQ(person->state(), PersonalInfoViewController::State::Person);
    EXPECT_FALSE(person->btnSubmit().isHidden());
    EXPECT_TRUE(person->btnAddFriend().isHidden());
    EXPECT_EQ(person->lblCertifiedInfo().text(), "认证老师");
    EXPECT_TRUE(driver.find(Finder::label("按电话"))) << "a teacher can be called";
    // The name stands beside the head image, and every value of the blocks starts at one left edge.
    const auto shown = [&](const Finder& finder) {
        ui::UIView* view = driver.find(finder);
        return view ? view->convertRectToView(view->bounds(), nullptr) : ui::Rect{};
    };
    const ui::Rect head = shown(Finder::label("head"));
    const ui::Rect name = shown(Finder::text("李静"));
    EXPECT_EQ(&person->lblHeadName(), driver.find(Finder::text("李静")));
    EXPECT_GT(name.minX(), head.maxX()) << "beside the head image";
    EXPECT_LT(name.minY(), head.maxY());
    const double valuesLeft = shown(Finder::text("李老师")).minX();
    EXPECT_GT(valuesLeft, 0);
    EXPECT_EQ(shown(Finder::text("李静", 1)).minX(), valuesLeft) << "the role's value";
    EXPECT_EQ(shown(Finder::text("大一班")).minX(), valuesLeft) << "the class";
    EXPECT_TRUE(golden("profile_person"));
}

TEST_F(FriendFinding, ARelationThatCannotBeLearntShowsNeitherLayout)
{
    openContacts(kParent);
    ASSERT_TRUE(driver.tap(Finder::text("加好友")));
    still();
    ASSERT_TRUE(driver.tap(Finder::className("UITextField")));
    ASSERT_TRUE(driver.type("13900000003"));
    ASSERT_TRUE(driver.pressReturn());
    devserver::Fault htmlError;
    htmlError.action = devserver::FaultAction::HtmlError;
    ASSERT_TRUE(server().queue("Friend.GetUserRelation", htmlError));
    auto* profile = openProfile("杨洋");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->state(), PersonalInfoViewController::State::Failed);
    EXPECT_TRUE(profile->btnAddFriend().isHidden()) << "no invitation to someone who may be a friend";
    EXPECT_TRUE(profile->view3().isHidden());
}

} // namespace
} // namespace tov::testing
