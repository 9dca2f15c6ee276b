// Dragging, deceleration, bouncing, paging, zooming and indicators.
#include "uikit/UIScrollView.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "uikit/CAAnimation.h"
#include "uikit/UIPanGestureRecognizer.h"
#include "uikit/UIPinchGestureRecognizer.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

using S = UIGestureRecognizerState;

// Points one notch of the wheel scrolls.
constexpr double kWheelStep = 40;
// Scrolls by moving the origin of the view's own bounds; drags, the wheel, animations and zooming
// all end in setContentOffset, which places the indicators, then tells the delegate, then the
// observers. A pan runs through handlePan to endDrag, which picks a target and hands a Motion to
// startMotion; touchWentUp, scrollToTop and the zoom methods start theirs the same way. At most
// one Motion runs at a time: a timer calls tick, which samples it by elapsed time, and stopMotion
// ends it. Axis is sampled in milliseconds, while the clock and durations are in seconds.
constexpr double kTick = 1.0 / 60;
constexpr double kAnimationSeconds = 0.3;
// Below this many points per second a released drag just stops.
constexpr double kStopSpeed = 50;
// A flick of at least this speed turns the page.
constexpr double kPagingSpeed = 200;
// Stiffness of the spring that brings overscrolled content back (per millisecond).
constexpr double kSpring = 0.012;
constexpr double kIndicatorWidth = 2.5;
constexpr double kIndicatorMargin = 3;
constexpr double kIndicatorMinimum = 7;

// How far content goes past an edge when pulled `d` points past it.
double rubberBand(double d, double dimension)
{
    if (dimension <= 0)
        return 0;
    // Grows ever more slowly and stays below `dimension`: with a dimension of 568, a pull of 100
    // shows about 50 points.
    return (1 - 1 / (d * 0.55 / dimension + 1)) * dimension;
}

// The position of one axis over time after a release.
class Axis {
public:
    static Axis still(double x) { return Axis(Kind::Still, x); }
    static Axis ease(double from, double to, double seconds)
    {
        Axis a(Kind::Ease, from);
        a.target_ = to;
        a.duration_ = seconds;
        return a;
    }
    // Velocity in points per millisecond; critically damped towards `edge`.
    static Axis spring(double from, double velocity, double edge)
    {
        Axis a(Kind::Spring, from);
        a.target_ = edge;
        a.velocity_ = velocity;
        return a;
    }
    // Slows down (keeping `rate` of its speed per millisecond) to stop at
    // `target`; past an edge of [lo, hi] it springs back when it bounces.
    static Axis decay(double from, double target, double rate, double lo, double hi, bool bounces)
    {
        // When `from` is already outside [lo, hi], the limits widen to include it. Without
        // bouncing, a glide from -30 towards -50 with lo at 0 gets the target -30: it goes no
        // further out, yet does not jump to the edge.
        if (!bounces || (target >= lo && target <= hi))
            target = std::clamp(target, std::min(lo, from), std::max(hi, from));
        Axis a(Kind::Decay, from);
        a.target_ = target;
        a.rate_ = rate;
        const double edge = target < lo ? lo : target > hi ? hi : target;
        // Only a glide that starts inside and aims outside crosses an edge. These conditions also
        // make target differ from `from`, so the division below is never by zero.
        if (edge != target && from >= lo && from <= hi) {
            // When it crosses the edge, a spring takes over with the speed it has there.
            const double share = 1 - (edge - from) / (target - from);
            // Solves target - (target - from) * rate^t = edge, where rate^t is `share`. From 0
            // towards 400 with the edge at 300, share is 0.25; at a rate of 0.998 the crossing
            // comes after about 692 ms, with 0.2 points per ms left for the spring.
            a.cross_ = std::log(share) / std::log(rate);
            a.edge_ = edge;
            a.velocity_ = (target - from) * -std::log(rate) * share;
        }
        return a;
    }

    // The position `ms` milliseconds after the start; `done` when it rests.
    double at(double ms, bool& done) const
    {
        switch (kind_) {
        case Kind::Still: done = true; return from_;
        case Kind::Ease: {
            // A duration of zero counts as finished at once, which also avoids dividing by it.
            const double t = duration_ > 0 ? ms / (duration_ * 1000) : 1;
            done = t >= 1;
            return done ? target_ : from_ + (target_ - from_) * CAMediaTimingFunction::easeInEaseOut().evaluate(t);
        }
        case Kind::Spring: return springAt(from_ - target_, velocity_, target_, ms, done);
        case Kind::Decay:
            // cross_ stays at -1 when no edge is crossed. After a crossing the spring starts at
            // the edge itself, distance 0, and its time counts from that moment.
            if (cross_ >= 0 && ms >= cross_)
                return springAt(0, velocity_, edge_, ms - cross_, done);
            // The distance left shrinks by a constant factor and would never reach zero, so within
            // half a point the axis counts as arrived and returns the exact target.
            const double left = (target_ - from_) * std::pow(rate_, ms);
            done = std::fabs(left) < 0.5;
            return done ? target_ : target_ - left;
        }
        done = true;
        return from_;
    }

private:
    enum class Kind { Still, Ease, Spring, Decay };
    Axis(Kind kind, double from) : kind_(kind), from_(from), target_(from) {}

