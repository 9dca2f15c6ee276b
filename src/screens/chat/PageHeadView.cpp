// The chat table's pull-to-load header.
#include "screens/chat/PageHeadView.h"

#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"

namespace tov {

// Runs the cycle of one pull-to-load. A deceleration that ends past the threshold raises
// isLoading_, opens the table's top inset over a spinner and caption, and calls the begin action.
// The owner then has to call loadFinish, which closes the inset, lowers the flag and, once the
// animation is over, calls the end action. While the flag is up, further pulls start nothing.
PageHeadView::PageHeadView(const ui::Rect& frame) : UIView(frame)
{
    setBackgroundColor(ui::Color::clear());
    indicator_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    indicator_->setFrame(ui::Rect{{120, 23}, {15, 15}});
    addSubview(indicator_);
    loadText_ = fd::make<ui::UILabel>(ui::Rect{{140, 20}, {60, 20}});
    loadText_->setBackgroundColor(ui::Color::clear());
    loadText_->setTextAlignment(gfx::TextAlignment::Center);
    loadText_->setTextColor(ui::Color::grey(0.5));
    loadText_->setFont(gfx::Font::systemFont(12));
    loadText_->setText("正在刷新...");
    loadText_->setHidden(true);
    addSubview(loadText_);
}

void PageHeadView::willMoveToSuperview(ui::UIView* superview)
{
    if (superview && superview->isKindOfClass("UITableView"))
        tableView_ = static_cast<ui::UITableView*>(superview);
}

void PageHeadView::setTableInset(double top)
{
    if (!tableView_)
        return;
    // Change the top edge alone, so the table keeps its other three insets.
    ui::EdgeInsets inset = tableView_->contentInset();
    inset.top = top;
    tableView_->setContentInset(inset);
    // A table that no finger holds and that the strip held open follows the
    // strip as it closes (inside the animation: it slides up).
    const ui::Point offset = tableView_->contentOffset();
    const double edge = tableView_->minimumOffset().y;
    // With an edge of 0, an offset of -60 moves to 0, while an offset of 200 stays where the
    // reader left it.
    if (!tableView_->isTracking() && !tableView_->isDragging() && offset.y < edge)
        tableView_->setContentOffset({offset.x, edge}, false);
}

void PageHeadView::animmation()
{
    indicator_->startAnimating();
}

bool PageHeadView::scrollViewDidEndDecelerating(ui::UIScrollView& scrollView)
{
    // Pulling down makes the offset negative: -61 starts a load, -60 does not.
    if (scrollView.contentOffset().y >= -kThreshold || isLoading_)
        return false;
    // Raised before the begin action, so a loadFinish called from inside that action is not
    // overwritten.
    isLoading_ = true;
    auto target = target_.lock();
    if (target && beginAction_) {
        auto self = std::static_pointer_cast<PageHeadView>(ref());
        ui::UIView::animateWithDuration(0.2, [self] {
            self->animmation();
            self->loadText_->setHidden(false);
            self->setTableInset(kThreshold);
        });
        beginAction_(*target, *this);
    }
    return true;
}

void PageHeadView::loadFinish()
{
    auto self = std::static_pointer_cast<PageHeadView>(ref());
    ui::UIView::animateWithDuration(
        0.2,
        [self] {
            self->setTableInset(0);
            self->isLoading_ = false;
            self->indicator_->stopAnimating();
            self->loadText_->setHidden(true);
        },
        [self](bool) {
            // Locked again here, because the target may have gone during the animation.
            auto target = self->target_.lock();
            if (target && self->endAction_)
                self->endAction_(*target, *self);
        });
}

} // namespace tov
