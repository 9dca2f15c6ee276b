// The dimming window of the block alerts.
#include "widgets/block-alert/AlertBackdrop.h"

#include "graphics/Context.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImageView.h"
#include "uikit/UIScreen.h"

#include <algorithm>
#include <array>

namespace tov {

const fd::Ref<AlertBackdrop>& AlertBackdrop::sharedInstance()
{
    TOV_ASSERT_MAIN();
    // Made on first use and kept for the life of the program. Only is private to the class, so no
    // other code can name the constructor's argument.
    static const fd::Ref<AlertBackdrop> shared = fd::make<AlertBackdrop>(Only{});
    return shared;
}

AlertBackdrop::AlertBackdrop(Only) : UIWindow(ui::UIScreen::mainScreen().bounds())
{
    setWindowLevel(ui::kUIWindowLevelStatusBar);
    setHidden(true);
    setUserInteractionEnabled(false);
    setBackgroundColor(ui::Color::grey(0.4, 0.5));
    setOpaque(false);
}

void AlertBackdrop::setVignetteBackground(bool vignette)
{
    vignetteBackground_ = vignette;
    setNeedsDisplay();
}

void AlertBackdrop::addToMainWindow(const fd::Ref<ui::UIView>& view)
{
    TOV_ASSERT_MAIN();
    // Hidden means that no card is up. The key window is noted before this one takes its place, so
    // removeView() can give it back.
    if (isHidden()) {
        if (ui::UIWindow* key = ui::UIApplication::sharedApplication().keyWindow(); key && key != this)
            previousKeyWindow_ = key->ref();
        // Starts transparent; the caller fades it in, as CallbackAlertView::show() does.
        setAlpha(0);
        setHidden(false);
        setUserInteractionEnabled(true);
        makeKeyWindow();
    }
    if (!subviews().empty())
        subviews().back()->setUserInteractionEnabled(false);
    // Moving the picture out uses it up: it lies directly under this card, and the next card gets
    // none unless one is set again.
    if (backgroundImage_) {
        auto picture = fd::make<ui::UIImageView>(bounds());
        picture->setImage(std::move(backgroundImage_));
        picture->setContentMode(ui::UIViewContentMode::ScaleToFill);
        addSubview(picture);
    }
    addSubview(view);
}

void AlertBackdrop::removeView(ui::UIView& view)
{
    TOV_ASSERT_MAIN();
    view.removeFromSuperview();
    // With the card gone, a picture now on top was the one added with it and has to go before the
    // card below is woken.
    if (!subviews().empty() && subviews().back()->isKindOfClass("UIImageView"))
        subviews().back()->removeFromSuperview();
    if (!subviews().empty()) {
        subviews().back()->setUserInteractionEnabled(true);
        return;
    }
    setHidden(true);
    setUserInteractionEnabled(false);
    if (previousKeyWindow_)
        static_cast<ui::UIWindow&>(*previousKeyWindow_).makeKeyWindow();
    previousKeyWindow_.reset();
}

void AlertBackdrop::reduceAlphaIfEmpty()
{
    const auto& views = subviews();
    // Called while the last card is still a subview, so one view, or a picture and a card, counts
    // as empty.
    if (views.size() == 1 || (views.size() == 2 && views[0]->isKindOfClass("UIImageView"))) {
        setAlpha(0);
        setUserInteractionEnabled(false);
    }
}

void AlertBackdrop::drawRect(const ui::Rect&, gfx::Context& context)
{
    if (backgroundImage_ || !vignetteBackground_)
        return;
    const ui::Rect b = bounds();
    const ui::Point middle = b.center();
    const std::array<gfx::GradientStop, 2> stops{{{0, ui::Color::grey(0, 0)}, {1, ui::Color::grey(0, 0.75)}}};
    // The radius is the shorter side: on a 320 x 480 window the middle of a long edge is 160 out,
    // half way, and gets half of 0.75.
    context.drawRadialGradient(stops, middle, 0, middle, std::min(b.width(), b.height()), gfx::GradientExtend::AfterEnd);
}

} // namespace tov