    static double springAt(double d0, double v0, double edge, double ms, bool& done)
    {
        const double d = (d0 + (v0 + kSpring * d0) * ms) * std::exp(-kSpring * ms);
        // A spring that takes over from a glide begins at distance 0 and would look finished at
        // once. Waiting for 1 / kSpring, about 83 ms, lets it swing out first: at 0.2 points per
        // ms it peaks then, about 6 points past the edge.
        done = ms > 1 / kSpring && std::fabs(d) < 0.5;
        return done ? edge : edge + d;
    }

    Kind kind_;
    double from_;
    double target_;
    double duration_ = 0;
    double velocity_ = 0;
    double rate_ = 0.998;
    double cross_ = -1;
    double edge_ = 0;
};

// Where hi is below lo, lo wins; std::clamp itself requires its limits in order.
Point clampPoint(Point p, Point lo, Point hi)
{
    return {std::clamp(p.x, lo.x, std::max(lo.x, hi.x)), std::clamp(p.y, lo.y, std::max(lo.y, hi.y))};
}

} // namespace

// ---- pieces ------------------------------------------------------------------

struct UIScrollView::Motion {
    // The kind decides whether tick drives the zoom or the offset, and which delegate method
    // stopMotion calls at the end.
    enum class Kind { Deceleration, Animation, ScrollToTop, Zoom };
    Kind kind;
    // Taken when the Motion is constructed, so progress counts from there and not from the first
    // tick.
    double start = dispatch::Clock::now();
    Axis x = Axis::still(0);
    Axis y = Axis::still(0);
    // Zooming: scale from and to, about an anchor.
    double fromScale = 1, toScale = 1;
    // The anchor is a point in the zoomed view's own unscaled coordinates. The other two say where
    // that point appears, measured from the visible corner, at the start and the end of the zoom.
    Point anchorInView, fromBounds, toBounds;
};

class UIScrollView::Observation : public UIScrollViewObservation {
public:
    // The handle holds the view weakly, so it neither keeps the view alive nor minds outliving it;
    // its destructor then finds nothing to remove.
    Observation(UIScrollView& view, std::uint64_t id) : view_(std::static_pointer_cast<UIScrollView>(view.ref())), id_(id) {}
    ~Observation() override
    {
        if (auto v = view_.lock())
            std::erase_if(v->observers_, [&](const auto& o) { return o.first == id_; });
    }

private:
    Weak<UIScrollView> view_;
    std::uint64_t id_;
};

// The scroll view's pan: it also knows when a finger touches the content.
class UIScrollView::Pan : public UIPanGestureRecognizer {
public:
    void touchesBegan(const TouchSet& touches, const UIEvent& event) override
    {
        // The recognizer handles the touches first, because touchWentDown and touchWentUp look at
        // state that handlePan changes.
        UIPanGestureRecognizer::touchesBegan(touches, event);
        if (auto* v = dynamic_cast<UIScrollView*>(view()))
            v->touchWentDown();
    }
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override
    {
        UIPanGestureRecognizer::touchesEnded(touches, event);
        if (auto* v = dynamic_cast<UIScrollView*>(view()); v && touches.size() >= this->touches().size())
            v->touchWentUp();
    }
    void touchesCancelled(const TouchSet& touches, const UIEvent& event) override
    {
        UIPanGestureRecognizer::touchesCancelled(touches, event);
        if (auto* v = dynamic_cast<UIScrollView*>(view()))
            v->touchWentUp();
    }
};

// ---- life ----------------------------------------------------------------------------

UIScrollView::UIScrollView() : UIScrollView(Rect{}) {}

UIScrollView::UIScrollView(const Rect& frame) : UIView(frame)
{
    // Content beyond the bounds has to be cut off, since scrolling only shifts which part of it
    // the bounds cover.
    setClipsToBounds(true);
    pan_ = fd::make<Pan>();
    pan_->setMaximumNumberOfTouches(1);
    pan_->addAction([this](UIGestureRecognizer& r) { handlePan(r); });
    addGestureRecognizer(pan_);
    pinch_ = fd::make<UIPinchGestureRecognizer>();
    pinch_->addAction([this](UIGestureRecognizer& r) { handlePinch(r); });
    addGestureRecognizer(pinch_);
}

UIScrollView::~UIScrollView()
{
    // The ticker was handed to the run loop as well, so dropping the reference here would not by
    // itself stop it.
    if (ticker_)
        ticker_->invalidate();
    if (indicatorTimer_)
        indicatorTimer_->invalidate();
}

// ---- content --------------------------------------------------------------------------

void UIScrollView::setContentOffset(Point offset)
{
    // The content offset has no field of its own: it is the bounds origin. It is not clamped here,
    // which is what lets drags and springs go past an edge; callers that must stay inside clamp
    // first.
    Rect b = bounds();
    if (b.origin == offset)
        return;
    b.origin = offset;
    setBounds(b);
    didScroll();
}

