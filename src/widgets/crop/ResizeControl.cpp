// The crop rectangle's touch handle.
#include "widgets/crop/ResizeControl.h"

#include "uikit/UIPanGestureRecognizer.h"

#include <cmath>

namespace tov {

// Takes the place from the frame but not the size: each handle is a kSize square.
ResizeControl::ResizeControl(const ui::Rect& frame) : UIView(ui::Rect{frame.origin, {kSize, kSize}})
{
    setBackgroundColor(ui::Color::clear());
    setExclusiveTouch(true);
    auto pan = fd::make<ui::UIPanGestureRecognizer>();
    // The recogniser lives with the handle, so the handle outlives every call.
    pan->addAction([this](ui::UIGestureRecognizer& recognizer) {
        // The cast holds because this action belongs to the pan recogniser made above.
        const auto& panned = static_cast<ui::UIPanGestureRecognizer&>(recognizer);
        handlePan(panned.state(), panned.translationInView(superview()));
    });
    addGestureRecognizer(pan);
}

void ResizeControl::handlePan(ui::UIGestureRecognizerState state, ui::Point t)
{
    // The locked handle keeps the delegate alive until the call returns.
    auto delegate = delegate_.lock();
    switch (state) {
    case ui::UIGestureRecognizerState::Began:
        startPoint_ = {std::round(t.x), t.y};
        if (delegate)
            delegate->resizeConrolViewDidBeginResizing(*this);
        return;
    case ui::UIGestureRecognizerState::Changed:
        // The whole movement since the drag began, not a step since the last call, in whole
        // points: a start of {2, 0} and a shift of {10.3, 5.6} give {12, 6}.
        translation_ = {std::round(startPoint_.x + t.x), std::round(startPoint_.y + t.y)};
        if (delegate)
            delegate->resizeConrolViewDidResize(*this);
        return;
    case ui::UIGestureRecognizerState::Ended:
    // A cancelled drag ends like a finished one, so a delegate told of the beginning also hears
    // the end.
    case ui::UIGestureRecognizerState::Cancelled:
        if (delegate)
            delegate->resizeConrolViewDidEndResizing(*this);
        return;
    default:
        return;
    }
}

} // namespace tov
