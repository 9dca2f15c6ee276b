// Bar item properties and their change notice.
#include "uikit/UIBarItem.h"

namespace tov::ui {

// Each setter stores its value and then calls didChange without comparing old and new, so setting
// an equal value notifies the bar again.
void UIBarItem::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    didChange();
}

void UIBarItem::setImage(Ref<gfx::Image> image)
{
    image_ = std::move(image);
    didChange();
}

void UIBarItem::setEnabled(bool enabled)
{
    enabled_ = enabled;
    didChange();
}

void UIBarItem::setTitleTextAttributes(UITextAttributes attributes, UIControlState state)
{
    attributes_[state] = std::move(attributes);
    didChange();
}

std::optional<UITextAttributes> UIBarItem::titleTextAttributes(UIControlState state) const
{
    if (auto it = attributes_.find(state); it != attributes_.end())
        return it->second;
    if (auto it = attributes_.find(UIControlState::Normal); it != attributes_.end())
        return it->second;
    return std::nullopt;
}

// The handler is empty until a bar sets one, and calling an empty std::function would throw.
void UIBarItem::didChange() const
{
    if (changed_)
        changed_();
}

} // namespace tov::ui
