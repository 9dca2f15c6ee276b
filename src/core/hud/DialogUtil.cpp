// Overlay presets through the installed HUD presenter.
#include "core/hud/DialogUtil.h"

#include "dispatch/Main.h"
#include "dispatch/OperationQueue.h"
#include "network/URLConnection.h"
#include "dispatch/Once.h"
#include "dispatch/Queue.h"

namespace tov {

// Shows ready-made HUD overlays on a view: toasts, spinners, progress displays, an image and a
// multi-phase sequence. The presets get their overlay from the current presenter, many through
// shown, which sets mode and label before showing it; spinner adds a timed hide and progress
// drives a simulated advance. Later steps run as delayed blocks on the main queue, and these hold
// a reference to the overlay so that it lives until they have run. Calls must come from the main
// thread.
fd::Ref<DialogUtil> DialogUtil::sharedInstance()
{
    static dispatch::OnceFlag once;
    static fd::Ref<DialogUtil> shared;
    // The flag and the reference are function statics, so concurrent first calls still create one
    // instance.
    dispatch::once(once, [] { shared = fd::make<DialogUtil>(); });
    return shared;
}

void DialogUtil::showDlgTextOnly(const fd::Ref<fd::Object>& view, std::string_view text)
{
    TOV_ASSERT_MAIN();
    fd::Ref<HUDOverlay> overlay = HUDPresenter::current()->makeOverlay(view);
    if (!overlay)
        return;
    // Mode and text are set before show, so the overlay appears with its final content.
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

// Returns the overlay with its hide already scheduled, so callers may adjust it further or drop
// the result. It is null when the presenter made none.
fd::Ref<HUDOverlay> DialogUtil::spinner(const fd::Ref<fd::Object>& view, std::string_view label)
{
    fd::Ref<HUDOverlay> overlay = shown(view, HUDMode::Indeterminate, label);
    // The task only waits; the overlay goes when it would have finished.
    if (overlay)
        overlay->hide(Animated::Yes, kTaskSeconds);
    return overlay;
}

// Shows an overlay without scheduling a hide: whoever calls this must arrange one, or it stays up.
fd::Ref<HUDOverlay> DialogUtil::shown(const fd::Ref<fd::Object>& view, HUDMode mode, std::string_view label)
{
    TOV_ASSERT_MAIN();
    fd::Ref<HUDOverlay> overlay = HUDPresenter::current()->makeOverlay(view);
    if (!overlay)
        return nullptr;
    overlay->setMode(mode);
    if (!label.empty())
        overlay->setLabelText(std::string(label));
    overlay->show(Animated::Yes);
    return overlay;
}

// Sets the bar for this step, then queues itself for the next, so the main thread is free between
// ticks. Step 0 runs at once; with 4 steps the bar would show 0, 0.25, 0.5, 0.75 and 1, and done
// would run right after the 1. The overlay must not be null.
void DialogUtil::raiseProgress(const fd::Ref<HUDOverlay>& overlay, int step, std::function<void()> done)
{
    // The cast forces floating-point division; between two integers each step before the last
    // would give 0.
    overlay->setProgress(static_cast<float>(step) / kProgressSteps);
    if (step >= kProgressSteps) {
        done();
        return;
    }
    // The lambda is mutable because moving done out of a const capture would copy it instead.
    dispatch::Queue::main()->after(kProgressTickSeconds, [overlay, step, done = std::move(done)]() mutable {
        raiseProgress(overlay, step + 1, std::move(done));
    });
}

void DialogUtil::progress(const fd::Ref<fd::Object>& view, HUDMode mode, std::string_view label)
{
    fd::Ref<HUDOverlay> overlay = shown(view, mode, label);
    if (!overlay)
        return;
    // Nothing else hides this overlay, so the callback given here has to.
    raiseProgress(overlay, 0, [overlay] { overlay->hide(Animated::Yes); });
}

void DialogUtil::showDlgWithLabelWithDetail(const fd::Ref<fd::Object>& view, std::string_view label,
                                            std::string_view detail)
{
    // These settings are applied after the overlay is shown, within the same main-thread call.
    if (fd::Ref<HUDOverlay> overlay = spinner(view, label)) {
        overlay->setDetailsLabelText(std::string(detail));
        overlay->setSquare(true);
    }
}

void DialogUtil::showDlgWithLabelDeterminate(const fd::Ref<fd::Object>& view, std::string_view label)
{
    progress(view, HUDMode::Determinate, label);
}

void DialogUtil::showDlgWithLabelAnnularDeterminate(const fd::Ref<fd::Object>& view, std::string_view label)
{
    progress(view, HUDMode::AnnularDeterminate, label);
}

void DialogUtil::showDlgWithLabelDeterminateHorizontalBar(const fd::Ref<fd::Object>& view)
{
    // An empty label makes shown skip setLabelText.
    progress(view, HUDMode::DeterminateHorizontalBar, {});
}

void DialogUtil::showDlgWithImage(const fd::Ref<fd::Object>& view, std::string_view imageName, std::string_view label)
{
    fd::Ref<HUDOverlay> overlay = shown(view, HUDMode::CustomView, label);
    if (!overlay)
        return;
    overlay->setCustomImage(std::string(imageName));
    overlay->hide(Animated::Yes, kPhaseSeconds);
}

// Runs a chain of phases on one overlay: a wait, the rising bar, a second wait, then a checkmark
// that hides after a last delay. Each phase is started from inside the one before, which fixes
// their order without timers that must agree.
void DialogUtil::showDldLabelMixed(const fd::Ref<fd::Object>& view)
{
    fd::Ref<HUDOverlay> overlay = shown(view, HUDMode::Indeterminate, "Connecting");
    if (!overlay)
        return;
    overlay->setMinSize(135, 135);
    auto main = dispatch::Queue::main();
    // The overlay is captured by value in each nested block, since the local reference is gone
    // when they run.
    main->after(kPhaseSeconds, [overlay, main] {
        overlay->setMode(HUDMode::Determinate);
        overlay->setLabelText("Progress");
        raiseProgress(overlay, 0, [overlay, main] {
            overlay->setMode(HUDMode::Indeterminate);
            overlay->setLabelText("Cleaning up");
            main->after(kPhaseSeconds, [overlay] {
                // The image is in place before the mode switches to the custom view that displays
                // it.
                overlay->setCustomImage("Checkmark.png");
                overlay->setMode(HUDMode::CustomView);
                overlay->setLabelText("Completed");
                overlay->hide(Animated::Yes, kPhaseSeconds);
            });
        });
    });
}

void DialogUtil::showDlgWithGradient(const fd::Ref<fd::Object>& view)
{
    if (fd::Ref<HUDOverlay> overlay = spinner(view, {}))
        overlay->setDimBackground(true);
}

void DialogUtil::showDlgWithColor(const fd::Ref<fd::Object>& view, const gfx::Color& colour)
{
    if (fd::Ref<HUDOverlay> overlay = spinner(view, {}))
        overlay->setColor(colour);
}

void DialogUtil::showDlgWitgURL(const fd::Ref<fd::Object>& view, std::string_view url)
{
    fd::Ref<HUDOverlay> overlay = shown(view, HUDMode::Indeterminate, {});
    // The request goes out even when no overlay was made, hence the check in the callback. The
    // reply is ignored, so success and failure both hide the spinner, and the main queue keeps
    // that call on the main thread.
    net::URLConnection::sendAsynchronousRequest(net::URLRequest(std::string(url)), dispatch::OperationQueue::mainQueue(),
                                                [overlay](const fd::ErrorOr<net::URLReply>&) {
                                                    // A spinner left on the view for good would block it.
                                                    if (overlay)
                                                        overlay->hide(Animated::Yes);
                                                });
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
    // The view argument is unused: the presenter gets a null view instead.
    spinner(nullptr, label);
}

void DialogUtil::showDlgUsingBlocks(const fd::Ref<fd::Object>& view, std::string_view label)
{
    spinner(view, label);
}

} // namespace tov
