// Pans: the gesture begins once the fingers have moved 10 points and
// follows them; the translation counts from where they went down and the
// velocity (points per second) from their last tenth of a second.
#pragma once

#include "uikit/UIGestureRecognizer.h"

#include <deque>

namespace tov::ui {

class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    std::string className() const override { return "UIPanGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UIPanGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    std::size_t minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(std::size_t n) { minTouches_ = std::max<std::size_t>(1, n); }
    std::size_t maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(std::size_t n) { maxTouches_ = n; }

    // In the coordinates of `view` (the window's when null).
    Point translationInView(const UIView* view) const;
    void setTranslation(Point translation, const UIView* view);
    Point velocityInView(const UIView* view) const;

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void reset() override;

private:
    // The centroid of the fingers still down (window points).
    Point centroid(const TouchSet& leaving = {}) const;
    void sample(double time);
    void moveStartTo(Point before, Point after);

    std::size_t minTouches_ = 1;
    std::size_t maxTouches_ = static_cast<std::size_t>(-1);
    Point start_;
    Point last_;
    std::deque<std::pair<double, Point>> samples_;
};

} // namespace tov::ui
