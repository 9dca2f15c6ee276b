// The drawn overlays behind the application core's HUD calls: its progress
// overlays are ProgressHUDs, its status-HUD dismissals reach the StatusHUD,
// its alerts are UIAlertViews. Install once at start-up, before the core
// shows anything; tests install it in their fixture.
#pragma once

#include "core/hud/HUDPresenter.h"

namespace tov {

class HUDOverlays : public HUDPresenter {
public:
    // A ProgressHUD over the view (a UIView; the key window when null), not yet
    // shown; null when there is neither. Hidden, it leaves its host.
    fd::Ref<HUDOverlay> makeOverlay(const fd::Ref<fd::Object>& view) override;
    // At once on the main thread, else posted there.
    void dismissStatusHUD() override;
    double showStatusSuccess(std::string text, double atLeast) override;
    void showAlert(std::string title, std::string message, std::string button) override;

    // Makes these the installed presenter.
    static void install();
};

} // namespace tov
