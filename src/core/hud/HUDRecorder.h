// The HUD presenter that stands in until the UI layer draws overlays: it
// keeps every overlay with its state and counts status-HUD dismissals and
// alerts, so tests can read what the user would have seen.
#pragma once

#include "core/hud/HUDPresenter.h"

#include <mutex>
#include <optional>
#include <vector>

namespace tov {

class HUDRecorder : public HUDPresenter {
public:
    struct Overlay {
        fd::Ref<fd::Object> view; // nullptr: the key window
        HUDMode mode = HUDMode::Indeterminate;
        std::string label;
        bool visible = false;
        // The delay of the last hide-after-delay request, or a negative value.
        double hideDelay = -1;
        std::string details;
        bool square = false;
        float progress = 0;
        std::string customImage;
        bool dimBackground = false;
        std::optional<gfx::Color> color;
        double minWidth = 0;
        double minHeight = 0;
    };
    struct Alert {
        std::string title;
        std::string message;
        std::string button;
    };

    fd::Ref<HUDOverlay> makeOverlay(const fd::Ref<fd::Object>& view) override;
    void dismissStatusHUD() override;
    // Kept as a status toast, shown for `atLeast` seconds.
    double showStatusSuccess(std::string text, double atLeast) override;
    void showAlert(std::string title, std::string message, std::string button) override;

    // Every overlay made so far, oldest first, as they stand now.
    std::vector<Overlay> overlays() const;
    // The overlays visible now.
    std::vector<Overlay> visibleOverlays() const;
    int statusDismissals() const;
    // The status HUD's success toasts, oldest first.
    std::vector<std::string> statusSuccesses() const;
    std::vector<Alert> alerts() const;

private:
    class RecordedOverlay;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordedOverlay>> overlays_;
    int statusDismissals_ = 0;
    std::vector<std::string> statusSuccesses_;
    std::vector<Alert> alerts_;
};

} // namespace tov
