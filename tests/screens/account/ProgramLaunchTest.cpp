// The program as the screens' tests meet it: signed out it shows the welcome
// screen over the tabs; signed in, the tabs with the chat signed in against
// the suite's prosody.
#include "screens/support/ScreenTest.h"

#include "chat/VORTalkTransfersCenter.h"
#include "startup/TovAppDelegate.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

namespace tov::testing {
namespace {

class ProgramLaunch : public ScreenTest {};

TEST_F(ProgramLaunch, SignedOutTheWelcomeScreenCoversTheTabs)
{
    launch();
    ASSERT_TRUE(app()->tabBarController());
    auto* presented = dynamic_cast<ui::UINavigationController*>(app()->tabBarController()->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->topViewController(), app()->homeView().get());
    EXPECT_FALSE(VORTalkTransfersCenter::shareCenter()->isReady());
}

TEST_F(ProgramLaunch, SignedInTheChatSignsInAgainstTheSuitesServer)
{
    signInDirect(kParent);
    launch();
    EXPECT_FALSE(app()->tabBarController()->presentedViewController());
    EXPECT_EQ(app()->tabBarController()->viewControllers().size(), 4u);
    EXPECT_TRUE(waitFor([] { return VORTalkTransfersCenter::shareCenter()->isReady(); }));
}

} // namespace
} // namespace tov::testing
