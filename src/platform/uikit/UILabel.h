// Labels: read-only text, plain or attributed, on one or more lines, aligned
// and truncated, centred vertically in the bounds, optionally shrunk to fit
// one line. Labels draw at composition from a cached text layout (no image
// of their own) and, like the phone's, take no touches by default.
#pragma once

#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "uikit/UIView.h"

#include <memory>
#include <optional>

namespace tov::gfx {
class TextLayout;
struct TextBox;
class TextMeasurer;
} // namespace tov::gfx

namespace tov::ui {

class UILabel : public UIView {
    TOV_UI_CLASS(UILabel, UIView)
public:
    UILabel();
    explicit UILabel(const Rect& frame);
    ~UILabel() override;

    const std::string& text() const { return text_; }
    virtual void setText(std::string text);
    // Setting it replaces the text (and the font, colour and alignment come from it).
    const std::optional<gfx::AttributedString>& attributedText() const { return attributed_; }
    virtual void setAttributedText(std::optional<gfx::AttributedString> text);
    const gfx::Font& font() const { return font_; }
    void setFont(const gfx::Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    const std::optional<Color>& highlightedTextColor() const { return highlightedColor_; }
    void setHighlightedTextColor(std::optional<Color> color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    gfx::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    gfx::LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(gfx::LineBreakMode mode);
    // 0: as many as the bounds hold.
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjusts_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return minimumScale_; }
    void setMinimumScaleFactor(double factor);
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double size);
    const std::optional<Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);

    Size sizeThatFits(Size size) const override;
    // Where the text goes in the bounds for that many lines (centred vertically).
    virtual Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;
    virtual void drawTextInRect(const Rect& rect, gfx::Context& context);
    void drawRect(const Rect& rect, gfx::Context& context) override;
    std::string displayedText() const override { return text_; }
    bool displaysTextCut() const override;

    // The font the text is drawn in (smaller than font() once shrunk to fit).
    gfx::Font drawnFont() const;
    // The layout drawn in the current bounds.
    std::shared_ptr<const gfx::TextLayout> currentLayout() const;

protected:
    void boundsSizeDidChange(Size old) override;
    // Text attributes changed: lay out and draw again.
    void textDidChange();
    gfx::AttributedString attributedForDrawing(const gfx::Font& font) const;

private:
    gfx::TextBox boxFor(const Rect& bounds, int lines) const;
    std::shared_ptr<const gfx::TextLayout> layoutIn(const Rect& bounds) const;

    std::string text_;
    std::optional<gfx::AttributedString> attributed_;
    gfx::Font font_ = gfx::Font::systemFont(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedColor_;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    gfx::TextAlignment alignment_ = gfx::TextAlignment::Left;
    gfx::LineBreakMode lineBreak_ = gfx::LineBreakMode::TruncateTail;
    int lines_ = 1;
    bool adjusts_ = false;
    double minimumScale_ = 0;
    double minimumFontSize_ = 0;
    bool highlighted_ = false;
    bool enabled_ = true;
    // The layout for the bounds it was made in, and the measurer that made it.
    mutable std::shared_ptr<const gfx::TextLayout> layout_;
    mutable Rect layoutBounds_;
    mutable const gfx::TextMeasurer* layoutMeasurer_ = nullptr;
};

} // namespace tov::ui
