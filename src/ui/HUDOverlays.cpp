// Adapters from the core's overlay calls to the drawn HUDs.
#include "ui/HUDOverlays.h"

#include "dispatch/Main.h"
#include "ui/ProgressHUD.h"
#include "ui/StatusHUD.h"
#include "uikit/NamedImages.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIApplication.h"
#include "uikit/UIImageView.h"
#include "uikit/UIWindow.h"

#include <algorithm>

namespace tov {

namespace {

// Holds one ProgressHUD and forwards the core's calls to it, turning the Animated enum into the
// bool the HUD takes. The reference is strong, so the HUD outlives its removal from the host for
// as long as the core keeps this overlay.
class ProgressHUDOverlay : public HUDOverlay {
public:
    explicit ProgressHUDOverlay(fd::Ref<ProgressHUD> hud) : hud_(std::move(hud)) {}

    void setMode(HUDMode mode) override { hud_->setMode(mode); }
    void setLabelText(std::string text) override { hud_->setLabelText(std::move(text)); }
    void show(Animated animated) override { hud_->show(animated == Animated::Yes); }
    void hide(Animated animated) override { hud_->hide(animated == Animated::Yes); }
    void hide(Animated animated, double delay) override { hud_->hide(animated == Animated::Yes, delay); }
    void setDetailsLabelText(std::string text) override { hud_->setDetailsLabelText(std::move(text)); }
    void setSquare(bool square) override { hud_->setSquare(square); }
    void setProgress(float progress) override { hud_->setProgress(progress); }
    void setCustomImage(std::string name) override
    {
        // The name is looked up at the time of the call, and each call wraps the picture in a new
        // image view.
        hud_->setCustomView(fd::make<ui::UIImageView>(ui::NamedImages::named(name)));
    }
    void setDimBackground(bool dim) override { hud_->setDimBackground(dim); }
    void setColor(const gfx::Color& colour) override { hud_->setColor(colour); }
    void setMinSize(double width, double height) override { hud_->setMinSize({width, height}); }

private:
    fd::Ref<ProgressHUD> hud_;
};

} // namespace

fd::Ref<HUDOverlay> HUDOverlays::makeOverlay(const fd::Ref<fd::Object>& view)
{
    TOV_ASSERT_MAIN();
    // The cast gives null both for a null view and for an object that is not a UIView, so either
    // case falls back to the key window.
    ui::UIView* host = dynamic_cast<ui::UIView*>(view.get());
    if (!host)
        host = ui::UIApplication::sharedApplication().keyWindow();
    if (!host)
        return nullptr;
    fd::Ref<ProgressHUD> hud = ProgressHUD::initWithView(host);
    // A hidden overlay leaves its host rather than staying as a transparent
    // subview: the core makes a new one for every message.
    hud->setRemoveFromSuperViewOnHide(true);
    // The host must get its reference before the next line moves hud into the adapter and leaves
    // it empty.
    host->addSubview(hud);
    return std::make_shared<ProgressHUDOverlay>(std::move(hud));
}

void HUDOverlays::dismissStatusHUD()
{
    // At once on the main thread: a toast shown right after stays.
    if (dispatch::isMainThread())
        StatusHUD::dismiss();
    else
        dispatch::performOnMain([] { StatusHUD::dismiss(); });
}

double HUDOverlays::showStatusSuccess(std::string text, double atLeast)
{
    TOV_ASSERT_MAIN();
    // The text is measured here because the call below moves it away. The longer time wins: with
    // atLeast 2 and a display duration of 1.5 the toast is given 2 seconds, and the same 2 is
    // returned so that the caller can time its next step by it.
    const double seconds = std::max(atLeast, StatusHUD::displayDurationForString(text));
    StatusHUD& hud = StatusHUD::sharedView();
    hud.showImage(hud.hudSuccessImage(), std::move(text), seconds);
    return seconds;
}

void HUDOverlays::showAlert(std::string title, std::string message, std::string button)
{
    TOV_ASSERT_MAIN();
    // The weak delegate is empty and the list of further buttons has no entries, so the alert has
    // its one button and no delegate to tell of the press.
    auto alert = fd::make<ui::UIAlertView>(std::move(title), std::move(message), fd::Weak<ui::UIAlertViewDelegate>(),
                                           std::move(button), std::vector<std::string>{});
    alert->show();
}

void HUDOverlays::install()
{
    HUDPresenter::install(std::make_shared<HUDOverlays>());
}

} // namespace tov
