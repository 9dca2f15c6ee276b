// Hit testing over laid-out lines, and the line fitting both measurers share.
#include "graphics/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace tov::gfx {

// Chooses how many broken lines a box shows, places them, and answers questions about points,
// indexes and rectangles from the result. VisibleLines judges lines one at a time, and
// visibleLineCount runs it over a finished list. stackLines then sets the origins, with alignment
// and indent taken from each paragraph's style and the box as fallback. The TextLayout queries
// only read lines_, so origins and carets must be filled in before they are called.
bool isTruncating(LineBreakMode mode)
{
    return mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateTail ||
           mode == LineBreakMode::TruncateMiddle;
}

namespace {

// Without a box width an indent is still kept to what drawing can place.
constexpr double kMaximumIndent = 10000;

double gapAfter(bool paragraphEnd, const ParagraphStyle& style)
{
    return style.lineSpacing + (paragraphEnd ? style.paragraphSpacing : 0);
}

TextAlignment alignmentIn(const ParagraphStyle& style, const TextBox& box)
{
    return style.alignment == TextAlignment::Natural ? box.alignment : style.alignment;
}

} // namespace

ParagraphStyle paragraphStyleAt(const AttributedString& text, std::uint32_t index)
{
    return text.attributesAt(index).paragraphStyle.value_or(ParagraphStyle{});
}

LineBreakMode lineBreakModeAt(const AttributedString& text, std::uint32_t index, const TextBox& box)
{
    const std::optional<ParagraphStyle> style = text.attributesAt(index).paragraphStyle;
    return style ? style->lineBreakMode : box.lineBreakMode;
}

TextAlignment alignmentAt(const AttributedString& text, std::uint32_t index, const TextBox& box)
{
    return alignmentIn(paragraphStyleAt(text, index), box);
}

double firstLineIndent(const ParagraphStyle& style, const TextBox& box)
{
    // A negative indent also reads as 0. In a box 300 wide an indent of 500 becomes 300.
    const double indent = style.firstLineHeadIndent;
    // Not a number reads as 0.
    return indent > 0 ? std::min(indent, box.width > 0 ? box.width : kMaximumIndent) : 0.0;
}

bool VisibleLines::add(const TextLine& line, bool paragraphEnd)
{
    // Once a line is refused the box stays full, so a shorter line coming later cannot appear
    // after a gap in the text.
    if (full_ || (box_.numberOfLines > 0 && count_ >= static_cast<std::size_t>(box_.numberOfLines))) {
        full_ = true;
        return false;
    }
    if (box_.height > 0) {
        const double bottom = y_ + line.ascent + line.descent;
        if (bottom > box_.height + 0.01 && count_ > 0) {
            full_ = true;
            return false;
        }
        y_ = bottom + gapAfter(paragraphEnd, style_);
    }
    ++count_;
    return true;
}

std::size_t visibleLineCount(const std::vector<TextLine>& lines, const std::vector<bool>& paragraphEnds,
                             const TextBox& box, const ParagraphStyle& style)
{
    VisibleLines visible(box, style);
    std::size_t i = 0;
    // Both vectors are read at the same index, so paragraphEnds needs an entry for each line.
    while (i < lines.size() && visible.add(lines[i], paragraphEnds[i]))
        ++i;
    return visible.count();
}

Size stackLines(std::vector<TextLine>& lines, const std::vector<bool>& paragraphEnds, const TextBox& box,
                const ParagraphStyle& style, const AttributedString& text)
{
    struct Place {
        TextAlignment alignment;
        double indent;
    };
    // Alignment needs the final width, which without a box width is known only after the last
    // line; the first pass therefore stores its choices here for the second.
    std::vector<Place> places(lines.size());
    double y = 0;
    double widest = 0;
    ParagraphStyle paragraph;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TextLine& line = lines[i];
        const bool first = i == 0 || paragraphEnds[i - 1];
        if (first)
            paragraph = paragraphStyleAt(text, line.range.location);
        places[i] = {alignmentIn(paragraph, box), first ? firstLineIndent(paragraph, box) : 0};
        line.origin.y = y + line.ascent;
        y = line.origin.y + line.descent;
        // No gap follows the last line, so the height ends at its descent. Spacing comes from the
        // one style passed in, unlike alignment and indent.
        if (i + 1 < lines.size())
            y += gapAfter(paragraphEnds[i], style);
        widest = std::max(widest, places[i].indent + line.width);
    }
    const double width = box.width > 0 ? box.width : widest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TextLine& line = lines[i];
        const double indent = places[i].indent;
        switch (places[i].alignment) {
        // Centres in the space right of the indent: width 200, indent 20 and a line of 100 give 20
        // + 80 / 2 = 60.
        case TextAlignment::Center: line.origin.x = indent + (width - indent - line.width) / 2; break;
        case TextAlignment::Right: line.origin.x = width - line.width; break;
        // Also taken when neither the paragraph nor the box settles a natural alignment.
        default: line.origin.x = indent; break;
        }
    }
    // Rounds up to a thousandth so the size is not short of the text. Taking off 1e-6 first keeps
    // floating-point noise from adding a step: 12300.0000000001 stays 12.3 instead of becoming
    // 12.301.
    return Size{std::ceil(widest * 1000 - 1e-6) / 1000, std::ceil(y * 1000 - 1e-6) / 1000};
}

// ---- hit testing -----------------------------------------------------------------

