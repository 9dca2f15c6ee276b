// Long presses: the fingers stay down, moving no more than the allowable
// movement, for the minimum duration; then the gesture begins and follows
// the fingers until they lift.
#pragma once

#include "uikit/UIGestureRecognizer.h"

namespace tov::ui {

class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    std::string className() const override { return "UILongPressGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UILongPressGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double seconds) { duration_ = std::max(0.0, seconds); }
    double allowableMovement() const { return movement_; }
    void setAllowableMovement(double points) { movement_ = points; }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int fingers) { fingers_ = std::max(1, fingers); }

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void reset() override;

protected:
    void timerFired() override;

private:
    double duration_ = 0.5;
    double movement_ = 10;
    int fingers_ = 1;
    std::vector<std::pair<const UITouch*, Point>> starts_;
};

} // namespace tov::ui
