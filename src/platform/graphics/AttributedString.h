// Attributed text: UTF-8 text with runs of attributes (font, colours,
// outline, paragraph style, fixed-width placeholders). Indexes and ranges
// are UTF-16 code units, the phone's counting. Ill-formed UTF-8 given to it
// is kept repaired (each bad sequence one U+FFFD).
#pragma once

#include "foundation/Text.h"
#include "graphics/Color.h"
#include "graphics/Font.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::gfx {

// The phone's numbering: left 0, centre 1, right 2, justified 3, natural 4.
enum class TextAlignment { Left, Center, Right, Justified, Natural };
// Wrapping by word or character; clipping (no wrapping); truncation with
// an ellipsis at the head, tail or middle of the last line shown.
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

// Each paragraph is aligned and indented by the style of its first
// character, and breaks its lines by that style's mode; spacing follows the
// first paragraph's.
struct ParagraphStyle {
    double lineSpacing = 0;      // added between the lines of a paragraph
    double paragraphSpacing = 0; // added after each paragraph but the last
    // Natural: as the layout box says.
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    // Before a paragraph's first line: never below 0 nor past the box's width.
    double firstLineHeadIndent = 0;
    bool operator==(const ParagraphStyle&) const = default;
};

// A box of fixed width in place of one character (an emoticon drawn over it).
struct TextPlaceholder {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    bool operator==(const TextPlaceholder&) const = default;
};

struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    // Outline width in percent of the point size: positive draws the
    // outline only, negative fills and outlines.
    std::optional<double> strokeWidth;
    // The outline's colour; the foreground colour when absent.
    std::optional<Color> strokeColor;
    // Points of space added after each character (Pango spreads it around
    // each character and leaves it out at a line's ends).
    std::optional<double> kern;
    std::optional<ParagraphStyle> paragraphStyle;
    std::optional<TextPlaceholder> placeholder;

    bool operator==(const TextAttributes&) const = default;
    bool empty() const { return *this == TextAttributes{}; }
    // Each attribute that `other` sets replaces this one's.
    void merge(const TextAttributes& other);
};

class AttributedString {
public:
    struct Run {
        fd::text::Range range;                  // UTF-16
        std::size_t byteStart = 0, byteEnd = 0; // in string()
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::string& string() const { return text_; }
    std::uint32_t length() const { return length_; }
    bool empty() const { return text_.empty(); }
    // Contiguous runs over the whole text; neighbours differ in attributes.
    const std::vector<Run>& runs() const { return runs_; }

    // The attributes at the index (empty past the end) and, when asked, the
    // range of the run that holds it.
    TextAttributes attributesAt(std::uint32_t index, fd::text::Range* effective = nullptr) const;
    // The paragraph style of the first character, or the default style.
    ParagraphStyle paragraphStyle() const;

    // Ranges are clamped to the text.
    void addAttributes(const TextAttributes& attributes, fd::text::Range range);
    void setAttributes(const TextAttributes& attributes, fd::text::Range range);
    void addAttributes(const TextAttributes& attributes) { addAttributes(attributes, {0, length_}); }
    void append(const AttributedString& other);
    void append(std::string_view text, const TextAttributes& attributes = {});
    // The new text takes the attributes of the first replaced character (of
    // the one before it for an insertion).
    void replaceCharacters(fd::text::Range range, std::string_view text);
    AttributedString substring(fd::text::Range range) const;

    std::size_t hash() const;
    bool operator==(const AttributedString&) const = default;

private:
    fd::text::Range clamp(fd::text::Range range) const;
    void apply(const TextAttributes& attributes, fd::text::Range range, bool merge);
    // The run holding the index; runs_.size() past the end.
    std::size_t runAt(std::uint32_t index) const;
    // Splits the runs so that one starts at `index`; answers its position.
    std::size_t splitAt(std::uint32_t index);
    // Joins equal neighbours and drops empty runs in [from, to) and at its edges.
    void mergeNeighbours(std::size_t from, std::size_t to);
    void rebuildOffsets();

    std::string text_;
    std::uint32_t length_ = 0;
    std::vector<Run> runs_;
};

} // namespace tov::gfx
