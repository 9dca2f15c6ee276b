// The pull-to-load header above the chat table's first row: pulled past 60
// points it starts one load of older messages and holds the table open
// until the load finishes.
#pragma once

#include "uikit/UIView.h"

#include <functional>

namespace tov::ui {
class UIActivityIndicatorView;
class UILabel;
class UIScrollView;
class UITableView;
} // namespace tov::ui

namespace tov {

class PageHeadView : public ui::UIView {
    TOV_UI_CLASS(PageHeadView, ui::UIView)
public:
    using Action = std::function<void(fd::Object& target, PageHeadView& header)>;
    static constexpr double kThreshold = 60;

    explicit PageHeadView(const ui::Rect& frame);

    void addBeginLoadAction(Action action) { beginAction_ = std::move(action); }
    void addEndLoadAction(Action action) { endAction_ = std::move(action); }
    void setTarget(const fd::Weak<fd::Object>& target) { target_ = target; }
    // After a drag: starts a load when pulled past the threshold and none
    // runs; true when it started one.
    bool scrollViewDidEndDecelerating(ui::UIScrollView& scrollView);
    void loadFinish();
    void animmation();

    bool isLoading() const { return isLoading_; }
    ui::UIActivityIndicatorView& indicator() const { return *indicator_; }
    ui::UILabel& loadText() const { return *loadText_; }
    ui::UITableView* tableView() const { return tableView_; }

    void willMoveToSuperview(ui::UIView* superview) override;

private:
    void setTableInset(double top);

    fd::Ref<ui::UIActivityIndicatorView> indicator_;
    fd::Ref<ui::UILabel> loadText_;
    bool isLoading_ = false;
    // Weak: the screen that is the target holds this header.
    fd::Weak<fd::Object> target_;
    Action beginAction_;
    Action endAction_;
    ui::UITableView* tableView_ = nullptr;
};

} // namespace tov
