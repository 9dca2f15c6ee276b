// A red count badge with a gloss, placed on a corner, an edge's middle or
// the centre of its parent (or of a given rectangle) by its alignment.
#pragma once

#include "graphics/Font.h"
#include "uikit/UIView.h"

namespace tov {

enum class BadgeViewAlignment : std::int32_t {
    TopLeft = 0,
    TopRight = 1,
    TopCenter = 2,
    CenterLeft = 3,
    CenterRight = 4,
    BottomLeft = 5,
    BottomRight = 6,
    BottomCenter = 7,
    Center = 8,
};

class BadgeView : public ui::UIView {
    TOV_UI_CLASS(BadgeView, UIView)
public:
    static constexpr double kHeight = 16;
    static constexpr double kTextMargin = 8;

    // An empty frame with the alignment, added to the parent.
    static fd::Ref<BadgeView> initWithParentView(ui::UIView& parent, BadgeViewAlignment alignment);
    explicit BadgeView(const ui::Rect& frame = {});
    // What loading from an interface file does: the defaults again.
    void awakeFromNib() { applyDefaults(); }

    BadgeViewAlignment badgeAlignment() const { return alignment_; }
    void setBadgeAlignment(BadgeViewAlignment alignment);
    const std::optional<std::string>& badgeText() const { return text_; }
    void setBadgeText(std::optional<std::string> text);
    const ui::Color& badgeTextColor() const { return textColor_; }
    void setBadgeTextColor(const ui::Color& colour);
    const ui::Color& badgeTextShadowColor() const { return textShadowColor_; }
    void setBadgeTextShadowColor(const ui::Color& colour);
    const gfx::Font& badgeTextFont() const { return font_; }
    void setBadgeTextFont(const gfx::Font& font);
    const ui::Color& badgeBackgroundColor() const { return backgroundColor_; }
    void setBadgeBackgroundColor(const ui::Color& colour);
    // None or clear: no gloss.
    const std::optional<ui::Color>& badgeOverlayColor() const { return overlayColor_; }
    void setBadgeOverlayColor(std::optional<ui::Color> colour);
    ui::Point badgePositionAdjustment() const { return adjustment_; }
    void setBadgePositionAdjustment(ui::Point adjustment);
    ui::Size badgeTextShadowOffset() const { return textShadowOffset_; }
    void setBadgeTextShadowOffset(ui::Size offset);
    // Placed against this rectangle's size when not empty, else the superview's.
    const ui::Rect& frameToPositionInRelationWith() const { return reference_; }
    void setFrameToPositionInRelationWith(const ui::Rect& rect);

    // The text's size in the badge font; zero without text.
    ui::Size sizeOfTextForCurrentSettings() const;

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    void applyDefaults();
    void changed(bool relayout);

    BadgeViewAlignment alignment_ = BadgeViewAlignment::TopRight;
    std::optional<std::string> text_;
    ui::Color textColor_ = ui::Color::white();
    ui::Color textShadowColor_ = ui::Color::clear();
    gfx::Font font_;
    ui::Color backgroundColor_ = ui::Color::rgb(1, 0, 0);
    std::optional<ui::Color> overlayColor_;
    ui::Point adjustment_;
    ui::Size textShadowOffset_;
    ui::Rect reference_;
};

} // namespace tov
