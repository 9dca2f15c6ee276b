#include "screens/account/ScreenImages.h"

#include "uikit/NamedImages.h"

namespace tov {

fd::Ref<gfx::Image> screenImage(std::string_view name)
{
    return ui::NamedImages::named(name);
}

} // namespace tov
