// Text field padding and round logos.
#include "core/hud/NSViewUtil.h"

#include "uikit/UITextField.h"

namespace tov {

// Styles views from the frame they have at the time of the call, so size the view first and call
// again after a resize.
void NSViewUtil::setTextFieldPadding(ui::UITextField& field)
{
    auto pad = fd::make<ui::UIView>(gfx::Rect{{0, 0}, {15, field.frame().size.height}});
    field.setLeftView(pad);
    field.setLeftViewMode(ui::UITextFieldViewMode::Always);
}

void NSViewUtil::setCycleLogo(ui::UIView& view)
{
    // An 80 x 80 view gets radius 40; the shape is a circle only if width and height match.
    view.layer().setCornerRadius(view.frame().size.width / 2);
    view.setClipsToBounds(true);
    view.layer().setBorderColor(gfx::Color::white());
    view.layer().setBorderWidth(2.0);
}

} // namespace tov
