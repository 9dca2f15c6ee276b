// The state machine and the strip's views that header and footer share.
#include "ui/RefreshBaseView.h"

#include "dispatch/Queue.h"
#include "graphics/Context.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITableView.h"

namespace tov {

using ui::Rect;
using ui::Size;

// Builds the strip's labels, arrow and spinner and drives them from the offset of the scroll view
// it is attached to. Each offset change reaches contentOffsetDidChange, which decides on a new
// state; setState then switches arrow and spinner and calls the begin or end listeners.
// beginRefreshing, endRefreshing and endRefreshingAfterFailure go through the same setState, so a
// subclass that overrides it sees every change. initInset_ holds the scroll view's inset from
// outside a refresh. The strip must have a shared owner before it is attached or changes state,
// since both use ref().
RefreshBaseView::RefreshBaseView(const Rect& frame) : UIView(frame)
{
    setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth);
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    lastUpdateTimeLabel_ = labelWithFontSize(12);
    addSubview(lastUpdateTimeLabel_);
    statusLabel_ = labelWithFontSize(13);
    addSubview(statusLabel_);
    arrowImage_ = fd::make<ui::UIImageView>(refreshArrowImage());
    arrowImage_->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleLeftMargin |
                                     ui::UIViewAutoresizing::FlexibleRightMargin);
    addSubview(arrowImage_);
    activityView_ = fd::make<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    // The spinner takes the arrow's size and resizing mask because it stands in for the arrow, at
    // the same centre, while loading.
    activityView_->setBounds(arrowImage_->bounds());
    activityView_->setAutoresizingMask(arrowImage_->autoresizingMask());
    addSubview(activityView_);
    // With no width yet, the layout waits for setFrame. Called from a constructor, this runs the
    // base layoutStrip even where a subclass overrides it.
    if (frame.width() > 0)
        layoutStrip();
}

RefreshBaseView::~RefreshBaseView() = default;

ui::Ref<ui::UILabel> RefreshBaseView::labelWithFontSize(double size)
{
    auto label = fd::make<ui::UILabel>();
    label->setAutoresizingMask(ui::UIViewAutoresizing::FlexibleWidth);
    label->setFont(gfx::Font::boldSystemFont(size));
    label->setTextColor(ui::Color::rgb(150 / 255.0, 150 / 255.0, 150 / 255.0));
    label->setBackgroundColor(ui::Color::clear());
    label->setTextAlignment(gfx::TextAlignment::Center);
    return label;
}

ui::Ref<gfx::Image> RefreshBaseView::refreshArrowImage()
{
    // A grey downward arrow, 16 x 40 points.
    static const ui::Ref<gfx::Image> image = [] {
        gfx::BitmapContext c(Size{16, 40}, gfx::Opacity::Transparent, 2);
        c.setFillColor(ui::Color::grey(150 / 255.0));
        // The shaft ends at 28 and the head starts at 25, so the two overlap by 3 points and no
        // gap shows between them.
        c.fillRect({{6.5, 0}, {3, 28}});
        c.beginPath();
        c.moveTo({0.5, 25});
        c.addLineTo({15.5, 25});
        c.addLineTo({8, 40});
        c.closePath();
        c.fillPath();
        return c.makeImage();
    }();
    return image;
}

// ---- geometry ---------------------------------------------------------------------

void RefreshBaseView::setFrame(const Rect& frame)
{
    // Whatever height the caller passes is replaced by 64; only the origin and the width count.
    Rect f = frame;
    f.size.height = kRefreshViewHeight;
    UIView::setFrame(f);
    layoutStrip();
}

void RefreshBaseView::setBounds(const Rect& bounds)
{
    Rect b = bounds;
    b.size.height = kRefreshViewHeight;
    UIView::setBounds(b);
}

void RefreshBaseView::layoutStrip()
{
    const double width = bounds().width();
    // The arrow's centre at y = 32 marks a strip already laid out. From then on, width changes are
    // left to the autoresizing masks, so a subclass's own placing is not undone by a later
    // setFrame.
    if (width == 0 || arrowImage_->center().y == kRefreshViewHeight / 2)
        return;
    statusLabel_->setFrame({{0, 5}, {width, 20}});
    if (lastUpdateTimeLabel_)
        lastUpdateTimeLabel_->setFrame({{0, 30}, {width, 20}});
    // The arrow's centre lies 100 points left of the middle: at width 320 it is (60, 32).
    arrowImage_->setCenter({width / 2 - 100, kRefreshViewHeight / 2});
    activityView_->setCenter(arrowImage_->center());
}

// For a strip without a time line. Afterwards lastUpdateTimeLabel() returns null, so callers must
// check it; a second call does nothing.
void RefreshBaseView::forgetTimeLabel()
{
    if (!lastUpdateTimeLabel_)
        return;
    lastUpdateTimeLabel_->removeFromSuperview();
    lastUpdateTimeLabel_.reset();
}

// ---- the scroll view ------------------------------------------------------------------

