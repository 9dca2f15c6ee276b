// Timing curves, interpolation of layer values, the animation kinds, and the
// clock that removes finished animations from layers that are not drawn.
#include "uikit/CAAnimation.h"

#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "uikit/ViewAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tov::ui {

// ---- timing ------------------------------------------------------------------

double CAMediaTimingFunction::evaluate(double t) const
{
    // The curve gives x (time) and y (progress) as functions of a parameter s, so this looks for
    // the s where x(s) is t and answers y(s).
    t = std::clamp(t, 0.0, 1.0);
    // One coordinate of a cubic whose ends are fixed at 0 and 1, which is why only the two control
    // values are passed.
    auto bezier = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    auto slope = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
    };
    // Newton's method on x(s) = t, then bisection where the slope is flat.
    double s = t;
    // At t = 0 and t = 1 the first guess is already exact, so the ends come out as exactly 0 and
    // 1.
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(c1x_, c2x_, s) - t;
        if (std::fabs(error) < 1e-7)
            return bezier(c1y_, c2y_, s);
        const double d = slope(c1x_, c2x_, s);
        // Dividing by a slope near zero would throw the next guess far off.
        if (std::fabs(d) < 1e-6)
            break;
        s = std::clamp(s - error / d, 0.0, 1.0);
    }
    // Also reached when eight steps were not enough. Halving relies on x rising with s, which
    // holds while the control points' x values lie in 0 to 1.
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 40; ++i) {
        const double x = bezier(c1x_, c2x_, s);
        if (std::fabs(x - t) < 1e-7)
            break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return bezier(c1y_, c2y_, s);
}

// ---- properties and values ---------------------------------------------------------

std::string_view keyPathOf(CALayerProperty property)
{
    switch (property) {
    case CALayerProperty::Position: return "position";
    case CALayerProperty::Bounds: return "bounds";
    case CALayerProperty::Transform: return "transform";
    case CALayerProperty::Opacity: return "opacity";
    case CALayerProperty::BackgroundColor: return "backgroundColor";
    case CALayerProperty::StrokeStart: return "strokeStart";
    case CALayerProperty::StrokeEnd: return "strokeEnd";
    }
    return "";
}

std::optional<CALayerProperty> propertyForKeyPath(std::string_view keyPath)
{
    // Compares with keyPathOf, so the names are written once; a new property must be added to this
    // list too, or its key path is not recognised.
    for (auto p : {CALayerProperty::Position, CALayerProperty::Bounds, CALayerProperty::Transform,
                   CALayerProperty::Opacity, CALayerProperty::BackgroundColor, CALayerProperty::StrokeStart,
                   CALayerProperty::StrokeEnd}) {
        if (keyPathOf(p) == keyPath)
            return p;
    }
    return std::nullopt;
}

CAValue valueOf(const LayerValues& v, CALayerProperty property)
{
    // The kind of value given for a property here is the kind setValue accepts for it; the two
    // switches must agree.
    switch (property) {
    case CALayerProperty::Position: return v.position;
    case CALayerProperty::Bounds: return v.bounds;
    case CALayerProperty::Transform: return v.transform;
    case CALayerProperty::Opacity: return v.opacity;
    case CALayerProperty::BackgroundColor: return v.backgroundColor;
    case CALayerProperty::StrokeStart: return v.strokeStart;
    case CALayerProperty::StrokeEnd: return v.strokeEnd;
    }
    return 0.0;
}

void setValue(LayerValues& v, CALayerProperty property, const CAValue& value)
{
    // A value of the wrong kind leaves the field as it was.
    switch (property) {
    case CALayerProperty::Position:
        if (auto* p = std::get_if<Point>(&value))
            v.position = *p;
        break;
    case CALayerProperty::Bounds:
        if (auto* r = std::get_if<Rect>(&value))
            v.bounds = *r;
        break;
    case CALayerProperty::Transform:
        if (auto* t = std::get_if<AffineTransform>(&value))
            v.transform = *t;
        break;
    case CALayerProperty::BackgroundColor:
        if (auto* c = std::get_if<std::optional<Color>>(&value))
            v.backgroundColor = *c;
        break;
    case CALayerProperty::Opacity:
    case CALayerProperty::StrokeStart:
    case CALayerProperty::StrokeEnd: {
        auto* d = std::get_if<double>(&value);
        if (!d)
            break;
        double& target = property == CALayerProperty::Opacity ? v.opacity
                         : property == CALayerProperty::StrokeStart ? v.strokeStart
                                                                    : v.strokeEnd;
        // Keeps the three fractions in range: an opacity of 1.3 is stored as 1.
        target = std::clamp(*d, 0.0, 1.0);
        break;
    }
    }
}

namespace {

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

Point lerp(Point a, Point b, double t)
{
    return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)};
}

// A transform as scale, then rotation, then translation (shear is not kept).
struct Parts {
    double sx, sy, angle, tx, ty;
};

