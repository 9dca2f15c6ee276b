// Two-finger turns: the rotation is the angle the line between the fingers
// has turned since the gesture began (radians, clockwise on screen). It
// begins once the line turned by more than a small angle and ends when a
// finger lifts. Only the crop editor turns things, so it lives here.
#pragma once

#include "uikit/UIGestureRecognizer.h"

namespace tov {

class RotationGestureRecognizer : public ui::UIGestureRecognizer {
public:
    static constexpr double kHysteresis = 0.05;

    std::string className() const override { return "RotationGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "RotationGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    double rotation() const { return rotation_; }
    // The rotation goes on from this value (0 makes each report an increment).
    void setRotation(double rotation);

    void touchesBegan(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::UIEvent& event) override;
    void reset() override;

private:
    // The angle of the line from the first finger to the second; none without two.
    bool angle(double& out) const;

    double initial_ = 0;
    double base_ = 0;
    double rotation_ = 0;
    bool tracking_ = false;
};

} // namespace tov
