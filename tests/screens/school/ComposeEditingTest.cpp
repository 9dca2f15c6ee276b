// Editing on the compose screens as a person does it: the field being
// edited stays in sight above the keyboard, and a tap beside the fields puts
// the keyboard away, so that the buttons under it can be reached.
#include "screens/support/ScreenTest.h"

#include "screens/school/SendAnnouncementViewController.h"
#include "ui/BaseScrollViewController.h"
#include "ui/UIViewControllerBase.h"
#include "uikit/UIApplication.h"
#include "uikit/UIKeyboard.h"
#include "uikit/UINavigationController.h"

namespace tov::testing {
namespace {

using ui::testing::Finder;

class ComposeEditing : public ScreenTest {
protected:
    // Signs the head teacher in and opens the screen as its list does: by its class name.
    BaseScrollViewController* open(const std::string& name)
    {
        auto made = ViewControllerBase::viewControllerForName(name, name);
        EXPECT_TRUE(made) << name;
        if (!made)
            return nullptr;
        made->setHidesBottomBarWhenPushed(true);
        selectedNavigation()->pushViewController(made, false);
        settleStill();
        return topScreen<BaseScrollViewController>();
    }
    // Taps the view and lets the keyboard come up.
    void edit(ui::UIView& field)
    {
        ASSERT_TRUE(driver.tap(field));
        driver.advance(0.5);
    }
    // Whole inside the form's visible part and above the keyboard.
    static bool inSight(const ui::UIView& view, const BaseScrollViewController& screen)
    {
        const ui::Rect shown = view.convertRectToView(view.bounds(), nullptr);
        const ui::UIScrollView& form = *screen.mainScrollView();
        const ui::Rect visible = form.convertRectToView(form.bounds(), nullptr);
        return ui::UIKeyboard::isVisible() && shown.minY() >= visible.minY() && shown.maxY() <= visible.maxY() &&
               shown.maxY() <= ui::UIKeyboard::shownFrame().minY();
    }
    static bool editing()
    {
        return ui::UIKeyboard::isVisible() || ui::UIApplication::sharedApplication().firstResponder();
    }
};

TEST_F(ComposeEditing, ATapBesideTheFieldsEndsEditing)
{
    signInDirect(kTeacher);
    launch();
    for (const char* name :
         {"SendAnnouncementViewController", "HomeworkAddViewController", "HealthcareAddViewController",
          "SendCampusAlbumViewController", "SpaceAddViewController"}) {
        SCOPED_TRACE(name);
        BaseScrollViewController* screen = open(name);
        ASSERT_TRUE(screen);
        ui::UIView* text = driver.find(Finder::className("PlaceholderTextView"));
        ASSERT_TRUE(text);
        edit(*text);
        EXPECT_TRUE(ui::UIKeyboard::isVisible());
        EXPECT_TRUE(text->isFirstResponder());
        EXPECT_TRUE(inSight(*text, *screen));
        // Left of every field and button of the form.
        ASSERT_TRUE(driver.tapAt({4, 70}));
        driver.advance(0.5);
        EXPECT_FALSE(editing());
        selectedNavigation()->popViewControllerAnimated(false);
        settleStill();
    }
}

TEST_F(ComposeEditing, TheAnnouncementsFieldsStayInSightAndItsKindsCanBeReached)
{
    signInDirect(kTeacher);
    launch();
    auto* compose = dynamic_cast<SendAnnouncementViewController*>(open("SendAnnouncementViewController"));
    ASSERT_TRUE(compose);
    edit(*compose->txtTitle());
    EXPECT_TRUE(inSight(*compose->txtTitle(), *compose));
    edit(*compose->txtContent());
    EXPECT_TRUE(compose->txtContent()->isFirstResponder());
    EXPECT_TRUE(inSight(*compose->txtContent(), *compose));
    ASSERT_TRUE(driver.type("去公园"));
    ASSERT_TRUE(driver.tapAt({4, 70}));
    driver.advance(0.5);
    EXPECT_FALSE(editing());
    ASSERT_TRUE(driver.tap(Finder::text("投票")));
    settleStill();
    auto* vote = topScreen<SendAnnouncementVoteViewController>();
    ASSERT_TRUE(vote);

    for (const auto& option : vote->txtOptions())
        EXPECT_GE(option->placeholderRectForBounds(option->bounds()).minX(), 10) << "set in from the left edge";

    // The last options stand where the keyboard comes up: each is scrolled to.
    for (std::size_t i : {4u, 5u, 0u}) {
        SCOPED_TRACE(i);
        ui::UITextField& option = *vote->txtOptions()[i];
        edit(option);
        EXPECT_TRUE(option.isFirstResponder());
        EXPECT_TRUE(inSight(option, *vote));
        ASSERT_TRUE(driver.type("选" + std::to_string(i + 1)));
        EXPECT_EQ(option.text(), "选" + std::to_string(i + 1));
    }
}

} // namespace
} // namespace tov::testing