void UIScrollView::setContentOffset(Point offset, bool animated)
{
    if (!animated) {
        // A motion left running would overwrite this offset at its next tick. It ends silently,
        // without an end call to the delegate.
        stopMotion(false);
        setContentOffset(offset);
        return;
    }
    auto motion = std::make_unique<Motion>();
    motion->kind = Motion::Kind::Animation;
    motion->x = Axis::ease(contentOffset().x, offset.x, kAnimationSeconds);
    motion->y = Axis::ease(contentOffset().y, offset.y, kAnimationSeconds);
    startMotion(std::move(motion));
}

void UIScrollView::didScroll()
{
    // The delegate or an observer may drop the last outside reference to this view, so one is held
    // until both have been told.
    const Ref<UIView> keep = ref();
    placeIndicators();
    if (UIScrollViewDelegate* d = delegate())
        d->scrollViewDidScroll(*this);
    notify(UIScrollViewKey::ContentOffset);
}

void UIScrollView::setContentSize(Size size)
{
    if (size == contentSize_)
        return;
    contentSize_ = size;
    // The layout pass places the indicators again for the new size. The offset is left alone, even
    // if it now lies past the new maximum.
    setNeedsLayout();
    notify(UIScrollViewKey::ContentSize);
}

void UIScrollView::setContentInset(const EdgeInsets& inset)
{
    if (inset == inset_)
        return;
    inset_ = inset;
    setNeedsLayout();
    notify(UIScrollViewKey::ContentInset);
}

Point UIScrollView::minimumOffset() const
{
    return {-inset_.left, -inset_.top};
}

Point UIScrollView::maximumOffset() const
{
    const Size s = bounds().size;
    const Point min = minimumOffset();
    // Content smaller than the view gives a maximum equal to the minimum, never below it. In a
    // view 568 high with insets of 64 above and 49 below, content of 1000 scrolls from -64 to 481,
    // while content of 300 stays at -64.
    return {std::max(min.x, contentSize_.width + inset_.right - s.width),
            std::max(min.y, contentSize_.height + inset_.bottom - s.height)};
}

void UIScrollView::scrollRectToVisible(const Rect& rect, bool animated)
{
    const Rect b = bounds();
    Point offset = b.origin;
    // The far edge is brought in first and the near edge after it, so a rectangle larger than the
    // view ends up showing its start. With 0 to 568 visible, 500 to 700 scrolls to 132, but 500 to
    // 1200 first gives 632 and then 500.
    if (rect.maxX() > b.maxX())
        offset.x = rect.maxX() - b.width();
    if (rect.minX() < offset.x)
        offset.x = rect.minX();
    if (rect.maxY() > b.maxY())
        offset.y = rect.maxY() - b.height();
    if (rect.minY() < offset.y)
        offset.y = rect.minY();
    offset = clampPoint(offset, minimumOffset(), maximumOffset());
    if (offset != b.origin)
        setContentOffset(offset, animated);
}

void UIScrollView::setScrollEnabled(bool enabled)
{
    scrollEnabled_ = enabled;
    pan_->setEnabled(enabled);
}

bool UIScrollView::canScrollHorizontally() const
{
    return alwaysBounceHorizontal_ || maximumOffset().x > minimumOffset().x;
}

bool UIScrollView::canScrollVertically() const
{
    return alwaysBounceVertical_ || maximumOffset().y > minimumOffset().y;
}

bool UIScrollView::scrollToTop()
{
    if (!scrollsToTop_)
        return false;
    // The delegate can refuse. A true result means only that the motion was started, not that the
    // top has been reached.
    if (UIScrollViewDelegate* d = delegate(); d && !d->scrollViewShouldScrollToTop(*this))
        return false;
    auto motion = std::make_unique<Motion>();
    motion->kind = Motion::Kind::ScrollToTop;
    motion->x = Axis::still(contentOffset().x);
    motion->y = Axis::ease(contentOffset().y, minimumOffset().y, kAnimationSeconds);
    startMotion(std::move(motion));
    return true;
}

std::unique_ptr<UIScrollViewObservation> UIScrollView::observe(UIScrollViewKey key,
                                                               std::function<void(UIScrollView&)> handler)
{
    // The subscription lives as long as the returned handle, so a caller that discards it is
    // unsubscribed at once. The handler is not called on registration, only on later changes.
    const std::uint64_t id = nextObserver_++;
    observers_.push_back({id, {key, std::move(handler)}});
    return std::make_unique<Observation>(*this, id);
}

void UIScrollView::notify(UIScrollViewKey key)
{
    if (observers_.empty())
        return;
    const Ref<UIView> keep = ref();
    // Walks a copy, because handlers may add or remove observers while they run. One added during
    // this round is first called at the next change.
    for (const auto& [id, entry] : std::vector(observers_)) {
        // An observer removed by an earlier one is not called.
        const bool present =
            std::any_of(observers_.begin(), observers_.end(), [id = id](const auto& o) { return o.first == id; });
        if (present && entry.first == key)
            entry.second(*this);
    }
}

