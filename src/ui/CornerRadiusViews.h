// Views with rounded corners: radius 5 (an image view's own radius when set
// above 0), clipped to the bounds, applied at every layout.
#pragma once

#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace tov {

// Rounds the view's layer: radius 5 unless a positive radius is given.
void roundCorners(ui::UIView& view, int radius = 0);

class CornerRadiusView : public ui::UIView {
    TOV_UI_CLASS(CornerRadiusView, UIView)
public:
    using UIView::UIView;
    void layoutSubviews() override;
};

class CornerRadiusLabel : public ui::UILabel {
    TOV_UI_CLASS(CornerRadiusLabel, UILabel)
public:
    using UILabel::UILabel;
    void layoutSubviews() override;
};

class CornerRadiusButton : public ui::UIButton {
    TOV_UI_CLASS(CornerRadiusButton, UIButton)
public:
    using UIButton::UIButton;
    void layoutSubviews() override;
};

class CornerRadiusImageView : public ui::UIImageView {
    TOV_UI_CLASS(CornerRadiusImageView, UIImageView)
public:
    using UIImageView::UIImageView;
    int cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(int radius);
    void layoutSubviews() override;

private:
    int cornerRadius_ = 0;
};

} // namespace tov
