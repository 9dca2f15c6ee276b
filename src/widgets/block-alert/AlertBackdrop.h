// The one dimming window under the block alerts: shown, key and interactive
// while it holds at least one card; only the top card takes touches. It
// draws a vignette when asked, or shows a full-screen picture behind the
// next card.
#pragma once

#include "uikit/UIWindow.h"

namespace tov {

class AlertBackdrop : public ui::UIWindow {
    TOV_UI_CLASS(AlertBackdrop, UIWindow)
    struct Only {};

public:
    // The one instance; there is no other way to make one.
    static const fd::Ref<AlertBackdrop>& sharedInstance();
    explicit AlertBackdrop(Only);

    // Dims the screen if it was not, and puts the card on top.
    void addToMainWindow(const fd::Ref<ui::UIView>& view);
    // Takes the card away; the window goes when the last card has gone.
    void removeView(ui::UIView& view);
    // Fades the dimming out with the last card.
    void reduceAlphaIfEmpty();

    const fd::Ref<gfx::Image>& backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(fd::Ref<gfx::Image> image) { backgroundImage_ = std::move(image); }
    bool vignetteBackground() const { return vignetteBackground_; }
    void setVignetteBackground(bool vignette);

    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    fd::Ref<ui::UIView> previousKeyWindow_;
    fd::Ref<gfx::Image> backgroundImage_;
    bool vignetteBackground_ = false;
};

} // namespace tov