bool UIScrollView::handleScrollWheel(double dx, double dy)
{
    if (!scrollEnabled_)
        return false;
    // With no range on either axis the wheel is not consumed. alwaysBounce settings do not count
    // here, since the wheel never goes past an edge.
    const Point min = minimumOffset(), max = maximumOffset();
    if (max.x <= min.x && max.y <= min.y)
        return false;
    stopMotion(false);
    const Point now = contentOffset();
    // A positive delta moves back towards the start: from offset 100, a dy of 1 leads to 60.
    setContentOffset({std::clamp(now.x - dx * kWheelStep, min.x, max.x), std::clamp(now.y - dy * kWheelStep, min.y, max.y)});
    showIndicators();
    hideIndicatorsSoon(0.5);
    return true;
}

// ---- dragging ----------------------------------------------------------------------------

bool UIScrollView::gestureRecognizerShouldBegin(const UIGestureRecognizer& recognizer) const
{
    if (&recognizer == pan_.get()) {
        if (!scrollEnabled_)
            return false;
        // Only along an axis it can scroll: a horizontal pager leaves vertical drags to what it holds.
        const Point t = pan_->translationInView(this);
        // The larger component picks the axis, and a tie counts as vertical.
        return std::fabs(t.x) > std::fabs(t.y) ? canScrollHorizontally() : canScrollVertically();
    }
    if (&recognizer == pinch_.get()) {
        auto* d = delegate();
        // Pinching needs both a view named by the delegate and a real range between the zoom
        // limits.
        return d && d->viewForZoomingInScrollView(const_cast<UIScrollView&>(*this)) && minZoom_ < maxZoom_;
    }
    return true;
}

void UIScrollView::touchWentDown()
{
    tracking_ = true;
    // A finger stops what moves on by itself.
    if (motion_ && motion_->kind != Motion::Kind::Zoom)
        stopMotion(false);
}

void UIScrollView::touchWentUp()
{
    tracking_ = false;
    // A drag, a motion or a pinch settles the content by itself when it ends, so this handles only
    // a touch that became none of these.
    if (dragging_ || motion_ || zooming_)
        return;
    // Stopped while past an edge (a finger came down during a bounce): back in.
    const Point o = contentOffset();
    const Point in = clampPoint(o, minimumOffset(), maximumOffset());
    if (in != o) {
        auto motion = std::make_unique<Motion>();
        motion->kind = Motion::Kind::Deceleration;
        motion->x = Axis::spring(o.x, 0, in.x);
        motion->y = Axis::spring(o.y, 0, in.y);
        // Must be set before startMotion, which carries it over; stopMotion reports the end of
        // deceleration only if it was set.
        decelerating_ = true;
        startMotion(std::move(motion));
        return;
    }
    if (indicatorsShown_)
        hideIndicatorsSoon(0.2);
}

Point UIScrollView::dragOffset(Point proposed) const
{
    const Point lo = minimumOffset(), hi = maximumOffset();
    const Size size = bounds().size;
    // `p` is where the finger alone would put the content. Inside the range it is used as it is;
    // past an edge only the part beyond is damped, or cut off when bouncing is disabled.
    auto axis = [&](double p, double min, double max, double dimension) {
        if (p < min)
            return bounces_ ? min - rubberBand(min - p, dimension) : min;
        if (p > max)
            return bounces_ ? max + rubberBand(p - max, dimension) : max;
        return p;
    };
    const Point now = contentOffset();
    // An axis that cannot scroll keeps its current offset, so a slanted drag does not shift it.
    return {canScrollHorizontally() ? axis(proposed.x, lo.x, hi.x, size.width) : now.x,
            canScrollVertically() ? axis(proposed.y, lo.y, hi.y, size.height) : now.y};
}

void UIScrollView::handlePan(UIGestureRecognizer&)
{
    const Ref<UIView> keep = ref();
    const Point t = pan_->translationInView(this);
    switch (pan_->state()) {
    case S::Began:
        stopMotion(false);
        dragging_ = true;
        // Adds the translation made before the pan was recognised, so the content does not jump.
        // At offset 200 with a translation of -10 this stores 190; when the translation reaches
        // -30 the offset is 220, 20 further on.
        dragStart_ = {contentOffset().x + t.x, contentOffset().y + t.y};
        dragBegan_ = contentOffset();
        showIndicators();
        if (UIScrollViewDelegate* d = delegate())
            d->scrollViewWillBeginDragging(*this);
        break;
    case S::Changed: setContentOffset(dragOffset({dragStart_.x - t.x, dragStart_.y - t.y})); break;
    case S::Ended: {
        const Point v = pan_->velocityInView(this);
        // The offset moves against the finger, hence the minus signs. Speed along an axis that
        // cannot scroll is dropped, so it cannot influence the target.
        endDrag({canScrollHorizontally() ? -v.x : 0, canScrollVertically() ? -v.y : 0});
        break;
    }
    // A cancelled drag still goes through endDrag, at zero speed, so content past an edge or
    // between pages settles.
    case S::Cancelled: endDrag({0, 0}); break;
    default: break;
    }
}

