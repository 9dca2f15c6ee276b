// Private to the view layer: what a layer asks of the view animation being
// recorded (UIView::animateWithDuration) and of the clock that removes
// finished animations.
#pragma once

#include "uikit/CAAnimation.h"

namespace tov::ui::detail {

// Whether a view animation block is being run now.
bool viewAnimationActive();
// A view's layer is about to take `to`: the running block animates the
// change from the current value.
void layerWillChange(CALayer& layer, CALayerProperty property, const CAValue& to);
// A layer took an animation: finished animations are removed at their time,
// whether frames are drawn or not.
void watchAnimation(CALayer& layer, const CAAnimation& animation);
// Whether a watched animation is still to finish.
bool animationsPending();

// Views that move by themselves on the clock (scrolling, transitions) count
// themselves while they move, so that a test can wait until all is still.
void beginMotion();
void endMotion();
bool isMoving();

} // namespace tov::ui::detail
