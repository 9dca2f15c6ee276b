// The tab bar redraws what changed: a badge set draws its own tab, the same
// badge set again draws nothing.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/Display.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"

namespace tov::ui {
namespace {

class TabBarRedraw : public UIKitTest {
protected:
    // The pixels the last frame redrew, in points, and whether there was a frame since `frames`.
    std::vector<Rect> redrawnSince(std::uint64_t frames) const
    {
        std::vector<Rect> rects;
        if (Display::shared().frameCount() == frames)
            return rects;
        const double scale = Display::shared().scale();
        for (const PixelRect& r : Display::shared().lastDamage())
            rects.push_back({{r.x / scale, r.y / scale}, {r.width / scale, r.height / scale}});
        return rects;
    }
};

TEST_F(TabBarRedraw, ABadgeDrawsItsOwnTabAndTheSameBadgeNothing)
{
    std::vector<Ref<UIViewController>> screens;
    for (const char* title : {"消息", "通讯录", "空间", "更多"}) {
        auto navigation = fd::make<UINavigationController>(fd::make<UIViewController>());
        navigation->tabBarItem().setTitle(std::string(title));
        screens.push_back(navigation);
    }
    auto tabs = fd::make<UITabBarController>();
    tabs->setViewControllers(screens);
    Ref<UIWindow> window = showWindow();
    window->setRootViewController(tabs);
    drain();
    UIView& contactsTab = *tabs->tabBar().viewForItem(screens[1]->tabBarItem());
    const Rect contacts = contactsTab.convertRectToView(contactsTab.bounds(), nullptr);

    struct Step {
        std::optional<std::string> badge;
        bool redraws;
    };
    for (const Step& step : {Step{"3", true}, Step{"3", false}, Step{"4", true}, Step{"4", false},
                             Step{std::nullopt, true}, Step{std::nullopt, false}}) {
        SCOPED_TRACE(step.badge.value_or("none"));
        const std::uint64_t frames = Display::shared().frameCount();
        screens[1]->tabBarItem().setBadgeValue(step.badge);
        drain();
        EXPECT_EQ(screens[1]->tabBarItem().badgeValue(), step.badge);
        const std::vector<Rect> redrawn = redrawnSince(frames);
        EXPECT_EQ(!redrawn.empty(), step.redraws);
        for (const Rect& r : redrawn) {
            // A redrawn rectangle reaches a pixel past what changed.
            EXPECT_TRUE(contacts.insetBy(-1, -1).contains(r))
                << "only the badged tab: " << r.minX() << "," << r.minY() << " " << r.width() << "x" << r.height();
        }
    }
    EXPECT_TRUE(screenMatchesFullRedraw());
}

} // namespace
} // namespace tov::ui
