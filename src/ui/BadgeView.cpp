// The count badge.
#include "ui/BadgeView.h"

#include "graphics/Context.h"
#include "graphics/Path.h"
#include "graphics/TextMeasurer.h"

#include <cmath>

namespace tov {

using ui::Point;
using ui::Rect;
using ui::Size;
using A = ui::UIViewAutoresizing;

// Draws a short text in a glossy rounded badge and places it around a reference rectangle. The
// setters store their value and go through changed(), which asks for a redraw and, where size or
// place may differ, for a new layout. layoutSubviews measures the text, works out the frame from
// the alignment and sets it; drawRect paints within the resulting bounds. Both read the same text
// and font, so a change to either has to reach both.
fd::Ref<BadgeView> BadgeView::initWithParentView(ui::UIView& parent, BadgeViewAlignment alignment)
{
    auto badge = fd::make<BadgeView>();
    badge->setBadgeAlignment(alignment);
    parent.addSubview(badge);
    return badge;
}

BadgeView::BadgeView(const Rect& frame) : UIView(frame)
{
    applyDefaults();
}

// Restores the look and the TopRight alignment but leaves the text, position adjustment, shadow
// offset and reference rectangle as they are. The factory therefore sets its alignment after
// construction.
void BadgeView::applyDefaults()
{
    // The view's own background, separate from backgroundColor_, stays clear so that the parent
    // shows through outside the rounded corners.
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    alignment_ = BadgeViewAlignment::TopRight;
    backgroundColor_ = ui::Color::rgb(1, 0, 0);
    overlayColor_ = ui::Color::grey(1, 0.3);
    textColor_ = ui::Color::white();
    textShadowColor_ = ui::Color::clear();
    font_ = gfx::Font::boldSystemFont(gfx::Font::systemFontSize());
    changed(true);
}

void BadgeView::changed(bool relayout)
{
    if (relayout)
        setNeedsLayout();
    setNeedsDisplay();
}

void BadgeView::setBadgeAlignment(BadgeViewAlignment alignment)
{
    alignment_ = alignment;
    changed(true);
}

void BadgeView::setBadgeText(std::optional<std::string> text)
{
    text_ = std::move(text);
    // A new text changes the badge's width.
    changed(true);
}

void BadgeView::setBadgeTextColor(const ui::Color& colour)
{
    textColor_ = colour;
    changed(false);
}

void BadgeView::setBadgeTextShadowColor(const ui::Color& colour)
{
    textShadowColor_ = colour;
    changed(false);
}

void BadgeView::setBadgeTextFont(const gfx::Font& font)
{
    font_ = font;
    changed(true);
}

void BadgeView::setBadgeBackgroundColor(const ui::Color& colour)
{
    backgroundColor_ = colour;
    changed(false);
}

void BadgeView::setBadgeOverlayColor(std::optional<ui::Color> colour)
{
    overlayColor_ = std::move(colour);
    changed(false);
}

void BadgeView::setBadgePositionAdjustment(Point adjustment)
{
    adjustment_ = adjustment;
    changed(true);
}

void BadgeView::setBadgeTextShadowOffset(Size offset)
{
    textShadowOffset_ = offset;
    changed(false);
}

void BadgeView::setFrameToPositionInRelationWith(const Rect& rect)
{
    reference_ = rect;
    changed(true);
}

Size BadgeView::sizeOfTextForCurrentSettings() const
{
    if (!text_ || text_->empty())
        return {};
    return gfx::TextMeasurer::current().measure(*text_, font_);
}

void BadgeView::layoutSubviews()
{
    // Just the size of this rectangle is used below; its origin has no effect on the badge's
    // place.
    const Rect reference = reference_.isEmpty() && superview() ? superview()->frame() : reference_;
    const double W = reference.size.width;
    const double H = reference.size.height;
    // A 10-point text gives 18, leaving 4 points at each side. Without text the width is the
    // margin alone and drawRect paints nothing.
    const double w = sizeOfTextForCurrentSettings().width + kTextMargin;
    const double h = kHeight;
    // Every alignment centres the badge on its anchor by half the badge's width.
    struct Place {
        double x, y;
        A margins;
    };
    const double middleY = (H - h) / 2;
    // Rows follow the order of the BadgeViewAlignment values, since the alignment indexes them.
    // With a 100 x 40 reference, w = 18 and h = 16, TopRight gives x = 100 - 9 = 91 and y = -8,
    // while Center gives 41 and 12.
    const Place places[] = {
        {-w / 2, -h / 2, A::FlexibleRightMargin | A::FlexibleBottomMargin},
        {W - w / 2, -h / 2, A::FlexibleLeftMargin | A::FlexibleBottomMargin},
        {(W - w) / 2, -h / 2, A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleBottomMargin},
        {-w / 2, middleY, A::FlexibleRightMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
        {W - w / 2, middleY, A::FlexibleLeftMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
        {-w / 2, H - h / 2, A::FlexibleRightMargin | A::FlexibleTopMargin},
        {W - w / 2, H - h / 2, A::FlexibleLeftMargin | A::FlexibleTopMargin},
        {(W - w) / 2, H - h / 2, A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin},
        {(W - w) / 2, middleY,
         A::FlexibleLeftMargin | A::FlexibleRightMargin | A::FlexibleTopMargin | A::FlexibleBottomMargin},
    };
    const auto index = static_cast<std::size_t>(alignment_);
    // A value outside the enum falls back to TopRight; a negative one becomes a huge unsigned
    // index and fails the same test.
    const Place place = index < std::size(places) ? places[index] : places[1];
    setAutoresizingMask(place.margins);
    const Rect frame{{place.x + adjustment_.x, place.y + adjustment_.y}, {w, h}};
    // Rounds outwards to whole points: x = 90.75 with width 18.5 ends at 109.25, so the frame runs
    // from 90 to 110.
    setFrame(frame.integral());
    setNeedsDisplay();
}

void BadgeView::drawRect(const Rect&, gfx::Context& context)
{
    if (!text_ || text_->empty())
        return;
    const Rect box = bounds();
    const gfx::Path outline = gfx::Path::roundedRect(box, 10);

    // The saved state confines the shadow to the fill; the gloss and the outline are drawn without
    // it.
    context.save();
    context.setShadow({0, 0}, 1, ui::Color::grey(0, 0.4));
    context.setFillColor(backgroundColor_);
    context.fill(outline);
    context.restore();

    if (overlayColor_ && overlayColor_->alpha > 0) {
        context.save();
        context.clipToPath(outline);
        context.setFillColor(*overlayColor_);
        // The ellipse is as large as the box but raised by half its height: in a 16-point box it
        // spans -8 to 8, so the clip leaves gloss on the upper half.
        context.fillEllipseInRect({{box.origin.x, box.origin.y - std::ceil(box.size.height / 2)}, box.size});
        context.restore();
    }

    // Width 0: the thinnest line the screen draws, one device pixel.
    context.setStrokeColor(ui::Color::white());
    context.setLineWidth(1 / context.scale());
    context.stroke(outline);

    gfx::TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = textColor_;
    gfx::TextBox textBox;
    textBox.width = box.size.width;
    textBox.numberOfLines = 1;
    textBox.lineBreakMode = gfx::LineBreakMode::TruncateTail;
    textBox.alignment = gfx::TextAlignment::Center;
    auto layout = gfx::TextMeasurer::current().layout(gfx::AttributedString(*text_, attributes), textBox);
    // A 15-point line in a 16-point box starts at ceil(0.5) = 1. A taller line gets a zero or
    // negative top, and the clip below cuts what sticks out.
    const double top = std::ceil((box.size.height - layout->size().height) / 2);
    context.save();
    context.clipToRect(box);
    context.setShadow(textShadowOffset_, 1, textShadowColor_);
    layout->draw(context, {box.origin.x, box.origin.y + top});
    context.restore();
}

} // namespace tov
