// Layer animations: a property of a layer interpolated from one value to
// another over a duration on the program clock, through a timing curve.
// The model value is left alone; the compositor shows the presented value.
// Groups run several property animations on one timeline.
//
// The animatable properties are position, bounds, transform, opacity,
// background colour and a shape layer's stroke start and end; a page curl
// rolls a layer's whole content away. Transforms
// interpolate by their translation, scale and rotation. Not here: key-frame
// animations, repeating and reversing animations, animations of sublayer
// properties by key path ("transform.scale").
#pragma once

#include "uikit/CALayer.h"

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tov::ui {

// A cubic Bezier curve from (0, 0) to (1, 1) through two control points:
// the share of the change made at a share of the time.
class CAMediaTimingFunction {
public:
    static CAMediaTimingFunction linear() { return {0, 0, 1, 1}; }
    static CAMediaTimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static CAMediaTimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static CAMediaTimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // The curve of layer animations made without one.
    static CAMediaTimingFunction defaultCurve() { return {0.25, 0.1, 0.25, 1}; }

    CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y) : c1x_(c1x), c1y_(c1y), c2x_(c2x), c2y_(c2y) {}
    // The progress (0 to 1) at the share of time t (0 to 1).
    double evaluate(double t) const;
    bool operator==(const CAMediaTimingFunction&) const = default;

private:
    double c1x_, c1y_, c2x_, c2y_;
};

enum class CALayerProperty : std::uint8_t { Position, Bounds, Transform, Opacity, BackgroundColor, StrokeStart, StrokeEnd };
// The key path of a property ("position", "bounds", "transform", "opacity",
// "backgroundColor", "strokeStart", "strokeEnd").
std::string_view keyPathOf(CALayerProperty property);
std::optional<CALayerProperty> propertyForKeyPath(std::string_view keyPath);

// A value of one of those properties (a colour may be absent: no background).
using CAValue = std::variant<double, Point, Rect, AffineTransform, std::optional<Color>>;
CAValue valueOf(const LayerValues& values, CALayerProperty property);
void setValue(LayerValues& values, CALayerProperty property, const CAValue& value);
// From `from` (t = 0) to `to` (t = 1); values of different kinds give `to`.
CAValue interpolate(const CAValue& from, const CAValue& to, double t);

// A timeline: when it begins (program clock), how long it lasts, its curve,
// and whether its last value stays after the end (then it is never removed
// by itself).
class CATimedAnimation : public CAAnimation {
public:
    using Completion = std::function<void(bool finished)>;

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    // 0: the time the animation is added to a layer.
    double beginTime() const { return begin_; }
    void setBeginTime(double time) { begin_ = time; }
    const CAMediaTimingFunction& timingFunction() const { return timing_; }
    void setTimingFunction(const CAMediaTimingFunction& f) { timing_ = f; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool removed) { removedOnCompletion_ = removed; }
    // Runs once, when the animation is removed: finished, or taken off early (false).
    void setCompletion(Completion completion) { completion_ = std::move(completion); }

    // The progress (after the curve) at `now`: 0 before the beginning, 1 after the end.
    double progressAt(double now) const;
    double endTime() const { return begin_ + duration_; }

    void didAdd(const CALayer& layer, double now) override;
    bool isFinished(double now) const override { return removedOnCompletion_ && now >= endTime(); }
    bool isRunning(double now) const override { return now < endTime(); }
    double finishTime() const override { return removedOnCompletion_ ? endTime() : kAnimationNever; }
    void didStop(bool finished) override;

private:
    double duration_ = 0.25;
    double begin_ = 0;
    CAMediaTimingFunction timing_ = CAMediaTimingFunction::defaultCurve();
    bool removedOnCompletion_ = true;
    bool stopped_ = false;
    Completion completion_;
};

// One property from a value to a value. A missing from-value is the
// layer's model value when the animation is added; a missing to-value is
// the model value at each moment.
class CABasicAnimation : public CATimedAnimation {
public:
    explicit CABasicAnimation(CALayerProperty property) : property_(property) {}
    // Null for a key path that names no animatable property.
    static Ref<CABasicAnimation> animationWithKeyPath(std::string_view keyPath);
    std::string className() const override { return "CABasicAnimation"; }

    CALayerProperty property() const { return property_; }
    const std::optional<CAValue>& fromValue() const { return from_; }
    void setFromValue(std::optional<CAValue> value) { from_ = std::move(value); }
    const std::optional<CAValue>& toValue() const { return to_; }
    void setToValue(std::optional<CAValue> value) { to_ = std::move(value); }

    void didAdd(const CALayer& layer, double now) override;
    void apply(LayerValues& values, double now) const override;
    // Whether touches reach the layer's view while it runs (view animations
    // without the allow-interaction option say no).
    bool allowsInteraction() const override { return allowsInteraction_; }
    void setAllowsInteraction(bool allows) { allowsInteraction_ = allows; }

private:
    CALayerProperty property_;
    std::optional<CAValue> from_;
    std::optional<CAValue> to_;
    bool allowsInteraction_ = true;
};

// A page curl: the layer's content, lifted at one edge, rolls away over
// what lies beneath it on a cylinder, its back side showing pale, until it
// is gone at the end (then the layer shows as its model values say: it is
// for a layer that leaves when the curl ends).
class CAPageCurlAnimation : public CATimedAnimation {
public:
    explicit CAPageCurlAnimation(PageCurlEdge edge) : edge_(edge) {}
    std::string className() const override { return "CAPageCurlAnimation"; }
    PageCurlEdge edge() const { return edge_; }

    void apply(LayerValues& values, double now) const override;

private:
    PageCurlEdge edge_;
};

// Animations run on the group's timeline: each child's begin time counts
// from the group's beginning and its end is cut at the group's end.
class CAAnimationGroup : public CATimedAnimation {
public:
    std::string className() const override { return "CAAnimationGroup"; }
    const std::vector<Ref<CABasicAnimation>>& animations() const { return animations_; }
    void setAnimations(std::vector<Ref<CABasicAnimation>> animations) { animations_ = std::move(animations); }

    void didAdd(const CALayer& layer, double now) override;
    void apply(LayerValues& values, double now) const override;

private:
    std::vector<Ref<CABasicAnimation>> animations_;
};

} // namespace tov::ui
