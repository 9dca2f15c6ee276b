// A navigation screen inside a tab bar controller, against a golden picture:
// the bar with its title, back button and right item, the content under it,
// the tab bar with a badge.
#include "support/uikit/UIKitTestSupport.h"

#include "support/graphics/GoldenImage.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

namespace tov::ui {
namespace {

using ControllerGolden = UIKitPictureTest;

Ref<UIViewController> screenWithText(const std::string& title, const std::string& text)
{
    auto screen = fd::make<UIViewController>();
    screen->setTitle(title);
    auto label = fd::make<UILabel>(Rect{{16, 16}, {288, 60}});
    label->setNumberOfLines(0);
    label->setText(text);
    screen->view().setBackgroundColor(Color::white());
    screen->view().addSubview(label);
    return screen;
}

TEST_F(ControllerGolden, NavigationScreenWithATabBar)
{
    auto messages = fd::make<UINavigationController>(screenWithText("消息", "消息列表"));
    auto contacts = fd::make<UINavigationController>(screenWithText("通讯录", "通讯录"));
    messages->tabBarItem().setTitle("消息");
    messages->tabBarItem().setBadgeValue("3");
    contacts->tabBarItem().setTitle("通讯录");
    auto tabs = fd::make<UITabBarController>();
    tabs->setViewControllers({messages, contacts});
    auto window = fd::make<UIWindow>();
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    drain();
    auto detail = screenWithText("通知详情", "明天上午九点升旗仪式，请同学们穿校服。");
    detail->navigationItem().setRightBarButtonItem(fd::make<UIBarButtonItem>("回复", UIBarButtonItemStyle::Plain));
    messages->pushViewController(detail, false);
    drain();
    EXPECT_TRUE(tov::testing::matchesGolden(*driver.render(), "platform/uikit/golden/navigation-tabs.png"));
}

} // namespace
} // namespace tov::ui