ui::UIScrollView* RefreshBaseView::scrollView() const
{
    return scrollView_.lock().get();
}

void RefreshBaseView::setScrollView(const ui::Ref<ui::UIScrollView>& scrollView)
{
    TOV_ASSERT_MAIN();
    attach(scrollView);
}

void RefreshBaseView::attach(const ui::Ref<ui::UIScrollView>& scrollView)
{
    // The old observation goes first, so that the former scroll view no longer drives this strip.
    // A null scroll view stops here, detached but not taken out of its superview.
    offsetObservation_.reset();
    scrollView_ = scrollView;
    if (!scrollView)
        return;
    // The strip owns the observation, so a strong reference in its callback would make a cycle
    // that keeps both alive.
    ui::Weak<ui::UIView> weak = ref();
    offsetObservation_ = scrollView->observe(ui::UIScrollViewKey::ContentOffset, [weak](ui::UIScrollView&) {
        if (auto self = std::static_pointer_cast<RefreshBaseView>(weak.lock()))
            self->contentOffsetDidChange();
    });
    scrollView->addSubview(ref());
}

// Only the observation ends; the scroll view stays known, and insets can still be changed through
// it.
void RefreshBaseView::free()
{
    offsetObservation_.reset();
}

void RefreshBaseView::removeFromSuperview()
{
    // Observation and reference are dropped before the view leaves, so later state changes find no
    // scroll view and leave its inset alone.
    free();
    scrollView_.reset();
    UIView::removeFromSuperview();
}

int RefreshBaseView::totalDataCountInScrollView() const
{
    auto* table = dynamic_cast<ui::UITableView*>(attachedScrollView());
    if (!table)
        return 0;
    int total = 0;
    for (int section = 0; section < table->numberOfSections(); ++section)
        total += table->numberOfRowsInSection(section);
    return total;
}

bool RefreshBaseView::ignoresScrolling() const
{
    // A strip that is disabled, hidden or as good as transparent does not react to pulls;
    // beginRefreshing still works on it.
    return !isUserInteractionEnabled() || alpha() <= 0.01 || isHidden();
}

void RefreshBaseView::contentOffsetDidChange()
{
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll || ignoresScrolling() || state_ == RefreshState::Refreshing)
        return;
    // The sign makes a pull positive for both kinds: a header at offset -70 gives 70, and a footer
    // uses the offset as it is. Up to validY() the strip's edge is not passed and nothing happens.
    const double pull = scroll->contentOffset().y * viewType();
    const double valid = validY();
    if (pull <= valid)
        return;
    const RefreshState before = state_;
    if (scroll->isDragging()) {
        // With validY() 0 the trigger is 64. Dragging to 70 arms the strip, going back to 60
        // disarms it, and exactly 64 counts as not armed. Letting go while armed starts the
        // refresh; letting go in Normal does nothing.
        const double trigger = valid + kRefreshTriggerDistance;
        if (state_ == RefreshState::Pulling && pull <= trigger)
            setState(RefreshState::Normal);
        else if (state_ == RefreshState::Normal && pull > trigger)
            setState(RefreshState::Pulling);
    } else if (state_ == RefreshState::Pulling) {
        setState(RefreshState::Refreshing);
    }
    if (state_ == before)
        return;
    // A listener may drop the last reference to this strip, so it is held until both have run.
    // Both get the state read before the first call, even if that one changes it.
    const ui::Ref<ui::UIView> keep = ref();
    const RefreshState now = state_;
    if (RefreshBaseViewDelegate* d = delegate())
        d->refreshView(*this, now);
    if (refreshStateChangeBlock_)
        refreshStateChangeBlock_(*this, now);
}

// ---- states ------------------------------------------------------------------------------

void RefreshBaseView::setState(RefreshState state)
{
    const ui::Ref<ui::UIView> keep = ref();
    // Taken before the early return, so even a call that changes nothing renews the inset. During
    // a refresh it is left alone, since the inset may then include room made for the strip.
    if (state_ != RefreshState::Refreshing)
        if (ui::UIScrollView* scroll = attachedScrollView())
            initInset_ = scroll->contentInset();
    if (state == state_)
        return;
    const RefreshState previous = state_;
    // Stored before the listeners run, so they already see the new state when they ask for it.
    state_ = state;
    switch (state) {
    case RefreshState::Refreshing:
        activityView_->startAnimating();
        arrowImage_->setHidden(true);
        arrowImage_->setTransform(ui::AffineTransform::identity());
        if (RefreshBaseViewDelegate* d = delegate())
            d->refreshViewBeginRefreshing(*this);
        if (beginRefreshingBlock_)
            beginRefreshingBlock_(*this);
        break;
    case RefreshState::Normal:
        arrowImage_->setHidden(false);
        activityView_->stopAnimating();
        // Only a refresh that really ran reports its end; a pull that goes back from Pulling to
        // Normal stops here.
        if (previous != RefreshState::Refreshing)
            break;
        if (RefreshBaseViewDelegate* d = delegate())
            d->refreshViewEndRefreshing(*this);
        if (endStateChangeBlock_)
            endStateChangeBlock_(*this);
        break;
    default: break;
    }
}