Point UIScrollView::pageTarget(Point velocity) const
{
    const Size page = bounds().size;
    // Pages are counted from where the drag began: a flick turns one page.
    auto axis = [](double offset, double began, double v, double size, double lo, double hi) {
        if (size <= 0)
            return offset;
        const double from = std::round(began / size);
        double to = std::round(offset / size);
        // With pages of 320 and a drag begun at 320, a flick of 500 points per second aims at 640
        // however far the finger went. A slow release goes to the nearest page instead: 500 / 320
        // rounds to 2, also 640.
        if (std::fabs(v) >= kPagingSpeed)
            to = v > 0 ? from + 1 : from - 1;
        return std::clamp(to * size, lo, std::max(lo, hi));
    };
    const Point o = contentOffset(), lo = minimumOffset(), hi = maximumOffset();
    return {axis(o.x, dragBegan_.x, velocity.x, page.width, lo.x, hi.x),
            axis(o.y, dragBegan_.y, velocity.y, page.height, lo.y, hi.y)};
}

void UIScrollView::endDrag(Point velocity)
{
    dragging_ = false;
    const Point o = contentOffset(), lo = minimumOffset(), hi = maximumOffset();
    const double k = rate_;
    // Sums the distance of a glide that keeps `k` of its speed each millisecond: 1000 points per
    // second is 1 per ms, and at a rate of 0.998 it travels 0.998 / 0.002 = 499 points.
    Point target = paging_ ? pageTarget(velocity)
                           : Point{o.x + velocity.x / 1000 * k / (1 - k), o.y + velocity.y / 1000 * k / (1 - k)};
    if (UIScrollViewDelegate* d = delegate())
        d->scrollViewWillEndDragging(*this, {velocity.x / 1000, velocity.y / 1000}, target);
    // Being past an edge forces a motion even at zero speed, so the content cannot come to rest
    // there.
    const bool outside = clampPoint(o, lo, hi) != o;
    const bool moving = std::hypot(velocity.x, velocity.y) >= kStopSpeed;
    const bool decelerate =
        outside || (paging_ ? std::hypot(target.x - o.x, target.y - o.y) >= 0.5 : moving || target != o);
    if (UIScrollViewDelegate* d = delegate())
        d->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) {
        hideIndicatorsSoon(0.2);
        return;
    }
    // The delegate may have moved the edges as the finger let go (a pull
    // header opening its strip): the content comes to rest at them.
    const Point from = contentOffset(), low = minimumOffset(), high = maximumOffset();
    auto motion = std::make_unique<Motion>();
    motion->kind = Motion::Kind::Deceleration;
    auto axis = [&](double x, double t, double v, double lower, double upper) {
        // Paging glides without bouncing, even from beyond an edge, so it lands on the page target
        // without overshooting.
        if (paging_)
            return Axis::decay(x, t, kUIScrollViewDecelerationRateFast, lower, upper, false);
        // Already past an edge there is no glide, only the spring, which starts with the release
        // speed converted to points per millisecond.
        if (x < lower || x > upper)
            return Axis::spring(x, v / 1000, x < lower ? lower : upper);
        return Axis::decay(x, t, k, lower, upper, bounces_);
    };
    motion->x = axis(from.x, target.x, velocity.x, low.x, high.x);
    motion->y = axis(from.y, target.y, velocity.y, low.y, high.y);
    decelerating_ = true;
    if (UIScrollViewDelegate* d = delegate())
        d->scrollViewWillBeginDecelerating(*this);
    startMotion(std::move(motion));
}

// ---- motion on the clock ---------------------------------------------------------------------

void UIScrollView::startMotion(std::unique_ptr<Motion> motion)
{
    // stopMotion below clears decelerating_, so the value the caller set for the new motion is
    // saved first. Other kinds of motion drop it.
    const bool decelerating = decelerating_;
    stopMotion(false);
    decelerating_ = decelerating && motion->kind == Motion::Kind::Deceleration;
    motion_ = std::move(motion);
    detail::beginMotion();
    showIndicators();
    // The timer callback holds only a weak reference, so a running motion does not keep the view
    // alive.
    Weak<fd::Object> weak = weak_from_this();
    ticker_ = dispatch::Timer::make(kTick, dispatch::Repeats::Yes, [weak](dispatch::Timer&) {
        if (auto self = std::static_pointer_cast<UIScrollView>(weak.lock()))
            self->tick();
    });
    dispatch::RunLoop::main()->addTimer(ticker_, dispatch::kCommonModes);
    // Shows the first position without waiting for the timer. It has to come last, because a
    // motion that is already done stops here and must find ticker_ set to invalidate it.
    tick();
}

