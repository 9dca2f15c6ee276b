// Overlay presets through the installed HUD presenter.
#include "core/hud/DialogUtil.h"

#include "dispatch/Main.h"
#include "dispatch/Once.h"

namespace tov {

fd::Ref<DialogUtil> DialogUtil::sharedInstance()
{
    static dispatch::OnceFlag once;
    static fd::Ref<DialogUtil> shared;
    dispatch::once(once, [] { shared = fd::make<DialogUtil>(); });
    return shared;
}

void DialogUtil::showDlgTextOnly(const fd::Ref<fd::Object>& view, std::string_view text)
{
    TOV_ASSERT_MAIN();
    fd::Ref<HUDOverlay> overlay = HUDPresenter::current()->makeOverlay(view);
    if (!overlay)
        return;
    overlay->setMode(HUDMode::Text);
    overlay->setLabelText(std::string(text));
    overlay->show(Animated::Yes);
    overlay->hide(Animated::Yes, kToastSeconds);
}

void DialogUtil::showDlgAlert(std::string_view message)
{
    TOV_ASSERT_MAIN();
    HUDPresenter::current()->showAlert("alert", std::string(message), "sure");
}

fd::Ref<HUDOverlay> DialogUtil::spinner(const fd::Ref<fd::Object>& view, std::string_view label)
{
    TOV_ASSERT_MAIN();
    fd::Ref<HUDOverlay> overlay = HUDPresenter::current()->makeOverlay(view);
    if (!overlay)
        return nullptr;
    overlay->setMode(HUDMode::Indeterminate);
    if (!label.empty())
        overlay->setLabelText(std::string(label));
    overlay->show(Animated::Yes);
    // The task only waits; the overlay goes when it would have finished.
    overlay->hide(Animated::Yes, kTaskSeconds);
    return overlay;
}

void DialogUtil::showDlgCommon(const fd::Ref<fd::Object>& view)
{
    spinner(view, {});
}

void DialogUtil::showDlgWithLabel(const fd::Ref<fd::Object>& view, std::string_view label)
{
    spinner(view, label);
}

void DialogUtil::showDlgOnWindow(const fd::Ref<fd::Object>&, std::string_view label)
{
    spinner(nullptr, label);
}

void DialogUtil::showDlgUsingBlocks(const fd::Ref<fd::Object>& view, std::string_view label)
{
    spinner(view, label);
}

} // namespace tov
