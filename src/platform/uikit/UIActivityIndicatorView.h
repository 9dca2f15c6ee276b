// The spinning activity indicator: twelve spokes whose brightness turns one
// step every twelfth of a second on the program clock while animating.
// Hidden while stopped unless hidesWhenStopped is off.
#pragma once

#include "uikit/UIView.h"

namespace tov::dispatch {
class Timer;
}

namespace tov::ui {

enum class UIActivityIndicatorViewStyle { WhiteLarge, White, Gray };

class UIActivityIndicatorView : public UIView {
    TOV_UI_CLASS(UIActivityIndicatorView, UIView)
public:
    UIActivityIndicatorView();
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style);
    explicit UIActivityIndicatorView(const Rect& frame);
    ~UIActivityIndicatorView() override;

    UIActivityIndicatorViewStyle style() const { return style_; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style);
    // The spokes' colour (white, or grey for the grey style, when unset).
    Color color() const;
    void setColor(std::optional<Color> color);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // The spoke drawn brightest now.
    int currentStep() const;

    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect, gfx::Context& context) override;
    void didMoveToWindow() override;

private:
    void schedule();
    void stopTimer();

    UIActivityIndicatorViewStyle style_ = UIActivityIndicatorViewStyle::White;
    std::optional<Color> color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
    double start_ = 0;
    Ref<dispatch::Timer> timer_;
};

} // namespace tov::ui
