// Recorded overlays; delayed hides run on the run loop like real ones.
#include "core/hud/HUDRecorder.h"

#include "dispatch/RunLoop.h"

namespace tov {

// Records overlays as data and draws nothing. An overlay's setters, show() and hide() change one
// Overlay struct through update(), under that overlay's own mutex, and state() copies it out under
// the same mutex. The recorder has a second mutex for its lists and its counter. Its readers
// return copies, so a caller can keep a result while recording goes on.
class HUDRecorder::RecordedOverlay : public HUDOverlay {
public:
    explicit RecordedOverlay(fd::Ref<fd::Object> view) { state_.view = std::move(view); }

    void setMode(HUDMode mode) override
    {
        update([mode](Overlay& o) { o.mode = mode; });
    }
    void setLabelText(std::string text) override
    {
        update([&text](Overlay& o) { o.label = std::move(text); });
    }
    void setDetailsLabelText(std::string text) override
    {
        update([&text](Overlay& o) { o.details = std::move(text); });
    }
    void setSquare(bool square) override
    {
        update([square](Overlay& o) { o.square = square; });
    }
    void setProgress(float progress) override
    {
        update([progress](Overlay& o) { o.progress = progress; });
    }
    void setCustomImage(std::string name) override
    {
        update([&name](Overlay& o) { o.customImage = std::move(name); });
    }
    void setDimBackground(bool dim) override
    {
        update([dim](Overlay& o) { o.dimBackground = dim; });
    }
    void setColor(const gfx::Color& colour) override
    {
        update([&colour](Overlay& o) { o.color = colour; });
    }
    void setMinSize(double width, double height) override
    {
        update([width, height](Overlay& o) {
            o.minWidth = width;
            o.minHeight = height;
        });
    }
    void show(Animated) override
    {
        update([](Overlay& o) { o.visible = true; });
    }
    void hide(Animated) override
    {
        update([](Overlay& o) { o.visible = false; });
    }
    void hide(Animated animated, double delay) override
    {
        // Only the request is noted here: after a hide with delay 2, hideDelay reads 2 at once
        // while visible stays as it was until the timer calls the other hide().
        update([delay](Overlay& o) { o.hideDelay = delay; });
        // The timer holds a weak reference, so a pending hide does not keep the overlay alive.
        // shared_from_this() needs an overlay owned by a shared pointer, as makeOverlay() creates
        // it.
        fd::Weak<HUDOverlay> weak = std::static_pointer_cast<HUDOverlay>(shared_from_this());
        dispatch::RunLoop::current()->performAfter(delay, [weak, animated] {
            if (auto overlay = weak.lock())
                overlay->hide(animated);
        });
    }

    Overlay state() const
    {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    // Runs f with the mutex held; std::mutex is not recursive, so f must not call back into this
    // overlay.
    template <class F> void update(F f)
    {
        std::lock_guard lock(mutex_);
        f(state_);
    }

    mutable std::mutex mutex_;
    Overlay state_;
};

fd::Ref<HUDOverlay> HUDRecorder::makeOverlay(const fd::Ref<fd::Object>& view)
{
    auto overlay = std::make_shared<RecordedOverlay>(view);
    std::lock_guard lock(mutex_);
    // Hiding does not remove the entry, so the list keeps the order of creation and the recorder
    // shares ownership of the overlays.
    overlays_.push_back(overlay);
    return overlay;
}

void HUDRecorder::dismissStatusHUD()
{
    std::lock_guard lock(mutex_);
    ++statusDismissals_;
}

double HUDRecorder::showStatusSuccess(std::string text, double atLeast)
{
    std::lock_guard lock(mutex_);
    statusSuccesses_.push_back(std::move(text));
    return atLeast;
}

void HUDRecorder::showAlert(std::string title, std::string message, std::string button)
{
    std::lock_guard lock(mutex_);
    alerts_.push_back({std::move(title), std::move(message), std::move(button)});
}

std::vector<HUDRecorder::Overlay> HUDRecorder::overlays() const
{
    // The pointers are copied under the recorder's lock and the states read after its release, so
    // the two kinds of mutex are not nested. Each state is consistent in itself, but the list is
    // not one instant's snapshot.
    std::vector<std::shared_ptr<RecordedOverlay>> made;
    {
        std::lock_guard lock(mutex_);
        made = overlays_;
    }
    std::vector<Overlay> out;
    out.reserve(made.size());
    for (const auto& overlay : made)
        out.push_back(overlay->state());
    return out;
}

std::vector<HUDRecorder::Overlay> HUDRecorder::visibleOverlays() const
{
    std::vector<Overlay> out;
    // overlays() returns copies, so moving from them leaves the recorded states intact.
    for (Overlay& overlay : overlays())
        if (overlay.visible)
            out.push_back(std::move(overlay));
    return out;
}

int HUDRecorder::statusDismissals() const
{
    std::lock_guard lock(mutex_);
    return statusDismissals_;
}

std::vector<std::string> HUDRecorder::statusSuccesses() const
{
    std::lock_guard lock(mutex_);
    return statusSuccesses_;
}

std::vector<HUDRecorder::Alert> HUDRecorder::alerts() const
{
    std::lock_guard lock(mutex_);
    return alerts_;
}

} // namespace tov
