// Pinches: two fingers; the scale is their distance over the distance when
// the gesture began, the velocity its change per second. It begins once the
// distance changed by 5 points and ends when a finger lifts.
#pragma once

#include "uikit/UIGestureRecognizer.h"

namespace tov::ui {

class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    std::string className() const override { return "UIPinchGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UIPinchGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    double scale() const { return scale_; }
    // The scale goes on from this value.
    void setScale(double scale);
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void reset() override;

private:
    double spread() const;

    double initial_ = 0;
    double base_ = 1;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

} // namespace tov::ui
