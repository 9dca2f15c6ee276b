#include "screens/account/ScreenImages.h"

#include "ui/KitImages.h"
#include "uikit/NamedImages.h"

namespace tov {

fd::Ref<gfx::Image> screenImage(std::string_view name)
{
    if (auto image = ui::NamedImages::named(name))
        return image;
    // The bundle has no back arrows of its own: the kit's chevron stands in.
    if (name == "返回" || name == "返回按下")
        return KitImages::named("navBack");
    // The add cell of the photo grids stays visible as a plain grey square.
    if (name == "添加图片")
        return gfx::Image::filled({68, 68}, {220, 220, 220, 255});
    return nullptr;
}

} // namespace tov
