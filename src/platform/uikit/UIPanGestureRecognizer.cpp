// Translation, velocity and the distance before a pan begins.
#include "uikit/UIPanGestureRecognizer.h"

#include "dispatch/Clock.h"
#include "uikit/UIView.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

namespace {

using S = UIGestureRecognizerState;
constexpr double kPanHysteresis = 10;
constexpr double kVelocityWindow = 0.1;

// A vector of window points as a vector of the view's points.
Point toView(Point v, const UIView* view)
{
    if (!view)
        return v;
    // A vector has no position, so the converted origin is subtracted and the view's offset
    // cancels out, leaving only scale and rotation. In a view shown at twice its size, (10, 0)
    // becomes (5, 0).
    const Point o = view->convertPointFromView({0, 0}, nullptr);
    const Point p = view->convertPointFromView(v, nullptr);
    return {p.x - o.x, p.y - o.y};
}

Point fromView(Point v, const UIView* view)
{
    if (!view)
        return v;
    const Point o = view->convertPointToView({0, 0}, nullptr);
    const Point p = view->convertPointToView(v, nullptr);
    return {p.x - o.x, p.y - o.y};
}

} // namespace

// During touchesEnded the lifting fingers are still in touches(), so the caller names them to
// leave them out. With no finger left the last centroid is returned, which also avoids dividing by
// zero.
Point UIPanGestureRecognizer::centroid(const TouchSet& leaving) const
{
    Point sum;
    int n = 0;
    for (const Ref<UITouch>& t : touches()) {
        if (std::find(leaving.begin(), leaving.end(), t) != leaving.end())
            continue;
        const Point p = t->locationInView(nullptr);
        sum.x += p.x;
        sum.y += p.y;
        ++n;
    }
    return n ? Point{sum.x / n, sum.y / n} : last_;
}

void UIPanGestureRecognizer::sample(double time)
{
    samples_.push_back({time, last_});
    // Drops the oldest sample only while the next one is itself old enough to span the window.
    // With samples at 0, 0.05, 0.12 and 0.16 s, the one at 0 goes and 0.05 stays, leaving 0.11 s
    // to measure over.
    while (samples_.size() > 2 && time - samples_[1].first >= kVelocityWindow)
        samples_.pop_front();
}

void UIPanGestureRecognizer::moveStartTo(Point before, Point after)
{
    // Fingers coming or going move the centroid, not the gesture.
    start_.x += after.x - before.x;
    // Start and centroid shift by the same amount, so their difference, the translation, stays
    // put. With the start at 80 and a finger at 100, a second finger at 200 moves the centroid to
    // 150 and the start to 130: still 20.
    start_.y += after.y - before.y;
}

void UIPanGestureRecognizer::touchesBegan(const TouchSet& touches, const UIEvent& event)
{
    // touches() already includes the new fingers, so equal counts mean that none were down before
    // and a new gesture starts.
    const bool first = touches.size() == this->touches().size();
    const Point before = last_;
    last_ = centroid();
    if (first) {
        start_ = last_;
        samples_.clear();
    } else {
        moveStartTo(before, last_);
    }
    sample(event.timestamp());
    // Too many fingers prevent a pan from beginning but don't stop one that is running.
    if (this->touches().size() > maxTouches_ && state() == S::Possible)
        setState(S::Failed);
}

void UIPanGestureRecognizer::touchesMoved(const TouchSet&, const UIEvent& event)
{
    last_ = centroid();
    sample(event.timestamp());
    if (state() == S::Began || state() == S::Changed) {
        setState(S::Changed);
        return;
    }
    if (state() != S::Possible || touches().size() < minTouches_)
        return;
    // The distance is a straight line and must exceed the limit: a move of (6, 8) is exactly 10
    // and not enough. start_ stays where it was, so the translation at Began already includes this
    // distance.
    if (std::hypot(last_.x - start_.x, last_.y - start_.y) > kPanHysteresis)
        setState(S::Began);
}

void UIPanGestureRecognizer::touchesEnded(const TouchSet& ended, const UIEvent& event)
{
    const bool allUp = ended.size() >= touches().size();
    // While a finger remains the state is left alone and the pan goes on with the others.
    if (!allUp) {
        const Point before = last_;
        last_ = centroid(ended);
        moveStartTo(before, last_);
        return;
    }
    last_ = centroid();
    sample(event.timestamp());
    if (state() == S::Began || state() == S::Changed)
        setState(S::Ended);
    else if (state() == S::Possible)
        setState(S::Failed);
}

Point UIPanGestureRecognizer::translationInView(const UIView* view) const
{
    return toView({last_.x - start_.x, last_.y - start_.y}, view);
}

void UIPanGestureRecognizer::setTranslation(Point translation, const UIView* view)
{
    const Point w = fromView(translation, view);
    // Solves translation = last_ - start_ for the start. With the centroid at 150, setting 20 puts
    // the start at 130, and setting 0 makes counting begin afresh from here.
    start_ = {last_.x - w.x, last_.y - w.y};
}

Point UIPanGestureRecognizer::velocityInView(const UIView* view) const
{
    if (samples_.size() < 2)
        return {};
    const auto& [t0, p0] = samples_.front();
    const auto& [t1, p1] = samples_.back();
    // A finger that stopped before lifting has no speed left.
    if (dispatch::Clock::now() - t1 > kVelocityWindow || t1 - t0 <= 0)
        return {};
    // The average over the kept samples, not the speed of the last step: 30 points in 0.1 s give
    // 300 points per second.
    return toView({(p1.x - p0.x) / (t1 - t0), (p1.y - p0.y) / (t1 - t0)}, view);
}

void UIPanGestureRecognizer::reset()
{
    UIGestureRecognizer::reset();
    // start_ and last_ may keep old values, as the first finger of the next gesture sets both.
    samples_.clear();
}

} // namespace tov::ui
