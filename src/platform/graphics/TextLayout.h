// Laid-out text: lines with their origins, glyph runs and caret offsets, so
// that callers can measure, draw, place inline images and hit-test
// characters. Positions are in points from the top left of the layout box,
// y down; every index and range is in UTF-16 code units. A justified
// paragraph stretches each line but its last to the box's width.
#pragma once

#include "foundation/Text.h"
#include "graphics/AttributedString.h"
#include "graphics/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tov::gfx {

class Context;

// Where text is laid out.
struct TextBox {
    // 0: no limit (each paragraph one line).
    double width = 0;
    // 0: no limit. Otherwise the lines that do not fit are left out (at least one line stays).
    double height = 0;
    // 0: no limit.
    int numberOfLines = 0;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    TextAlignment alignment = TextAlignment::Natural;
    bool operator==(const TextBox&) const = default;
};

// A stretch of one line in one font (the Pango measurer's runs may hold
// several colours).
struct GlyphRun {
    fd::text::Range range;
    double x = 0;       // from the line's origin
    double width = 0;   // typographic width
    double ascent = 0;  // positive, above the baseline
    double descent = 0; // positive, below it
};

struct TextLine {
    fd::text::Range range; // the characters shown on the line (an ellipsis is not counted)
    Point origin;          // x of the line's start, y of its baseline
    double width = 0;      // typographic width
    double ascent = 0;
    double descent = 0;
    bool truncated = false; // ends (or starts) with an ellipsis
    std::vector<GlyphRun> runs;
    // Caret x (from the origin) for each index from range.location to its end,
    // inclusive; NaN for the second half of a surrogate pair.
    std::vector<double> carets;

    double top() const { return origin.y - ascent; }
    double bottom() const { return origin.y + descent; }
};

class TextLayout {
public:
    virtual ~TextLayout() = default;

    // Width of the widest line and height from the first line's top to the
    // last line's bottom, spacing included.
    Size size() const { return size_; }
    const std::vector<TextLine>& lines() const { return lines_; }
    // Some text is not shown (lines left out or an ellipsis).
    bool isTruncated() const { return truncated_; }
    const AttributedString& text() const { return text_; }

    // The caret index nearest to the point (left or right half of a character).
    std::uint32_t characterIndexAtPoint(Point p) const;
    // The index of the character under the point, or fd::text::kNotFound.
    std::uint32_t characterAtPoint(Point p) const;
    // x of the caret before the character at the index on that line (its end past the line).
    double offsetForIndex(const TextLine& line, std::uint32_t index) const;
    // A thin rectangle at the caret position (height of the line).
    Rect caretRect(std::uint32_t index) const;
    // The line holding the index (the last line past the end); -1 without lines.
    int lineForIndex(std::uint32_t index) const;
    // One rectangle per line piece covered by the range.
    std::vector<Rect> rectsForRange(fd::text::Range range) const;
    struct LinePiece {
        std::size_t line; // index in lines()
        Rect rect;
    };
    // The same pieces with the lines they lie on.
    std::vector<LinePiece> piecesForRange(fd::text::Range range) const;

    // Draws the lines with the layout's top left at `origin`, in the text's
    // colours (the context's fill colour where a run has none).
    virtual void draw(Context& context, Point origin) const = 0;

protected:
    TextLayout(AttributedString text) : text_(std::move(text)) {}

    AttributedString text_;
    std::vector<TextLine> lines_;
    Size size_;
    bool truncated_ = false;
};

// What both measurers share: lines broken without limit (`paragraphEnds[i]`
// when the line after line i starts a new paragraph) become the lines shown
// in the box. Lines past the box's count or height are left out; when the
// last line shown is in a paragraph of a truncating mode it is replaced by
// `truncate(first index of that line, end of its paragraph, whether it
// starts the paragraph, the mode)`, the rest of its paragraph on one line
// with an ellipsis. Then lines are stacked (line and paragraph spacing) and
// each paragraph aligned and indented by its own style; answers the used
// size.
struct LineFitting {
    std::vector<TextLine> lines;
    std::vector<bool> paragraphEnds;
    bool truncated = false;
};
template <class Truncate> LineFitting fitLines(std::vector<TextLine> lines, std::vector<bool> paragraphEnds,
                                               const TextBox& box, const AttributedString& text, Truncate&& truncate);
// Sets the origins of the lines of `text` and answers the used size.
Size stackLines(std::vector<TextLine>& lines, const std::vector<bool>& paragraphEnds, const TextBox& box,
                const ParagraphStyle& style, const AttributedString& text);
// The style of the paragraph that starts at the index: its first character's, the default without one.
ParagraphStyle paragraphStyleAt(const AttributedString& text, std::uint32_t index);
// How the paragraph that starts at the index breaks its lines: as its style
// says, as the box says when it has none.
LineBreakMode lineBreakModeAt(const AttributedString& text, std::uint32_t index, const TextBox& box);
// How the paragraph that starts at the index is aligned: as its style says,
// as the box says when it has none or a natural alignment.
TextAlignment alignmentAt(const AttributedString& text, std::uint32_t index, const TextBox& box);
// How far the first line of a paragraph in that style is indented in the box.
double firstLineIndent(const ParagraphStyle& style, const TextBox& box);
// How many of the lines the box shows (at least one when there are lines).
std::size_t visibleLineCount(const std::vector<TextLine>& lines, const std::vector<bool>& paragraphEnds,
                             const TextBox& box, const ParagraphStyle& style);
// The same count kept as lines come, so that a measurer can stop breaking
// lines once the box is full.
class VisibleLines {
public:
    VisibleLines(const TextBox& box, const ParagraphStyle& style) : box_(box), style_(style) {}
    // Counts the line if the box shows it; false once the box is full.
    bool add(const TextLine& line, bool paragraphEnd);
    std::size_t count() const { return count_; }
    bool full() const { return full_; }

private:
    const TextBox box_;
    const ParagraphStyle style_;
    std::size_t count_ = 0;
    double y_ = 0;
    bool full_ = false;
};
bool isTruncating(LineBreakMode mode);

template <class Truncate> LineFitting fitLines(std::vector<TextLine> lines, std::vector<bool> paragraphEnds,
                                               const TextBox& box, const AttributedString& text, Truncate&& truncate)
{
    LineFitting out;
    const std::size_t shown = visibleLineCount(lines, paragraphEnds, box, text.paragraphStyle());
    out.truncated = shown < lines.size();
    if (out.truncated && shown > 0) {
        // The mode of the paragraph that holds the last line shown.
        std::size_t start = shown - 1;
        while (start > 0 && !paragraphEnds[start - 1])
            --start;
        const LineBreakMode mode = lineBreakModeAt(text, lines[start].range.location, box);
        if (isTruncating(mode)) {
            std::uint32_t end = lines[shown - 1].range.location + lines[shown - 1].range.length;
            for (std::size_t i = shown - 1; i < lines.size(); ++i) {
                end = lines[i].range.location + lines[i].range.length;
                if (paragraphEnds[i])
                    break;
            }
            lines[shown - 1] = truncate(lines[shown - 1].range.location, end, start == shown - 1, mode);
        }
    }
    lines.resize(shown);
    paragraphEnds.resize(shown);
    for (const TextLine& line : lines)
        out.truncated = out.truncated || line.truncated;
    out.lines = std::move(lines);
    out.paragraphEnds = std::move(paragraphEnds);
    return out;
}

} // namespace tov::gfx
