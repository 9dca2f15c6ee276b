// Rounded views.
#include "ui/CornerRadiusViews.h"

namespace tov {

// The layoutSubviews methods here set the corner radius and clipping again before the base layout,
// so a radius put on the layer from outside lasts only until the next layout.
void roundCorners(ui::UIView& view, int radius)
{
    view.layer().setCornerRadius(radius > 0 ? radius : 5);
    view.setClipsToBounds(true);
}

void CornerRadiusView::layoutSubviews()
{
    roundCorners(*this);
    UIView::layoutSubviews();
}

void CornerRadiusLabel::layoutSubviews()
{
    roundCorners(*this);
    UILabel::layoutSubviews();
}

void CornerRadiusButton::layoutSubviews()
{
    roundCorners(*this);
    UIButton::layoutSubviews();
}

void CornerRadiusImageView::setCornerRadius(int radius)
{
    cornerRadius_ = radius;
    // The layer gets the radius at the next layout; 0 gives 5.
    setNeedsLayout();
}

void CornerRadiusImageView::layoutSubviews()
{
    roundCorners(*this, cornerRadius_);
    UIImageView::layoutSubviews();
}

} // namespace tov
