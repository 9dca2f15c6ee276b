// Touches pass up the responder chain by default.
#include "uikit/UIResponder.h"

namespace tov::ui {

// Passes each touch phase unchanged to the next responder, so a touch climbs the chain until an
// override keeps it by not calling the base; where nextResponder() is null, as in the base class,
// the touch is dropped silently.
void UIResponder::touchesBegan(const TouchSet& touches, const UIEvent& event)
{
    if (UIResponder* next = nextResponder())
        next->touchesBegan(touches, event);
}

void UIResponder::touchesMoved(const TouchSet& touches, const UIEvent& event)
{
    if (UIResponder* next = nextResponder())
        next->touchesMoved(touches, event);
}

void UIResponder::touchesEnded(const TouchSet& touches, const UIEvent& event)
{
    if (UIResponder* next = nextResponder())
        next->touchesEnded(touches, event);
}

void UIResponder::touchesCancelled(const TouchSet& touches, const UIEvent& event)
{
    if (UIResponder* next = nextResponder())
        next->touchesCancelled(touches, event);
}

} // namespace tov::ui