void UIScrollView::stopMotion(bool notify)
{
    if (ticker_) {
        ticker_->invalidate();
        ticker_.reset();
    }
    if (!motion_)
        return;
    // Taken out of motion_ before any delegate call, so a callback sees the view at rest and can
    // start another motion. endMotion is reached only when there was a motion, matching the
    // beginMotion in startMotion.
    const std::unique_ptr<Motion> ended = std::move(motion_);
    detail::endMotion();
    const bool wasDecelerating = decelerating_;
    decelerating_ = false;
    if (ended->kind == Motion::Kind::Zoom)
        zoomBouncing_ = false;
    // While a finger is still down the indicators stay; touchWentUp or the end of the drag hides
    // them later.
    if (!tracking_)
        hideIndicatorsSoon(0.2);
    if (!notify)
        return;
    UIScrollViewDelegate* d = delegate();
    if (!d)
        return;
    const Ref<UIView> keep = ref();
    switch (ended->kind) {
    case Motion::Kind::Deceleration:
        if (wasDecelerating)
            d->scrollViewDidEndDecelerating(*this);
        break;
    case Motion::Kind::Animation: d->scrollViewDidEndScrollingAnimation(*this); break;
    case Motion::Kind::ScrollToTop: d->scrollViewDidScrollToTop(*this); break;
    case Motion::Kind::Zoom: d->scrollViewDidEndZooming(*this, d->viewForZoomingInScrollView(*this), zoomScale()); break;
    }
}

void UIScrollView::tick()
{
    if (!motion_)
        return;
    const Ref<UIView> keep = ref();
    // Progress follows the clock, not the number of ticks, so late ticks make a motion coarser but
    // not longer.
    const double ms = (dispatch::Clock::now() - motion_->start) * 1000;
    bool done = false;
    if (motion_->kind == Motion::Kind::Zoom) {
        const double t = std::min(1.0, ms / (kAnimationSeconds * 1000));
        const double e = CAMediaTimingFunction::easeInEaseOut().evaluate(t);
        const Motion& m = *motion_;
        applyZoom(m.fromScale + (m.toScale - m.fromScale) * e, m.anchorInView,
                  {m.fromBounds.x + (m.toBounds.x - m.fromBounds.x) * e, m.fromBounds.y + (m.toBounds.y - m.fromBounds.y) * e});
        done = t >= 1;
    } else {
        bool doneX = false, doneY = false;
        const Point p{motion_->x.at(ms, doneX), motion_->y.at(ms, doneY)};
        setContentOffset(p);
        done = doneX && doneY;
    }
    // Callbacks made while the offset or zoom was applied may have stopped the motion already,
    // hence the second look at motion_.
    if (done && motion_)
        stopMotion(true);
}

// ---- zoom ------------------------------------------------------------------------------------

double UIScrollView::zoomScale() const
{
    auto* d = delegate();
    UIView* view = d ? d->viewForZoomingInScrollView(const_cast<UIScrollView&>(*this)) : nullptr;
    if (!view)
        return 1;
    const AffineTransform t = view->transform();
    // The scale is not stored but read back from the view's transform; the length of (a, b) gives
    // it even if the view is also rotated.
    return std::hypot(t.a, t.b);
}

void UIScrollView::applyZoom(double scale, Point anchorInView, Point anchorInBounds)
{
    UIScrollViewDelegate* d = delegate();
    UIView* view = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (!view || scale <= 0)
        return;
    const Size size = view->bounds().size;
    view->setTransform(AffineTransform::scaling(scale, scale));
    view->setCenter({size.width * scale / 2, size.height * scale / 2});
    // The content size has to be set before the offset, since maximumOffset, used for the clamp
    // below, depends on it.
    setContentSize({size.width * scale, size.height * scale});
    // Puts the anchor at its wanted place on screen: an anchor at 100, scaled by 2, lies at 200 in
    // the content, so showing it at 160 takes an offset of 40. Near the edges the clamp wins and
    // the anchor drifts.
    const Point wanted{anchorInView.x * scale - anchorInBounds.x, anchorInView.y * scale - anchorInBounds.y};
    setContentOffset(clampPoint(wanted, minimumOffset(), maximumOffset()));
    d->scrollViewDidZoom(*this);
}

void UIScrollView::setZoomScale(double scale, bool animated)
{
    UIScrollViewDelegate* d = delegate();
    UIView* view = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (!view)
        return;
    const double old = zoomScale();
    const Rect b = bounds();
    // Converts the middle of the visible area to unscaled coordinates. At offset 100, width 320
    // and zoom 2, with the view at 0, that is 260 / 2 = 130; zooming to 3 then gives the offset
    // 130 * 3 - 160 = 230.
    const Point centre{(b.midX() - view->frame().minX()) / old, (b.midY() - view->frame().minY()) / old};
    const Point half{b.width() / 2, b.height() / 2};
    scale = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_));
    // Without animation the delegate hears scrollViewDidZoom only; scrollViewDidEndZooming comes
    // with the end of the animated motion.
    if (!animated) {
        applyZoom(scale, centre, half);
        return;
    }
    auto motion = std::make_unique<Motion>();
    motion->kind = Motion::Kind::Zoom;
    motion->fromScale = old;
    motion->toScale = scale;
    motion->anchorInView = centre;
    motion->fromBounds = motion->toBounds = half;
    startMotion(std::move(motion));
}

