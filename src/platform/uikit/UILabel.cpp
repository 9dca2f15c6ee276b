// Labels over the text measurer.
#include "uikit/UILabel.h"

#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"

#include <algorithm>
#include <cmath>

namespace tov::ui {

UILabel::UILabel() : UILabel(Rect{}) {}

UILabel::UILabel(const Rect& frame) : UIView(frame)
{
    setDrawsDirectly();
    setUserInteractionEnabled(false);
    setOpaque(false);
}

UILabel::~UILabel() = default;

// The cached layout is checked only against bounds and measurer, so a setter that changes text,
// font, colours or line settings has to come through here, after storing its value, or the old
// layout would still be drawn.
void UILabel::textDidChange()
{
    layout_.reset();
    contentDidChange();
    setNeedsLayout();
}

void UILabel::setText(std::string text)
{
    attributed_.reset();
    if (text == text_)
        return;
    text_ = std::move(text);
    textDidChange();
}

void UILabel::setAttributedText(std::optional<gfx::AttributedString> text)
{
    // The plain string is kept beside the attributed one, so the checks for empty text serve both.
    // It is read before the move empties the argument.
    text_ = text ? text->string() : std::string();
    attributed_ = std::move(text);
    textDidChange();
}

void UILabel::setFont(const gfx::Font& font)
{
    font_ = font;
    textDidChange();
}

void UILabel::setTextColor(const Color& color)
{
    // Colour is part of the laid out text, so a change needs a new layout and not just a redraw.
    textColor_ = color;
    textDidChange();
}

void UILabel::setHighlightedTextColor(std::optional<Color> color)
{
    highlightedColor_ = std::move(color);
    textDidChange();
}

void UILabel::setHighlighted(bool highlighted)
{
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    textDidChange();
}

void UILabel::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    textDidChange();
}

void UILabel::setTextAlignment(gfx::TextAlignment alignment)
{
    alignment_ = alignment;
    textDidChange();
}

void UILabel::setLineBreakMode(gfx::LineBreakMode mode)
{
    lineBreak_ = mode;
    textDidChange();
}

void UILabel::setNumberOfLines(int lines)
{
    // Negative counts become 0, which sets no limit on the lines.
    lines_ = std::max(0, lines);
    textDidChange();
}

void UILabel::setAdjustsFontSizeToFitWidth(bool adjusts)
{
    adjusts_ = adjusts;
    textDidChange();
}

void UILabel::setMinimumScaleFactor(double factor)
{
    minimumScale_ = std::clamp(factor, 0.0, 1.0);
    textDidChange();
}

void UILabel::setMinimumFontSize(double size)
{
    minimumFontSize_ = std::max(0.0, size);
    textDidChange();
}

void UILabel::setShadowColor(std::optional<Color> color)
{
    shadowColor_ = std::move(color);
    // The shadow is applied while drawing and is not in the layout, so the cached layout can stay.
    contentDidChange();
}

void UILabel::setShadowOffset(Size offset)
{
    shadowOffset_ = offset;
    contentDidChange();
}

void UILabel::boundsSizeDidChange(Size)
{
    layout_.reset();
}

gfx::AttributedString UILabel::attributedForDrawing(const gfx::Font& font) const
{
    gfx::TextAttributes base;
    base.font = font;
    Color color = highlighted_ && highlightedColor_ ? *highlightedColor_ : textColor_;
    // Dimming scales the colour's own alpha: 0.5 becomes 0.22.
    if (!enabled_)
        color = color.withAlpha(color.alpha * 0.44);
    base.foregroundColor = color;
    if (!attributed_)
        return gfx::AttributedString(text_, base);
    // The label's font and colour cover the whole string first and the runs are added after them,
    // so text outside the runs looks as it does in a plain label.
    gfx::AttributedString out(attributed_->string(), base);
    for (const auto& run : attributed_->runs())
        out.addAttributes(run.attributes, run.range);
    return out;
}

gfx::TextBox UILabel::boxFor(const Rect& bounds, int lines) const
{
    gfx::TextBox box;
    box.width = bounds.width();
    // The height is passed on only when no line count is set; otherwise the count alone limits the
    // text.
    box.height = lines == 0 ? bounds.height() : 0;
    box.numberOfLines = lines;
    box.lineBreakMode = lineBreak_;
    box.alignment = alignment_;
    // The style is taken up only when the first run carries one, and then goes for the whole
    // label.
    if (attributed_ && !attributed_->runs().empty() && attributed_->runs().front().attributes.paragraphStyle) {
        const gfx::ParagraphStyle style = attributed_->paragraphStyle();
        box.lineBreakMode = style.lineBreakMode;
        // Natural counts as no choice, and the label's own alignment stays.
        if (style.alignment != gfx::TextAlignment::Natural)
            box.alignment = style.alignment;
    }
    return box;
}

