// A navigation screen inside a tab bar controller, against a golden picture:
// the bar with its title, back button and right item, the content under it,
// the tab bar with a badge.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Image.h"
#include "support/graphics/GoldenImage.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

#include <algorithm>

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

// Titles of the size the program gives them, and of the default size, sit
// whole inside the tab bar, below the icons' place.
TEST_F(ControllerGolden, TabTitlesFitInTheBar)
{
    for (double size : {10.0, 13.0}) {
        SCOPED_TRACE(size);
        auto tabs = fd::make<UITabBarController>();
        std::vector<Ref<UIViewController>> screens;
        for (const char* title : {"消息", "通讯录", "空间", "更多"}) {
            auto screen = fd::make<UIViewController>();
            screen->tabBarItem().setTitle(title);
            UITextAttributes red;
            red.textColor = Color::rgb(1, 0, 0);
            red.font = gfx::Font::systemFont(size);
            screen->tabBarItem().setTitleTextAttributes(red, UIControlState::Normal);
            screen->tabBarItem().setTitleTextAttributes(red, UIControlState::Selected);
            screens.push_back(screen);
        }
        tabs->setViewControllers(screens);
        auto window = fd::make<UIWindow>();
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        drain();
        const gfx::Bitmap shown = driver.render()->bitmap();
        std::uint32_t top = shown.height(), bottom = 0;
        for (std::uint32_t y = shown.height() - 49 * 2; y < shown.height(); ++y) {
            for (std::uint32_t x = 0; x < shown.width(); ++x) {
                const gfx::Rgba8 p = shown.pixel(x, y);
                if (p.r > 200 && p.g < 120 && p.b < 120) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        const std::uint32_t bar = shown.height() - 49 * 2;
        ASSERT_LT(top, shown.height()) << "the titles are drawn";
        EXPECT_GE(top, bar + 30 * 2) << "below the icons' place";
        // The glyphs end 2.5 points above their line's bottom, which stays in the bar.
        EXPECT_LE(bottom, shown.height() - 1 - 5) << "whole, with the line's descent inside the bar";
    }
}

} // namespace
} // namespace tov::ui