Parts decompose(const AffineTransform& m)
{
    // The scale along x is the length of (a, b), and the determinant divided by it gives the scale
    // along y, so a mirrored transform gets a negative sy. For a = 0, b = 2, c = -2, d = 0 this
    // yields sx = 2, sy = 4 / 2 = 2 and a quarter turn.
    const double sx = std::hypot(m.a, m.b);
    // With no x axis left there is no angle to read and nothing to divide by, so the angle counts
    // as 0.
    if (sx == 0)
        return {0, std::hypot(m.c, m.d), 0, m.tx, m.ty};
    return {sx, (m.a * m.d - m.b * m.c) / sx, std::atan2(m.b, m.a), m.tx, m.ty};
}

AffineTransform compose(const Parts& p)
{
    // Translation comes last so that tx and ty, taken as they stand by decompose, are neither
    // scaled nor turned.
    return AffineTransform::scaling(p.sx, p.sy)
        .concat(AffineTransform::rotation(p.angle))
        .concat(AffineTransform::translation(p.tx, p.ty));
}

AffineTransform lerp(const AffineTransform& a, const AffineTransform& b, double t)
{
    // The ends are returned untouched, because a trip through the parts would drop their shear.
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    const Parts pa = decompose(a), pb = decompose(b);
    // The shorter way round.
    double turn = pb.angle - pa.angle;
    // From 170 to -170 degrees the difference is -340; adding a full turn makes it 20, so the
    // layer turns 20 degrees forward.
    while (turn > std::numbers::pi)
        turn -= 2 * std::numbers::pi;
    while (turn < -std::numbers::pi)
        turn += 2 * std::numbers::pi;
    return compose({lerp(pa.sx, pb.sx, t), lerp(pa.sy, pb.sy, t), pa.angle + turn * t, lerp(pa.tx, pb.tx, t),
                    lerp(pa.ty, pb.ty, t)});
}

std::optional<Color> lerp(const std::optional<Color>& a, const std::optional<Color>& b, double t)
{
    // Must come first: below, a missing colour is made from the other one, which therefore has to
    // exist.
    if (!a && !b)
        return std::nullopt;
    // A missing colour fades as the other one, transparent.
    const Color from = a ? *a : b->withAlpha(0);
    const Color to = b ? *b : a->withAlpha(0);
    // Patterns cannot be mixed by component, so the first colour stays until the end and then
    // changes at once.
    if (from.pattern || to.pattern)
        return t < 1 ? a : b;
    return Color(lerp(from.red, to.red, t), lerp(from.green, to.green, t), lerp(from.blue, to.blue, t),
                 lerp(from.alpha, to.alpha, t));
}

} // namespace

CAValue interpolate(const CAValue& from, const CAValue& to, double t)
{
    // Values of different kinds cannot be blended, so the end value applies at once, even at t =
    // 0.
    if (from.index() != to.index())
        return to;
    return std::visit(
        [&](const auto& a) -> CAValue {
            using T = std::decay_t<decltype(a)>;
            // The index check above guarantees the same kind here, so get does not throw.
            const T& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, Rect>)
                return Rect{lerp(a.origin, b.origin, t), {lerp(a.size.width, b.size.width, t), lerp(a.size.height, b.size.height, t)}};
            else
                return lerp(a, b, t);
        },
        from);
}

// ---- timed animations ------------------------------------------------------------------

double CATimedAnimation::progressAt(double now) const
{
    // Tested before the duration, so an animation of no length is still at 0 at its beginning and
    // at 1 just after. With a beginning at 10 and a duration of 2, the time 10.5 hands 0.25 to the
    // timing curve.
    if (now <= begin_)
        return 0;
    if (duration_ <= 0 || now >= endTime())
        return 1;
    return timing_.evaluate((now - begin_) / duration_);
}

void CATimedAnimation::didAdd(const CALayer&, double now)
{
    // A begin time of 0 or less counts as not set; one set beforehand is kept.
    if (begin_ <= 0)
        begin_ = now;
}

void CATimedAnimation::didStop(bool finished)
{
    if (stopped_)
        return;
    // Set before the completion runs, so a completion that leads back here does not run twice.
    stopped_ = true;
    if (auto completion = std::move(completion_))
        completion(finished);
}

Ref<CABasicAnimation> CABasicAnimation::animationWithKeyPath(std::string_view keyPath)
{
    // An unknown key path gives null, which callers must check for.
    const auto property = propertyForKeyPath(keyPath);
    return property ? fd::make<CABasicAnimation>(*property) : nullptr;
}

void CABasicAnimation::didAdd(const CALayer& layer, double now)
{
    CATimedAnimation::didAdd(layer, now);
    // Fixes the start at the model's value at the time of adding, so later changes of the model do
    // not move it.
    if (!from_)
        from_ = valueOf(layer.model(), property_);
}

void CABasicAnimation::apply(LayerValues& values, double now) const
{
    const CAValue from = from_ ? *from_ : valueOf(values, property_);
    // Without an end value the animation heads for what the values hold before it writes to them,
    // read afresh on each call.
    const CAValue to = to_ ? *to_ : valueOf(values, property_);
    setValue(values, property_, interpolate(from, to, progressAt(now)));
}