int TextLayout::lineForIndex(std::uint32_t index) const
{
    if (lines_.empty())
        return -1;
    // With lines covering 0 to 5 and 5 to 9, index 5 is on the second, since a wrapped line's end
    // is the next one's start. If the second starts at 6, after a break, index 5 stays on the
    // first.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const TextLine& line = lines_[i];
        if (index < line.range.location + line.range.length)
            return static_cast<int>(i);
        // A caret at the end of a paragraph's last line stays on it.
        if (index == line.range.location + line.range.length &&
            (i + 1 == lines_.size() || lines_[i + 1].range.location > index))
            return static_cast<int>(i);
    }
    return static_cast<int>(lines_.size()) - 1;
}

double TextLayout::offsetForIndex(const TextLine& line, std::uint32_t index) const
{
    if (line.carets.empty())
        return 0;
    // Returning here also keeps the unsigned subtraction below from wrapping round.
    if (index <= line.range.location)
        return line.carets.front();
    std::size_t i = std::min<std::size_t>(index - line.range.location, line.carets.size() - 1);
    // An index inside a surrogate pair steps back to the caret before the pair.
    while (i > 0 && std::isnan(line.carets[i]))
        --i;
    return line.carets[i];
}

Rect TextLayout::caretRect(std::uint32_t index) const
{
    const int i = lineForIndex(index);
    if (i < 0)
        return Rect{{0, 0}, {2, 0}};
    const TextLine& line = lines_[static_cast<std::size_t>(i)];
    const double x = line.origin.x + offsetForIndex(line, index);
    return Rect{{x, line.top()}, {2, line.ascent + line.descent}};
}

std::uint32_t TextLayout::characterIndexAtPoint(Point p) const
{
    if (lines_.empty())
        return 0;
    // The line whose band holds y (the nearest line above or below otherwise).
    std::size_t li = lines_.size() - 1;
    // Only bottoms are compared, so a point in the gap between two lines goes to the lower one,
    // and a point above the text to the first.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (p.y < lines_[i].bottom()) {
            li = i;
            break;
        }
    }
    const TextLine& line = lines_[li];
    const double x = p.x - line.origin.x;
    std::uint32_t best = line.range.location;
    double bestDistance = -1;
    for (std::size_t k = 0; k < line.carets.size(); ++k) {
        const std::uint32_t index = line.range.location + static_cast<std::uint32_t>(k);
        if (std::isnan(line.carets[k]))
            continue; // the middle of a surrogate pair
        const double d = std::fabs(line.carets[k] - x);
        // The strict comparison leaves a tie with the lower index.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = index;
        }
    }
    // A line that wraps puts the caret before its last character, not after the break.
    const bool wraps =
        li + 1 < lines_.size() && lines_[li + 1].range.location == line.range.location + line.range.length;
    // For a line covering 0 to 5 that wraps, a point far to the right finds 5, which lineForIndex
    // would put on the next line; answering 4 keeps the caret on this one.
    if (wraps && best == line.range.location + line.range.length && line.range.length > 0)
        best -= 1;
    return best;
}

std::uint32_t TextLayout::characterAtPoint(Point p) const
{
    for (const TextLine& line : lines_) {
        // Unlike the caret search, a point in a gap or outside the lines matches nothing.
        if (p.y < line.top() || p.y >= line.bottom())
            continue;
        const double x = p.x - line.origin.x;
        for (std::size_t k = 0; k + 1 < line.carets.size(); ++k) {
            std::size_t next = k + 1;
            // Passing over NaN gives a surrogate pair its whole width, reported under its first
            // index.
            while (next + 1 < line.carets.size() && std::isnan(line.carets[next]))
                ++next;
            const double a = line.carets[k], b = line.carets[next];
            // Carets may run right to left, so the edges are ordered first. The half-open test
            // gives a shared edge to one character only.
            if (!std::isnan(a) && x >= std::min(a, b) && x < std::max(a, b))
                return line.range.location + static_cast<std::uint32_t>(k);
        }
    }
    return fd::text::kNotFound;
}

std::vector<TextLayout::LinePiece> TextLayout::piecesForRange(fd::text::Range range) const
{
    std::vector<LinePiece> pieces;
    const std::uint32_t end = range.location + range.length;
    // Lines are in the text's order: skip those that end before the range.
    const auto first = std::partition_point(lines_.begin(), lines_.end(), [&](const TextLine& line) {
        return line.range.location + line.range.length <= range.location;
    });
    for (auto it = first; it != lines_.end() && it->range.location < end; ++it) {
        const TextLine& line = *it;
        const std::uint32_t a = std::max(range.location, line.range.location);
        const std::uint32_t b = std::min(end, line.range.location + line.range.length);
        if (b <= a)
            continue;
        const double x0 = offsetForIndex(line, a), x1 = offsetForIndex(line, b);
        pieces.push_back(
            {static_cast<std::size_t>(it - lines_.begin()),
             Rect{{line.origin.x + std::min(x0, x1), line.top()}, {std::fabs(x1 - x0), line.ascent + line.descent}}});
    }
    return pieces;
}

std::vector<Rect> TextLayout::rectsForRange(fd::text::Range range) const
{
    std::vector<Rect> rects;
    for (const LinePiece& piece : piecesForRange(range))
        rects.push_back(piece.rect);
    return rects;
}

} // namespace tov::gfx