// Shrinks the font only for plain text on a single line. The width to fit is that of the label's
// bounds, whatever rectangle the text is then laid out in.
gfx::Font UILabel::drawnFont() const
{
    if (!adjusts_ || lines_ != 1 || attributed_ || text_.empty())
        return font_;
    const double width = bounds().width();
    gfx::TextMeasurer& measurer = gfx::TextMeasurer::current();
    const double natural = measurer.measure(text_, font_).width;
    if (natural <= width || natural <= 0)
        return font_;
    const double size = font_.pointSize();
    // The stricter of the two limits holds: a factor of 0.5 at 17 points gives 8.5, but a minimum
    // size of 10 wins.
    const double minimum = std::max(minimumScale_ * size, minimumFontSize_);
    // Without any lower limit the font is left at its full size.
    if (minimum <= 0)
        return font_;
    // A first guess in proportion, rounded down to half a point: 17 points, 130 wide in a width of
    // 100, gives 13.07 and so 13.
    double s = std::floor(size * width / natural * 2) / 2;
    // The minimum size may be larger than the font itself; std::clamp needs its lower bound to be
    // no greater than the upper one.
    s = std::clamp(s, std::min(minimum, size), size);
    // Text width need not follow the size exactly, so the guess is measured and lowered by half
    // points until it fits or reaches the minimum.
    while (s > minimum && measurer.measure(text_, font_.withSize(s)).width > width)
        s = std::max(minimum, s - 0.5);
    return font_.withSize(s);
}

std::shared_ptr<const gfx::TextLayout> UILabel::layoutIn(const Rect& bounds) const
{
    const gfx::TextMeasurer* measurer = &gfx::TextMeasurer::current();
    // The measurer is part of the key because a layout made by another one may have other line
    // breaks and sizes.
    if (layout_ && layoutBounds_ == bounds && layoutMeasurer_ == measurer)
        return layout_;
    layout_ = gfx::TextMeasurer::current().layout(attributedForDrawing(drawnFont()), boxFor(bounds, lines_));
    layoutBounds_ = bounds;
    layoutMeasurer_ = measurer;
    return layout_;
}

std::shared_ptr<const gfx::TextLayout> UILabel::currentLayout() const
{
    return layoutIn(bounds());
}

bool UILabel::displaysTextCut() const
{
    if (text_.empty() && !attributed_)
        return false;
    const auto layout = currentLayout();
    // A hair's breadth over is rounding, not a cut.
    return layout->isTruncated() || layout->size().width > bounds().width() + 0.5;
}

Size UILabel::sizeThatFits(Size size) const
{
    if (text_.empty())
        return {0, 0};
    gfx::TextBox box;
    // For a single line no width is set, so the full length of the text is measured; otherwise it
    // wraps at the offered width, if that is positive.
    box.numberOfLines = lines_;
    box.lineBreakMode = lineBreak_;
    if (lines_ != 1)
        box.width = size.width > 0 ? size.width : 0;
    // Measured in the label's full font, not the shrunken one, so the answer does not depend on
    // the present bounds.
    const Size s = gfx::TextMeasurer::current().measure(attributedForDrawing(font_), box);
    // Rounded up, so that a frame of this size is not a fraction too small: 40.2 becomes 41.
    return {std::ceil(s.width), std::ceil(s.height)};
}

// Laid out afresh past the cache, since the line count may differ from the label's own.
Rect UILabel::textRectForBounds(const Rect& bounds, int numberOfLines) const
{
    const auto layout =
        gfx::TextMeasurer::current().layout(attributedForDrawing(drawnFont()), boxFor(bounds, numberOfLines));
    const Size s = layout->size();
    const double h = std::min(s.height, bounds.height());
    // Centred vertically but kept at the left edge whatever the alignment: text 20 high in bounds
    // 40 high starts 10 down.
    return Rect{{bounds.minX(), bounds.midY() - h / 2}, {std::min(s.width, bounds.width()), h}};
}

void UILabel::drawTextInRect(const Rect& rect, gfx::Context& context)
{
    if (text_.empty())
        return;
    const auto layout = layoutIn(rect);
    // Keeps the shadow and fill colour set below from reaching later drawing.
    context.save();
    if (shadowColor_)
        context.setShadow(shadowOffset_, 0, *shadowColor_);
    context.setFillColor(textColor_);
    // Text taller than the rectangle sticks out equally at top and bottom: 30 in 20 starts 5 above
    // it. Horizontal alignment is left to the layout, whose box has the rectangle's width.
    layout->draw(context, Point{rect.minX(), rect.midY() - layout->size().height / 2});
    context.restore();
}

void UILabel::drawRect(const Rect&, gfx::Context& context)
{
    drawTextInRect(bounds(), context);
}

} // namespace tov::ui
