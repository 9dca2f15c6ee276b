// Ready-made overlay presets over a view: the text toast the screens use, a
// one-button alert, spinners shown while a short task runs, progress in a
// pie, a ring or a bar, a picture with a label, a mixed sequence, and dimmed
// or coloured spinners. The demonstration tasks behind them only take time:
// they run as timers on the main loop, not as sleeping threads.
#pragma once

#include "core/hud/HUDPresenter.h"
#include "foundation/Object.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tov {

class DialogUtil : public fd::Object {
public:
    // How long the demonstration task behind the spinner presets takes.
    static constexpr double kTaskSeconds = 1.0;
    // How long a toast stays.
    static constexpr double kToastSeconds = 1.0;
    // The progress presets go from 0 to 1 by this step, one step a tick.
    static constexpr int kProgressSteps = 100;
    static constexpr double kProgressTickSeconds = 0.05;
    // How long the picture preset and each timed phase of the mixed one stay.
    static constexpr double kPhaseSeconds = 2.0;

    static fd::Ref<DialogUtil> sharedInstance();

    // A text-only overlay on the view, hidden after a second. Main thread.
    void showDlgTextOnly(const fd::Ref<fd::Object>& view, std::string_view text);
    // An alert titled "alert" with the button "sure".
    static void showDlgAlert(std::string_view message);
    // A spinner on the view while the task runs.
    void showDlgCommon(const fd::Ref<fd::Object>& view);
    // The same with a label.
    void showDlgWithLabel(const fd::Ref<fd::Object>& view, std::string_view label);
    // The same on the view's window (here: the key window).
    void showDlgOnWindow(const fd::Ref<fd::Object>& view, std::string_view label);
    // A labelled spinner that runs the task as a block and goes when it is done.
    void showDlgUsingBlocks(const fd::Ref<fd::Object>& view, std::string_view label);
    // A spinner with a label and a detail text in a square box.
    void showDlgWithLabelWithDetail(const fd::Ref<fd::Object>& view, std::string_view label, std::string_view detail);
    // Progress in a pie (a ring, a bar) rising to 1; hidden when full.
    void showDlgWithLabelDeterminate(const fd::Ref<fd::Object>& view, std::string_view label);
    void showDlgWithLabelAnnularDeterminate(const fd::Ref<fd::Object>& view, std::string_view label);
    void showDlgWithLabelDeterminateHorizontalBar(const fd::Ref<fd::Object>& view);
    // The named picture with the label, hidden after two seconds.
    void showDlgWithImage(const fd::Ref<fd::Object>& view, std::string_view imageName, std::string_view label);
    // At least 135 x 135: "Connecting" (a spinner, 2 s), "Progress" (rising
    // to 1), "Cleaning up" (a spinner, 2 s), then "Completed" with a tick
    // for 2 s.
    void showDldLabelMixed(const fd::Ref<fd::Object>& view);
    // A spinner on the view while a load of the address runs; what arrives
    // is dropped, and the spinner goes when the load ends.
    void showDlgWitgURL(const fd::Ref<fd::Object>& view, std::string_view url);
    // A spinner over a dimmed background while the task runs.
    void showDlgWithGradient(const fd::Ref<fd::Object>& view);
    // A spinner in a box of the colour while the task runs.
    void showDlgWithColor(const fd::Ref<fd::Object>& view, const gfx::Color& colour);

private:
    fd::Ref<HUDOverlay> spinner(const fd::Ref<fd::Object>& view, std::string_view label);
    fd::Ref<HUDOverlay> shown(const fd::Ref<fd::Object>& view, HUDMode mode, std::string_view label);
    void progress(const fd::Ref<fd::Object>& view, HUDMode mode, std::string_view label);
    // Raises the overlay's progress to 1 step by step, then runs `done`.
    static void raiseProgress(const fd::Ref<HUDOverlay>& overlay, int step, std::function<void()> done);
};

} // namespace tov
