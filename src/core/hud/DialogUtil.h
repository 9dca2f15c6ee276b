// Ready-made overlay presets over a view: the text toast the screens use, a
// one-button alert, and spinners shown while a short task runs.
//
// Not here: the presets with progress bars, detail labels, custom images,
// dimmed or coloured backgrounds, which need overlay features the UI layer
// has not given yet.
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

private:
    fd::Ref<HUDOverlay> spinner(const fd::Ref<fd::Object>& view, std::string_view label);
};

} // namespace tov