void UIScrollView::zoomToRect(const Rect& rect, bool animated)
{
    UIScrollViewDelegate* d = delegate();
    UIView* view = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (!view || rect.width() <= 0 || rect.height() <= 0)
        return;
    const Rect b = bounds();
    // `rect` is in the zoomed view's unscaled coordinates. The smaller ratio is used so that all
    // of it fits: 100 x 100 in 320 x 568 gives 3.2, before the zoom limits apply.
    const double scale =
        std::clamp(std::min(b.width() / rect.width(), b.height() / rect.height()), minZoom_, std::max(minZoom_, maxZoom_));
    const double old = zoomScale();
    const Point half{b.width() / 2, b.height() / 2};
    if (!animated) {
        applyZoom(scale, rect.center(), half);
        return;
    }
    auto motion = std::make_unique<Motion>();
    motion->kind = Motion::Kind::Zoom;
    motion->fromScale = old;
    motion->toScale = scale;
    motion->anchorInView = rect.center();
    // The anchor starts where it is shown and ends in the middle.
    motion->fromBounds = {rect.center().x * old - b.minX(), rect.center().y * old - b.minY()};
    motion->toBounds = half;
    startMotion(std::move(motion));
}

void UIScrollView::handlePinch(UIGestureRecognizer&)
{
    UIScrollViewDelegate* d = delegate();
    UIView* view = d ? d->viewForZoomingInScrollView(*this) : nullptr;
    if (!view)
        return;
    const Ref<UIView> keep = ref();
    // Measured from the visible corner, and anew at each call, so moving both fingers together
    // drags the content along while it zooms.
    const Point inBounds = [&] {
        const Point p = pinch_->locationInView(this);
        return Point{p.x - bounds().minX(), p.y - bounds().minY()};
    }();
    switch (pinch_->state()) {
    case S::Began:
        stopMotion(false);
        zooming_ = true;
        zoomStart_ = zoomScale();
        // Fixed for the whole pinch: the content point under the fingers at the start is the one
        // held under them.
        zoomAnchor_ = view->convertPointFromView(pinch_->locationInView(nullptr), nullptr);
        d->scrollViewWillBeginZooming(*this, view);
        [[fallthrough]];
    case S::Changed: {
        // Relative to the zoom at the start, not to the last step. Past a limit the square root
        // damps it: with a maximum of 4, a raw 9 gives 4 * sqrt(2.25) = 6.
        double s = zoomStart_ * pinch_->scale();
        // Past the limits it gives way slowly, or not at all.
        if (s > maxZoom_)
            s = bouncesZoom_ ? maxZoom_ * std::sqrt(s / maxZoom_) : maxZoom_;
        if (s < minZoom_)
            s = bouncesZoom_ ? minZoom_ * std::sqrt(s / minZoom_) : minZoom_;
        applyZoom(s, zoomAnchor_, inBounds);
        break;
    }
    case S::Ended:
    case S::Cancelled: {
        zooming_ = false;
        const double s = zoomScale();
        const double clamped = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
        // Inside the limits zooming ends now. Otherwise a Zoom motion leads back to the limit, and
        // stopMotion tells the delegate when it arrives.
        if (clamped == s) {
            d->scrollViewDidEndZooming(*this, view, s);
            break;
        }
        zoomBouncing_ = true;
        auto motion = std::make_unique<Motion>();
        motion->kind = Motion::Kind::Zoom;
        motion->fromScale = s;
        motion->toScale = clamped;
        motion->anchorInView = zoomAnchor_;
        motion->fromBounds = motion->toBounds = inBounds;
        startMotion(std::move(motion));
        break;
    }
    default: break;
    }
}

// ---- indicators ---------------------------------------------------------------------------------

void UIScrollView::showIndicators()
{
    // A hide still pending from earlier would otherwise fade the indicators in the middle of the
    // new scroll.
    if (indicatorTimer_) {
        indicatorTimer_->invalidate();
        indicatorTimer_.reset();
    }
    auto make = [this](Ref<CALayer>& layer) {
        if (!layer) {
            layer = fd::make<CALayer>();
            layer->setBackgroundColor(Color::grey(0, 0.35));
            layer->setCornerRadius(kIndicatorWidth / 2);
            this->layer().addSublayer(layer);
        }
        layer->removeAllAnimations();
        layer->setOpacity(1);
    };
    // Both layers are made together, horizontal first. placeIndicators relies on this: it tests
    // only the horizontal one for null and expects this order on top.
    make(horizontalIndicator_);
    make(verticalIndicator_);
    indicatorsShown_ = true;
    placeIndicators();
}

void UIScrollView::hideIndicatorsSoon(double delay)
{
    if (!indicatorsShown_)
        return;
    // Each call restarts the countdown, so only the latest delay counts.
    if (indicatorTimer_)
        indicatorTimer_->invalidate();
    Weak<fd::Object> weak = weak_from_this();
    indicatorTimer_ = dispatch::RunLoop::main()->performAfter(
        delay,
        [weak] {
            auto self = std::static_pointer_cast<UIScrollView>(weak.lock());
            // Scrolling resumed while the timer waited, so the indicators stay; the end of that
            // motion or drag schedules hiding again.
            if (!self || self->motion_ || self->dragging_)
                return;
            self->indicatorTimer_.reset();
            self->indicatorsShown_ = false;
            for (CALayer* layer : {self->horizontalIndicator_.get(), self->verticalIndicator_.get()}) {
                auto fade = fd::make<CABasicAnimation>(CALayerProperty::Opacity);
                fade->setFromValue(layer->opacity());
                fade->setToValue(0.0);
                fade->setDuration(0.2);
                // The layer gets its final opacity at once, and the animation covers the change,
                // so nothing jumps back when the fade is over.
                layer->setOpacity(0);
                layer->addAnimation(fade, "fade");
            }
        },
        {std::string(dispatch::kCommonModes)});
}

