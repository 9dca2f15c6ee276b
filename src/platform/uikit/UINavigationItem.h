// What a navigation bar shows for one controller: a title or a title view,
// buttons on the left and the right, and the back button that the next
// controller's bar shows to come back here.
#pragma once

#include "uikit/UIBarButtonItem.h"

#include <vector>

namespace tov::ui {

class UINavigationItem : public fd::Object {
public:
    UINavigationItem() = default;
    explicit UINavigationItem(std::optional<std::string> title) : title_(std::move(title)) {}
    std::string className() const override { return "UINavigationItem"; }

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    // Shown in place of the title.
    const Ref<UIView>& titleView() const { return titleView_; }
    void setTitleView(Ref<UIView> view);
    Ref<UIBarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    void setLeftBarButtonItem(Ref<UIBarButtonItem> item, bool animated = false);
    const std::vector<Ref<UIBarButtonItem>>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<Ref<UIBarButtonItem>> items, bool animated = false);
    Ref<UIBarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(Ref<UIBarButtonItem> item, bool animated = false);
    // The first item is the outermost (at the right edge).
    const std::vector<Ref<UIBarButtonItem>>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<Ref<UIBarButtonItem>> items, bool animated = false);
    // The back button of the next item's bar takes this item's title and look.
    const Ref<UIBarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(Ref<UIBarButtonItem> item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides, bool animated = false);
    // With left items, the back button still shows (before them).
    bool leftItemsSupplementBackButton() const { return supplement_; }
    void setLeftItemsSupplementBackButton(bool supplement);

    // ---- for the bar that shows the item ----
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    void didChange() const;

    std::optional<std::string> title_;
    Ref<UIView> titleView_;
    std::vector<Ref<UIBarButtonItem>> left_;
    std::vector<Ref<UIBarButtonItem>> right_;
    Ref<UIBarButtonItem> back_;
    std::function<void()> changed_;
    bool hidesBack_ = false;
    bool supplement_ = false;
};

} // namespace tov::ui
