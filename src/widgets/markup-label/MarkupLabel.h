// A view that shows text written in a small tag markup: "b", "i", "u",
// "uu" (single and double underline, with a "color"), "font" (face, size,
// color, stroke, kern, underline, style), "p" (align, indent,
// linebreakmode) and links ("a" with an "href"), over which transparent
// buttons report a tap to the delegate. Colours are "#RRGGBB" or a name
// from a fixed list; anything else leaves the colour as it was. Each
// paragraph keeps its own alignment, indent and line breaking. The text is
// laid out once for each text, attributes and size, not at every drawing.
#pragma once

#include "foundation/URL.h"
#include "graphics/AttributedString.h"
#include "graphics/Font.h"
#include "uikit/UIButton.h"
#include "widgets/markup-label/MarkupLabelComponent.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::gfx {
class TextLayout;
class TextMeasurer;
} // namespace tov::gfx

namespace tov {

class MarkupLabel;

class MarkupLabelDelegate {
public:
    virtual ~MarkupLabelDelegate() = default;
    virtual void markupLabel(MarkupLabel& label, const std::optional<fd::URL>& url) { (void)label, (void)url; }
};

// A transparent button over one line's piece of a link.
class MarkupLabelButton : public ui::UIButton {
    TOV_UI_CLASS(MarkupLabelButton, UIButton)
public:
    using UIButton::UIButton;
    int componentIndex = -1;
    std::optional<fd::URL> url;
};

class MarkupLabel : public ui::UIView {
    TOV_UI_CLASS(MarkupLabel, UIView)
public:
    explicit MarkupLabel(const ui::Rect& frame = {});
    ~MarkupLabel() override;

    const std::string& text() const { return text_; }
    // Parses the markup ("<br>" is a line break).
    void setText(std::string text);
    const std::string& plainText() const { return plainText_; }
    const std::vector<MarkupLabelComponent>& textComponents() const { return textComponents_; }
    // The text in pieces that together are the whole of it: the text up to
    // an address ("http..." up to the next white space, less a final
    // punctuation mark), the address, and past the last address each word
    // with the white space before it.
    std::vector<std::string> components() const;
    // The plain text and components of `text` as a simpler parser reads it:
    // tags named in `validTags` stay in the text; every other tag ends a
    // component and leaves the text.
    void parse(std::string_view text, const std::vector<std::string>& validTags);

    const gfx::Font& font() const { return font_; }
    // Neither re-parses nor redraws: the next drawing takes it.
    void setFont(const gfx::Font& font);
    const ui::Color& textColor() const { return textColor_; }
    void setTextColor(const ui::Color& color);
    gfx::TextAlignment textAlignment() const { return textAlignment_; }
    void setTextAlignment(gfx::TextAlignment alignment);
    gfx::LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(gfx::LineBreakMode mode);
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    // What an opening paragraph tag becomes, from the next setText on.
    const std::string& paragraphReplacement() const { return paragraphReplacement_; }
    void setParagraphReplacement(std::string replacement) { paragraphReplacement_ = std::move(replacement); }
    // Kept for the links; the label draws a link in the attributes its markup gives it.
    const std::optional<gfx::TextAttributes>& linkAttributes() const { return linkAttributes_; }
    void setLinkAttributes(std::optional<gfx::TextAttributes> attributes) { linkAttributes_ = std::move(attributes); }
    const std::optional<gfx::TextAttributes>& selectedLinkAttributes() const { return selectedLinkAttributes_; }
    void setSelectedLinkAttributes(std::optional<gfx::TextAttributes> attributes)
    {
        selectedLinkAttributes_ = std::move(attributes);
    }
    std::shared_ptr<MarkupLabelDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MarkupLabelDelegate>& delegate) { delegate_ = delegate; }
    int currentSelectedButtonComponentIndex() const { return selectedComponent_; }

    // The size the whole text needs at the view's width.
    ui::Size optimumSize();
    // The part of the plain text that fits in the view.
    std::string visibleText();
    // The text with every attribute the markup sets (links and underlines aside, which the label draws).
    gfx::AttributedString attributedText() const { return attributed(); }
    // The height of laid-out lines: their ascents and descents, rounded up to a whole point.
    double frameHeight(const gfx::TextLayout& frame) const;

    // "RRGGBB" (white space around it allowed); none unless exactly six hexadecimal digits.
    static std::optional<ui::Color> colorForHex(std::string_view hex);
    // "#RRGGBB" or a colour name ("red", "darkGray"...); none otherwise.
    static std::optional<ui::Color> colorFromValue(std::string_view value);

    void layoutSubviews() override;
    void drawRect(const ui::Rect& rect, gfx::Context& context) override;

private:
    struct Underline {
        fd::text::Range range;
        int lines;
        std::optional<ui::Color> color;
    };
    // A layout for the current text, attributes, measurer and size.
    struct LaidOut {
        const gfx::TextMeasurer* measurer = nullptr;
        ui::Size size;
        std::shared_ptr<const gfx::TextLayout> layout;
    };
    const gfx::AttributedString& attributed() const;
    std::shared_ptr<const gfx::TextLayout> layout(double height) const;
    std::vector<Underline> underlines() const;
    void adopt(ParsedMarkup parsed);
    // What is drawn changes: the attributed text and layouts are made again when next needed.
    void contentChanged();
    void changed();
    void placeLinkButtons(const gfx::TextLayout& layout);
    void buttonTouchDown(MarkupLabelButton& button);
    void buttonTouchUpOutside();
    void buttonPressed(MarkupLabelButton& button);

    std::string text_;
    std::string plainText_;
    std::vector<MarkupLabelComponent> textComponents_;
    gfx::Font font_ = gfx::Font::systemFont(15);
    ui::Color textColor_ = ui::Color::black();
    gfx::TextAlignment textAlignment_ = gfx::TextAlignment::Left;
    gfx::LineBreakMode lineBreakMode_ = gfx::LineBreakMode::WordWrap;
    double lineSpacing_ = 3;
    std::string paragraphReplacement_ = "\n";
    std::optional<gfx::TextAttributes> linkAttributes_, selectedLinkAttributes_;
    std::weak_ptr<MarkupLabelDelegate> delegate_;
    int selectedComponent_ = -1;
    mutable std::optional<gfx::AttributedString> attributed_;
    // In the view's height for drawing, and unbounded for the optimum size.
    mutable std::array<LaidOut, 2> laidOut_;
};

} // namespace tov