void CAPageCurlAnimation::apply(LayerValues& values, double now) const
{
    values.pageCurl = progressAt(now);
    values.pageCurlEdge = edge_;
}

void CAAnimationGroup::didAdd(const CALayer& layer, double now)
{
    CATimedAnimation::didAdd(layer, now);
    for (const Ref<CABasicAnimation>& a : animations_) {
        // Children's begin times count from the group's beginning.
        a->setBeginTime(beginTime() + a->beginTime());
        a->didAdd(layer, now);
    }
}

void CAAnimationGroup::apply(LayerValues& values, double now) const
{
    // Time stops at the group's end, so a longer child is held where it stands then. Where two
    // children change the same property, the later one wins.
    const double t = std::min(now, endTime());
    for (const Ref<CABasicAnimation>& a : animations_)
        a->apply(values, t);
}

// ---- removing finished animations on time ------------------------------------------------------

namespace detail {

namespace {

// One timer serves all watched layers, set for the earliest finish; armedAt is kAnimationNever
// while none is set.
struct FinishClock {
    std::vector<Weak<CALayer>> layers;
    Ref<dispatch::Timer> timer;
    double armedAt = kAnimationNever;
};

FinishClock& finishClock()
{
    // Lives for the process, like the display.
    static FinishClock* clock = new FinishClock;
    return *clock;
}

void arm(double at);

void fire()
{
    FinishClock& c = finishClock();
    // Reset before any other work, since arm ignores times that are not earlier than armedAt and
    // would otherwise set no new timer.
    c.timer.reset();
    c.armedAt = kAnimationNever;
    const double now = dispatch::Clock::now();
    // Strong references in a list of their own keep the layers alive and the loop valid, even if
    // removing an animation leads to watchAnimation, which appends to c.layers.
    std::vector<Ref<CALayer>> alive;
    for (const Weak<CALayer>& w : c.layers) {
        if (auto layer = w.lock())
            alive.push_back(layer);
    }
    c.layers.clear();
    for (const Ref<CALayer>& layer : alive)
        layer->removeFinishedAnimations(now);
    double next = kAnimationNever;
    for (const Ref<CALayer>& layer : alive) {
        const double t = layer->nextFinishTime();
        // A layer with no finish ahead is not put back, which ends its watching.
        if (t == kAnimationNever)
            continue;
        next = std::min(next, t);
        // The layer may be listed again already, if an animation was added to it during the
        // removal.
        if (std::find_if(c.layers.begin(), c.layers.end(), [&](const Weak<CALayer>& w) { return w.lock() == layer; }) ==
            c.layers.end())
            c.layers.push_back(layer);
    }
    arm(next);
}

void arm(double at)
{
    FinishClock& c = finishClock();
    // An earlier timer is enough, as fire sets the next one itself. Armed for 5, a request for 8
    // is ignored, while one for 3 replaces the timer.
    if (at == kAnimationNever || at >= c.armedAt)
        return;
    if (c.timer)
        c.timer->invalidate();
    c.armedAt = at;
    // A time already past gives a delay of 0 and not a negative one.
    c.timer = dispatch::RunLoop::main()->performAfter(std::max(0.0, at - dispatch::Clock::now()), [] { fire(); },
                                                     {std::string(dispatch::kCommonModes)});
}

} // namespace

void watchAnimation(CALayer& layer, const CAAnimation& animation)
{
    const double at = animation.finishTime();
    if (at == kAnimationNever)
        return;
    // Locking weak_from_this gives null for a layer that no shared reference owns, or that is
    // being destroyed; such a layer is not watched.
    Weak<CALayer> weak = std::static_pointer_cast<CALayer>(layer.weak_from_this().lock());
    if (weak.expired())
        return;
    FinishClock& c = finishClock();
    if (std::find_if(c.layers.begin(), c.layers.end(), [&](const Weak<CALayer>& w) { return w.lock().get() == &layer; }) ==
        c.layers.end())
        c.layers.push_back(weak);
    arm(at);
}

bool animationsPending()
{
    const double now = dispatch::Clock::now();
    for (const Weak<CALayer>& w : finishClock().layers) {
        // Overdue animations do not count, nor do those that never finish, so waiting for this to
        // turn false cannot hang on an endless one.
        if (auto layer = w.lock(); layer && layer->hasAnimations() && layer->nextFinishTime() > now - 1e-9 &&
                                   layer->nextFinishTime() != kAnimationNever)
            return true;
    }
    return false;
}

namespace {

// A count and not a flag, so that overlapping motions end only with the last of them.
int motions = 0;

} // namespace

void beginMotion()
{
    ++motions;
}

void endMotion()
{
    // A surplus end is ignored; a negative count would swallow the next beginMotion.
    if (motions > 0)
        --motions;
}

bool isMoving()
{
    return motions > 0 || animationsPending();
}

} // namespace detail

} // namespace tov::ui
