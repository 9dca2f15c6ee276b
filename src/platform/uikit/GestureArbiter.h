// Private to the view layer: what follows when recognisers change state
// (exclusivity, waiting for failure, cancelling touches in views), and the
// delivery of touches to views around the recognisers that delay them.
// Main thread only.
#pragma once

#include "uikit/UIGestureRecognizer.h"

#include <vector>

namespace tov::ui::detail {

class GestureArbiter {
public:
    static GestureArbiter& shared();

    // A recogniser entered a state (noted by the recogniser itself).
    void noteTransition(UIGestureRecognizer& recognizer, UIGestureRecognizerState from);
    // A recogniser waits for one it requires to fail.
    void noteDeferred(UIGestureRecognizer& recognizer);
    // Runs the consequences of what was noted, then delivers held touches
    // that are no longer delayed and resets recognisers whose gesture is over.
    // `event` is the event being delivered, if any.
    void settle(const UIEvent* event);

    // Whether a phase of the touch must wait for its recognisers.
    bool delays(const UITouch& touch, UITouchPhase phase) const;
    // Keeps the phase for later delivery.
    void hold(const Ref<UITouch>& touch, UITouchPhase phase);
    // Sends a phase of the touches to their views now (grouped by view).
    static void sendToViews(const TouchSet& touches, UITouchPhase phase, const UIEvent& event);
    // The touches ended or were cancelled: recognisers forget them.
    void touchesFinished(const TouchSet& touches);

private:
    struct Transition {
        Weak<UIGestureRecognizer> recognizer;
        UIGestureRecognizerState from;
    };
    void started(UIGestureRecognizer& recognizer, const UIEvent* event);
    void releaseDependents(UIGestureRecognizer& recognizer, bool recognized);
    void cancelInViews(UIGestureRecognizer& recognizer, const UIEvent* event);
    void flushHeld();
    void resetIdle();
    void consider(UIGestureRecognizer& recognizer);

    std::vector<Transition> transitions_;
    std::vector<Weak<UIGestureRecognizer>> deferred_;
    std::vector<Ref<UITouch>> held_;
    std::vector<Weak<UIGestureRecognizer>> candidates_;
    bool settling_ = false;
};

} // namespace tov::ui::detail
