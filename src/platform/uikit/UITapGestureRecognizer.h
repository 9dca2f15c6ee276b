// Taps: the number of taps in a row and of fingers per tap. A tap fails
// when a finger moves more than 10 points, when more fingers come down than
// it needs, or when the next tap of a series does not follow within 0.35 s
// (until then it keeps its touches' ends from the views).
#pragma once

#include "uikit/UIGestureRecognizer.h"

namespace tov::ui {

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    std::string className() const override { return "UITapGestureRecognizer"; }
    bool isKindOfClass(std::string_view name) const override
    {
        return name == "UITapGestureRecognizer" || UIGestureRecognizer::isKindOfClass(name);
    }

    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int taps) { taps_ = std::max(1, taps); }
    int numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(int fingers) { fingers_ = std::max(1, fingers); }

    void touchesBegan(const TouchSet& touches, const UIEvent& event) override;
    void touchesMoved(const TouchSet& touches, const UIEvent& event) override;
    void touchesEnded(const TouchSet& touches, const UIEvent& event) override;
    void reset() override;

protected:
    void timerFired() override;

private:
    int taps_ = 1;
    int fingers_ = 1;
    int tapped_ = 0;     // taps completed in this series
    int down_ = 0;       // fingers down now
    int mostDown_ = 0;   // most fingers down at once in this tap
    std::vector<std::pair<const UITouch*, Point>> starts_;
    Point firstTap_;
};

} // namespace tov::ui
