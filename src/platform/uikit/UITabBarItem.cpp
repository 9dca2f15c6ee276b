// Tab bar item values.
#include "uikit/UITabBarItem.h"

namespace tov::ui {

UITabBarItem::UITabBarItem(std::optional<std::string> title, Ref<gfx::Image> image, int tag)
{
    setTitle(std::move(title));
    setImage(std::move(image));
    setTag(tag);
}

UITabBarItem::UITabBarItem(std::optional<std::string> title, Ref<gfx::Image> image, Ref<gfx::Image> selectedImage)
    : selected_(std::move(selectedImage))
{
    setTitle(std::move(title));
    setImage(std::move(image));
}

void UITabBarItem::setSelectedImage(Ref<gfx::Image> image)
{
    selected_ = std::move(image);
    didChange();
}

void UITabBarItem::setBadgeValue(std::optional<std::string> badge)
{
    // Counters are set again on every poll: the same badge draws nothing.
    if (badge == badge_)
        return;
    badge_ = std::move(badge);
    didChange();
}

} // namespace tov::ui