void RefreshBaseView::beginRefreshing()
{
    TOV_ASSERT_MAIN();
    // Out of a window the wish is only noted as WillRefresh; didMoveToWindow asks for a layout
    // later, and layoutSubviews starts the refresh.
    if (window()) {
        setState(RefreshState::Refreshing);
        return;
    }
    setState(RefreshState::WillRefresh);
}

void RefreshBaseView::endRefreshing()
{
    TOV_ASSERT_MAIN();
    // The end comes on a later turn, and the strip may be gone by then; the weak reference turns
    // that case into nothing.
    ui::Weak<ui::UIView> weak = ref();
    auto finish = [weak] {
        if (auto self = std::static_pointer_cast<RefreshBaseView>(weak.lock()))
            self->finishRefreshing();
    };
    if (viewType() == 1) {
        dispatch::Queue::main()->after(kRefreshFooterEndDelay, finish);
        return;
    }
    dispatch::Queue::main()->async(finish);
}

void RefreshBaseView::finishRefreshing()
{
    // If the refresh has already ended in the meantime, the state is Normal and the listeners are
    // not called again.
    setState(RefreshState::Normal);
}

void RefreshBaseView::endRefreshingAfterFailure()
{
    TOV_ASSERT_MAIN();
    // The flag is true only during this setState call, which is where a subclass's override can
    // read it. It has to be cleared afterwards, or the next successful end would count as a
    // failure.
    failed_ = true;
    setState(RefreshState::Normal);
    failed_ = false;
}

// ---- layout ------------------------------------------------------------------------------

void RefreshBaseView::layoutSubviews()
{
    UIView::layoutSubviews();
    if (!hasInitInset_) {
        if (ui::UIScrollView* scroll = attachedScrollView())
            initInset_ = scroll->contentInset();
        // Runs before the flag is set, so an override of contentSizeDidChange still finds
        // hasInitInset() false on this first call, but initInset_ already filled when a scroll
        // view is attached.
        contentSizeDidChange();
        hasInitInset_ = true;
    }
    // Not only at the first layout: a view asked to refresh while out of a
    // window starts whenever it is laid out in one.
    if (state_ == RefreshState::WillRefresh && window())
        setState(RefreshState::Refreshing);
}

void RefreshBaseView::didMoveToWindow()
{
    UIView::didMoveToWindow();
    // Entering a window need not bring a layout by itself, and a waiting refresh starts only in
    // layoutSubviews.
    if (window() && state_ == RefreshState::WillRefresh)
        setNeedsLayout();
}

// ---- helpers for the subclasses ---------------------------------------------------------------

void RefreshBaseView::animate(bool animated, const std::function<void()>& changes)
{
    if (!animated) {
        // Makes the changes take effect at once even when the caller is itself inside an
        // animation.
        ui::UIView::performWithoutAnimation(changes);
        return;
    }
    ui::UIView::animateWithDuration(kRefreshAnimationSeconds, changes);
}

void RefreshBaseView::changeContentInset(const std::function<void(ui::EdgeInsets&)>& edit) const
{
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll)
        return;
    // Starts from the present inset, so sides that `edit` does not touch keep their values: adding
    // 64 to a top of 20 gives 84 and leaves the bottom as it was.
    ui::EdgeInsets inset = scroll->contentInset();
    edit(inset);
    scroll->setContentInset(inset);
}

RefreshBaseView::PastEdge RefreshBaseView::scrollViewPastEdge() const
{
    // Ask before changing the inset and hand the result to settleScrollView afterwards, because
    // the change moves the edges. An offset exactly on an edge is not past it.
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll)
        return PastEdge::None;
    const double y = scroll->contentOffset().y;
    if (y < scroll->minimumOffset().y)
        return PastEdge::Top;
    return y > scroll->maximumOffset().y ? PastEdge::Bottom : PastEdge::None;
}

void RefreshBaseView::settleScrollView(PastEdge before) const
{
    ui::UIScrollView* scroll = attachedScrollView();
    if (!scroll || scroll->isTracking() || scroll->isDragging())
        return;
    // Content shorter than the view can have its maximum below its minimum; hi is raised to lo
    // because std::clamp is undefined when the limits are reversed.
    const double lo = scroll->minimumOffset().y, hi = std::max(lo, scroll->maximumOffset().y);
    const ui::Point o = scroll->contentOffset();
    double y = std::clamp(o.y, lo, hi);
    // With edges -64 and 500, an offset of -90 that was past the top goes to -64. One that was
    // past no edge stays at 200 but comes back from 530 to 500. After Top or Bottom the offset is
    // set even if it already equals the edge.
    if (before == PastEdge::Top)
        y = lo;
    else if (before == PastEdge::Bottom)
        y = hi;
    else if (y == o.y)
        return;
    scroll->setContentOffset({o.x, y}, false);
}

} // namespace tov
