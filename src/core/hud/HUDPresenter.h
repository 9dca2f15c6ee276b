// Where the program's transient overlays appear: the progress overlay that
// QandeliOSUtil shares, the status HUD and one-button alerts. The UI layer
// installs the real overlays; until then, and in tests, a HUDRecorder keeps
// what was shown.
#pragma once

#include "foundation/Object.h"
#include "graphics/Color.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tov {

// Kinds of overlay: a spinner above the label, progress in three forms, a
// custom view, or the label alone.
enum class HUDMode : std::uint8_t {
    Indeterminate = 0,
    Determinate = 1,
    DeterminateHorizontalBar = 2,
    AnnularDeterminate = 3,
    CustomView = 4,
    Text = 5,
};

enum class Animated { No, Yes };

// One overlay over a view or the key window. Main thread only.
class HUDOverlay : public fd::Object {
public:
    virtual void setMode(HUDMode mode) = 0;
    virtual void setLabelText(std::string text) = 0;
    // Visible at once.
    virtual void show(Animated animated) = 0;
    // Hidden at once; a hidden overlay leaves its view (it is not reused).
    virtual void hide(Animated animated) = 0;
    // hide() on the current run loop after `delay` seconds.
    virtual void hide(Animated animated, double delay) = 0;

    // Looks of the fuller presets; an overlay that cannot show one ignores it.
    virtual void setDetailsLabelText(std::string text) { (void)text; }
    virtual void setSquare(bool square) { (void)square; }
    // 0 to 1, for the determinate modes.
    virtual void setProgress(float progress) { (void)progress; }
    // The picture of that name as the custom view.
    virtual void setCustomImage(std::string name) { (void)name; }
    // Dims what lies behind the box with a gradient.
    virtual void setDimBackground(bool dim) { (void)dim; }
    virtual void setColor(const gfx::Color& colour) { (void)colour; }
    virtual void setMinSize(double width, double height) { (void)width, (void)height; }
};

class HUDPresenter {
public:
    virtual ~HUDPresenter() = default;

    // A new overlay sized to the view and added to it (no view: the key
    // window), not yet visible; null when there is no host. Main thread.
    virtual fd::Ref<HUDOverlay> makeOverlay(const fd::Ref<fd::Object>& view) = 0;
    // Dismisses the shared status HUD; harmless when none shows. Any thread.
    virtual void dismissStatusHUD() = 0;
    // The status HUD's success toast for `atLeast` seconds, or longer when
    // its text needs it; answers how long it shows. Main thread.
    virtual double showStatusSuccess(std::string text, double atLeast) = 0;
    // A modal alert with one button and no delegate. Main thread.
    virtual void showAlert(std::string title, std::string message, std::string button) = 0;

    // The installed presenter; a HUDRecorder until something else is installed.
    static std::shared_ptr<HUDPresenter> current();
    static void install(std::shared_ptr<HUDPresenter> presenter);
};

} // namespace tov
