// The footer's placement under the content and its states.
#include "ui/RefreshFooterView.h"

#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"

#include <numbers>

namespace tov {

// Keeps a load-more strip placed under a scroll view's content and changes its text, its arrow and
// the scroll view's bottom inset with the refresh state. Attaching starts a watch on the content
// size, and a size change places the strip anew unless scrolling is being ignored. A state change
// goes to the base class first, then sets the inset from the resting value in initInset_, so the
// room added for one refresh does not pile up on the next.
ui::Ref<RefreshFooterView> RefreshFooterView::footer()
{
    return fd::make<RefreshFooterView>();
}

ui::Ref<RefreshFooterView> RefreshFooterView::initWithScrollView(const ui::Ref<ui::UIScrollView>& scrollView)
{
    auto footer = fd::make<RefreshFooterView>();
    footer->setScrollView(scrollView);
    return footer;
}

RefreshFooterView::RefreshFooterView(const ui::Rect& frame) : RefreshBaseView(frame)
{
    forgetTimeLabel();
    statusLabel().setText("上拉可以加载更多数据");
    arrowImage().setTransform(ui::AffineTransform::rotation(std::numbers::pi));
    layoutStrip();
}

RefreshFooterView::~RefreshFooterView() = default;

void RefreshFooterView::attach(const ui::Ref<ui::UIScrollView>& scrollView)
{
    sizeObservation_.reset();
    if (scrollView) {
        // The callback holds the footer weakly, so the watch does not keep it alive.
        ui::Weak<ui::UIView> weak = ref();
        sizeObservation_ = scrollView->observe(ui::UIScrollViewKey::ContentSize, [weak](ui::UIScrollView&) {
            if (auto self = std::static_pointer_cast<RefreshFooterView>(weak.lock()))
                self->contentSizeDidChange();
        });
    }
    RefreshBaseView::attach(scrollView);
    // Placement reads attachedScrollView() and initInset_, so it waits until the base class has
    // handled the new scroll view.
    adjustFrame();
}

void RefreshFooterView::free()
{
    sizeObservation_.reset();
    RefreshBaseView::free();
}

void RefreshFooterView::contentSizeDidChange()
{
    if (ignoresScrolling())
        return;
    adjustFrame();
}

void RefreshFooterView::layoutStrip()
{
    RefreshBaseView::layoutStrip();
    const ui::Rect b = bounds();
    if (statusLabel().center().y != b.height() / 2)
        statusLabel().setCenter({b.width() / 2, b.height() / 2});
}

double RefreshFooterView::contentBreakView() const
{
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll)
        return 0;
    const double visible = scroll->frame().height() - initInset_.top - initInset_.bottom;
    // A frame 600 high with a top inset of 64 shows 536: content of 800 gives 264, content of 300
    // gives -236.
    return scroll->contentSize().height - visible;
}

double RefreshFooterView::validY() const
{
    // The offset at which the content's end meets the bottom of the view. With the same numbers,
    // content of 800 gives 264 - 64 = 200, and content of 300 gives -64, the resting offset.
    return std::max(contentBreakView(), 0.0) - initInset_.top;
}

void RefreshFooterView::adjustFrame()
{
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll)
        return;
    const double visible = scroll->frame().height() - initInset_.top - initInset_.bottom;
    const double y = std::max(scroll->contentSize().height, visible);
    setFrame({{0, y}, {scroll->bounds().width(), kRefreshViewHeight}});
}

void RefreshFooterView::setState(RefreshState state)
{
    if (state == state_)
        return;
    const RefreshState previous = state_;
    // Counted before the base class call, because the owner may answer inside it and the new rows
    // would then be in the count already.
    if (state == RefreshState::Refreshing)
        lastRefreshCount_ = totalDataCountInScrollView();
    RefreshBaseView::setState(state);
    // An owner that answered inside its begin callback set the state that stands.
    if (state_ != state)
        return;
    ui::UIScrollView* scroll = attachedScrollView();
    const double bottom = initInset_.bottom;
    auto setBottom = [this](double value) {
        changeContentInset([value](ui::EdgeInsets& inset) { inset.bottom = value; });
    };
    const ui::AffineTransform turned = ui::AffineTransform::rotation(std::numbers::pi);
    // Taken before the inset changes below, and used after them by settleScrollView.
    const PastEdge pastEdge = scrollViewPastEdge();
    switch (state) {
    case RefreshState::Refreshing: {
        statusLabel().setText("正在加载数据...");
        arrowImage().setTransform(turned);
        // Short content leaves a gap above the strip: content of 300 in 536 visible adds 236 to
        // the inset, without which the strip could not be held in view.
        const double gap = std::max(0.0, -contentBreakView());
        animate(true, [&] {
            setBottom(kRefreshViewHeight + bottom + gap);
            settleScrollView(pastEdge);
        });
        break;
    }
    case RefreshState::Normal: {
        statusLabel().setText("上拉可以加载更多数据");
        const bool rowsArrived = previous == RefreshState::Refreshing && contentBreakView() > 0 &&
                                 totalDataCountInScrollView() != lastRefreshCount_;
        if (rowsArrived && scroll) {
            // The new rows sit where the strip was: keep the list still.
            const ui::Point offset = scroll->contentOffset();
            animate(false, [&] {
                arrowImage().setTransform(turned);
                setBottom(bottom);
                scroll->setContentOffset(offset, false);
            });
            break;
        }
        animate(true, [&] {
            arrowImage().setTransform(turned);
            setBottom(bottom);
            settleScrollView(pastEdge);
        });
        break;
    }
    case RefreshState::Pulling:
        statusLabel().setText("松开立即加载更多数据");
        animate(true, [&] {
            // The arrow rests at a half turn, so the identity transform flips it.
            arrowImage().setTransform(ui::AffineTransform::identity());
            setBottom(bottom);
        });
        break;
    case RefreshState::WillRefresh: break;
    }
}

} // namespace tov
