// The back button of pushed screens.
#include "screens/ScreenNav.h"

#include "ui/BaseViewController.h"
#include "ui/KitImages.h"
#include "uikit/NamedImages.h"
#include "uikit/UINavigationItem.h"

namespace tov {

void showBackNav(BaseViewController& screen, std::optional<std::string> title)
{
    fd::Ref<gfx::Image> normal = ui::NamedImages::named("返回");
    fd::Ref<gfx::Image> pressed = ui::NamedImages::named("返回按下");
    if (!normal)
        normal = KitImages::named("nv_left");
    screen.showNavWithTitle(std::move(title), normal, pressed,
                            ImageBarButtonItem::action(&BaseViewController::returnParent), nullptr, {});
    // Named for those who cannot see the picture (and for tests).
    if (auto item = std::dynamic_pointer_cast<ImageBarButtonItem>(screen.navigationItem().leftBarButtonItem());
        item && item->customButton())
        item->customButton()->setAccessibilityLabel("返回");
}

} // namespace tov
