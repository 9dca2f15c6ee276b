// Navigation item values and their change notice.
#include "uikit/UINavigationItem.h"

namespace tov::ui {

void UINavigationItem::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    didChange();
}

void UINavigationItem::setTitleView(Ref<UIView> view)
{
    titleView_ = std::move(view);
    didChange();
}

// Null empties the left side: it becomes an empty list, not a list holding one null, so readers of
// the list need not expect a null from here.
void UINavigationItem::setLeftBarButtonItem(Ref<UIBarButtonItem> item, bool animated)
{
    setLeftBarButtonItems(item ? std::vector{item} : std::vector<Ref<UIBarButtonItem>>{}, animated);
}

// The animated flag is dropped here, since the change handler takes no arguments and could not
// pass it on.
void UINavigationItem::setLeftBarButtonItems(std::vector<Ref<UIBarButtonItem>> items, bool)
{
    left_ = std::move(items);
    didChange();
}

void UINavigationItem::setRightBarButtonItem(Ref<UIBarButtonItem> item, bool animated)
{
    setRightBarButtonItems(item ? std::vector{item} : std::vector<Ref<UIBarButtonItem>>{}, animated);
}

void UINavigationItem::setRightBarButtonItems(std::vector<Ref<UIBarButtonItem>> items, bool)
{
    right_ = std::move(items);
    didChange();
}

void UINavigationItem::setBackBarButtonItem(Ref<UIBarButtonItem> item)
{
    back_ = std::move(item);
    didChange();
}

void UINavigationItem::setHidesBackButton(bool hides, bool)
{
    hidesBack_ = hides;
    didChange();
}

void UINavigationItem::setLeftItemsSupplementBackButton(bool supplement)
{
    supplement_ = supplement;
    didChange();
}

// Runs inside the setter, after the new value is stored, so the handler can read the item back at
// once. The setters don't compare old and new, so setting an equal value notifies too. Without a
// handler the change is just stored.
void UINavigationItem::didChange() const
{
    if (changed_)
        changed_();
}

} // namespace tov::ui
