// The back button of pushed screens.
#include "screens/ScreenNav.h"

#include "ui/BaseViewController.h"
#include "ui/KitImages.h"
#include "uikit/NamedImages.h"

namespace tov {

void showBackNav(BaseViewController& screen, std::optional<std::string> title)
{
    fd::Ref<gfx::Image> normal = ui::NamedImages::named("返回");
    fd::Ref<gfx::Image> pressed = ui::NamedImages::named("返回按下");
    if (!normal)
        normal = KitImages::named("nv_left");
    screen.showNavWithTitle(std::move(title), normal, pressed,
                            ImageBarButtonItem::action(&BaseViewController::returnParent), nullptr, {});
}

} // namespace tov
