// The header's states, its inset while refreshing and its time line.
#include "ui/RefreshHeaderView.h"

#include "foundation/DateFormat.h"
#include "foundation/UserDefaults.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"

#include <numbers>

namespace tov {

// Runs the pull-down strip above a list: its text and arrow, the top inset that holds it in view
// while refreshing, and the time of the last good refresh. The time is read from the user defaults
// when the list is named and again on attaching, and written when a refresh ends without failure.
// A state change goes to the base class first, and the rest is skipped if the owner has already
// moved the state on.
ui::Ref<RefreshHeaderView> RefreshHeaderView::header()
{
    return fd::make<RefreshHeaderView>();
}

ui::Ref<RefreshHeaderView> RefreshHeaderView::initWithScrollView(const ui::Ref<ui::UIScrollView>& scrollView)
{
    auto header = fd::make<RefreshHeaderView>();
    header->setScrollView(scrollView);
    return header;
}

RefreshHeaderView::RefreshHeaderView(const ui::Rect& frame) : RefreshBaseView(frame)
{
    statusLabel().setText("下拉可以刷新");
}

RefreshHeaderView::~RefreshHeaderView() = default;

std::string RefreshHeaderView::lastUpdateDefaultsKey(std::string_view listName)
{
    // Stored times are found by this exact text, so a changed prefix would lose the ones already
    // saved.
    return "RefreshHeaderView_" + std::string(listName);
}

void RefreshHeaderView::setLastUpdateKey(std::string listName)
{
    listName_ = std::move(listName);
    readStoredTime();
}

void RefreshHeaderView::readStoredTime()
{
    // An unnamed header must not read the bare prefix as a key, which other unnamed headers would
    // share.
    if (listName_.empty())
        return;
    lastUpdateTime_ = fd::UserDefaults::standard()->date(lastUpdateDefaultsKey(listName_));
    updateTimeLabel();
}

void RefreshHeaderView::setLastUpdateTime(std::optional<fd::Date> time)
{
    lastUpdateTime_ = time;
    if (!listName_.empty()) {
        const auto defaults = fd::UserDefaults::standard();
        const std::string key = lastUpdateDefaultsKey(listName_);
        if (time)
            (void)defaults->set(key, *time);
        else
            defaults->remove(key);
        (void)defaults->synchronize();
    }
    updateTimeLabel();
}

void RefreshHeaderView::updateTimeLabel()
{
    ui::UILabel* label = lastUpdateTimeLabel();
    if (!label || !lastUpdateTime_)
        return;
    const fd::CalendarFields then = fd::calendar::fields(*lastUpdateTime_);
    const fd::CalendarFields now = fd::calendar::fields(fd::Date::now());
    const char* pattern = "yyyy-MM-dd HH:mm";
    // The year is compared first, so the same day and month of an earlier year still shows the
    // full date. Within this year the year is dropped, and today shows as 今天 with the time.
    if (then.year == now.year)
        pattern = then.month == now.month && then.day == now.day ? "今天 HH:mm" : "MM-dd HH:mm";
    label->setText("最后更新：" + fd::formatDate(*lastUpdateTime_, pattern));
}

void RefreshHeaderView::attach(const ui::Ref<ui::UIScrollView>& scrollView)
{
    RefreshBaseView::attach(scrollView);
    if (!scrollView)
        return;
    // A negative y puts the strip directly above the content's top, out of sight at rest.
    setFrame({{0, -kRefreshViewHeight}, {scrollView->bounds().width(), kRefreshViewHeight}});
    readStoredTime();
}

void RefreshHeaderView::setState(RefreshState state)
{
    // A repeated state does nothing, so a second Normal neither animates again nor stamps a new
    // time.
    if (state == state_)
        return;
    const RefreshState previous = state_;
    RefreshBaseView::setState(state);
    // An owner that answered inside its begin callback set the state that stands.
    if (state_ != state)
        return;
    ui::UIScrollView* scroll = attachedScrollView();
    const double top = initInset_.top;
    auto setTop = [this](double value) { changeContentInset([value](ui::EdgeInsets& inset) { inset.top = value; }); };
    const PastEdge pastEdge = scrollViewPastEdge();
    switch (state) {
    case RefreshState::Refreshing:
        statusLabel().setText("正在刷新...");
        animate(true, [&] {
            arrowImage().setTransform(ui::AffineTransform::identity());
            setTop(top + kRefreshViewHeight);
            // The offset is minus the new inset, which brings the whole strip into view; it is set
            // without its own animation because it runs inside one.
            if (scroll)
                scroll->setContentOffset({0, -(top + kRefreshViewHeight)}, false);
        });
        break;
    case RefreshState::Normal:
        statusLabel().setText("下拉可以刷新");
        animate(true, [&] {
            arrowImage().setTransform(ui::AffineTransform::identity());
            setTop(top);
            settleScrollView(pastEdge);
        });
        // A pull let go too early also ends in Normal, but from another state, so it keeps the old
        // time, as a failed refresh does.
        if (previous == RefreshState::Refreshing && !failed_)
            setLastUpdateTime(fd::Date::now());
        break;
    case RefreshState::Pulling:
        statusLabel().setText("松开立即刷新");
        animate(true, [&] {
            arrowImage().setTransform(ui::AffineTransform::rotation(std::numbers::pi));
            setTop(top);
        });
        break;
    case RefreshState::WillRefresh: break;
    }
}

} // namespace tov
