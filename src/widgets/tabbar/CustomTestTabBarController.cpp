// The preset tab bar controller.
#include "widgets/tabbar/CustomTestTabBarController.h"

namespace tov {

// Applies a fixed look once, while the controller is being constructed: animation, tint and
// padding first, then setupForPortrait picks the edge, the highlight and the button layout through
// the same base class setters.
CustomTestTabBarController::CustomTestTabBarController(const std::shared_ptr<CustomTabBarControllerDelegate>& delegate)
    : CustomTabBarController(delegate)
{
    setAnimation(CustomTabBarAnimation::SlideAndShrink);
    tabBar().setTintColor(ui::Color::rgb(143.0 / 255, 39.0 / 255, 47.0 / 255, 1));
    tabBar().setItemPadding(10);
    setupForPortrait();
}

CustomTestTabBarController::~CustomTestTabBarController() = default;

void CustomTestTabBarController::setupForPortrait()
{
    setTabBarPosition(CustomTabBarPosition::Bottom);
    tabBar().setShowsItemHighlight(false);
    tabBar().setLayoutStrategy(CustomTabBarLayoutStrategy::Centred);
}

} // namespace tov
