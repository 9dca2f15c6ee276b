// Touch positions and the touches of an event.
#include "uikit/UIEvent.h"

#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace tov::ui {

void UITouch::moveTo(Point windowPoint)
{
    // A touch still in Began whose location is the zero point takes its first position as the
    // previous one too: going down at (50, 80) gives no movement, where the plain assignment would
    // report a jump from (0, 0).
    previous_ = phase_ == UITouchPhase::Began && location_ == Point{} ? windowPoint : location_;
    location_ = windowPoint;
}

Point UITouch::locationInView(const UIView* view) const
{
    // Without a view or a window there is nothing to convert between, so the stored window
    // position comes back unchanged.
    if (!view || !window_)
        return location_;
    return view->convertPointFromView(location_, window_.get());
}

Point UITouch::previousLocationInView(const UIView* view) const
{
    if (!view || !window_)
        return previous_;
    return view->convertPointFromView(previous_, window_.get());
}

std::vector<Ref<UITouch>> UIEvent::touchesForView(const UIView* view) const
{
    std::vector<Ref<UITouch>> out;
    for (const Ref<UITouch>& t : all_) {
        if (t->view() == view)
            out.push_back(t);
    }
    return out;
}

} // namespace tov::ui