void UIScrollView::flashScrollIndicators()
{
    showIndicators();
    hideIndicatorsSoon(0.5);
}

void UIScrollView::placeIndicators()
{
    if (!horizontalIndicator_)
        return;
    const Rect b = bounds();
    const Point o = b.origin, lo = minimumOffset(), hi = maximumOffset();
    const EdgeInsets in = indicatorInset_;
    const bool both = showsHorizontal_ && showsVertical_;
    auto place = [](double length, double visible, double total, double offset, double min, double max) {
        // Returns start and length along the track.
        double size = total > 0 ? std::max(kIndicatorMinimum, length * std::min(1.0, visible / total)) : length;
        // Past an edge the indicator shrinks.
        const double over = offset < min ? min - offset : offset > max ? offset - max : 0;
        // Content twice as long as the view gives half the track: 279.5 of 559. At 30 points past
        // an edge it shrinks to 249.5, but never below the minimum.
        size = std::max(kIndicatorMinimum, size - over);
        const double share = max > min ? std::clamp((offset - min) / (max - min), 0.0, 1.0) : 0;
        return std::pair<double, double>{(length - size) * share, size};
    };
    const double vTrack = b.height() - in.top - in.bottom - 2 * kIndicatorMargin - (both ? kIndicatorMargin : 0);
    const auto [vy, vlen] =
        place(vTrack, b.height(), contentSize_.height + inset_.top + inset_.bottom, o.y, lo.y, hi.y);
    verticalIndicator_->setHidden(!showsVertical_ || hi.y <= lo.y || b.height() <= 0);
    // The layers lie in scrolled coordinates, so the bounds edges are added in; without them the
    // indicators would move away with the content.
    verticalIndicator_->setFrame(Rect{{b.maxX() - kIndicatorMargin - kIndicatorWidth - in.right, b.minY() + in.top + kIndicatorMargin + vy},
                                      {kIndicatorWidth, vlen}});
    const double hTrack = b.width() - in.left - in.right - 2 * kIndicatorMargin - (both ? kIndicatorMargin : 0);
    const auto [hx, hlen] = place(hTrack, b.width(), contentSize_.width + inset_.left + inset_.right, o.x, lo.x, hi.x);
    horizontalIndicator_->setHidden(!showsHorizontal_ || hi.x <= lo.x || b.width() <= 0);
    horizontalIndicator_->setFrame(Rect{{b.minX() + in.left + kIndicatorMargin + hx, b.maxY() - kIndicatorMargin - kIndicatorWidth - in.bottom},
                                        {hlen, kIndicatorWidth}});
    // Above whatever subviews were added since; moved only when they are not
    // the last two already, since a moved layer redraws the whole view.
    const auto& sublayers = this->layer().sublayers();
    const bool onTop = sublayers.size() >= 2 && sublayers[sublayers.size() - 2] == horizontalIndicator_ &&
                       sublayers.back() == verticalIndicator_;
    if (!onTop) {
        this->layer().addSublayer(horizontalIndicator_);
        this->layer().addSublayer(verticalIndicator_);
    }
}

void UIScrollView::layoutSubviews()
{
    placeIndicators();
}

void UIScrollView::didMoveToWindow()
{
    if (!window()) {
        // Outside a window nothing is visible, so the motion and its timer end without telling the
        // delegate. The drag flags are cleared too, so they do not linger if the touch's end never
        // arrives.
        stopMotion(false);
        dragging_ = tracking_ = false;
    }
}

Ref<UIScrollView> scrollBand(UIView& view, double top, double bottom, double excess)
{
    const double width = view.bounds().width();
    // The band is shorter than its content by `excess`, which becomes the scrolling range. From
    // 100 to 500 with an excess of 120, it is 280 high with content of 400.
    auto band = fd::make<UIScrollView>(Rect{{0, top}, {width, std::max(0.0, bottom - top - excess)}});
    band->setContentSize({width, bottom - top});
    // A copy, because the loop takes subviews out of the view; its references also keep each one
    // alive between the two parents.
    const std::vector<Ref<UIView>> subviews = view.subviews();
    for (const Ref<UIView>& sub : subviews) {
        // Only the top edge decides. With the band from 100 to 500 and an excess of 120, a view at
        // 520 moves up to 400 and one at 150 goes into the band at 50; one that starts above 100
        // stays, even if it reaches into the band.
        const Rect frame = sub->frame();
        if (frame.minY() >= bottom) {
            sub->setFrame(frame.offsetBy(0, -excess));
        } else if (frame.minY() >= top) {
            sub->removeFromSuperview();
            sub->setFrame(frame.offsetBy(0, -top));
            band->addSubview(sub);
        }
    }
    view.addSubview(band);
    return band;
}

} // namespace tov::ui
