// Swipes: a quick stroke of at least 30 points in one of the allowed
// directions, within half a second, straying from its axis by no more than
// half its length. Recognised while the fingers still move.
#pragma once

#include "uikit/UIGestureRecognizer.h"

namespace tov::ui {

enum class UISwipeGestureRecognizerDirection : std::uint32_t { Right = 1, Left = 2, Up = 4, Down = 8 };
TOV_UI_FLAGS(UISwipeGestureRecognizerDirection)

class UISwipeGestureRecognizer : public UIGestureRecognizer {
public:
    std::string className() const override { return "UISwipeGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UISwipeGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    UISwipeGestureRecognizerDirection direction() const { return direction_; }
    void setDirection(UISwipeGestureRecognizerDirection direction) { direction_ = direction; }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int fingers) { fingers_ = std::max(1, fingers); }

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

private:
    UISwipeGestureRecognizerDirection direction_ = UISwipeGestureRecognizerDirection::Right;
    int fingers_ = 1;
    Point start_;
    double startTime_ = 0;
};

} // namespace tov::ui
