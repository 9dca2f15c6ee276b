// Text layout with fixed metrics: every character advances the same
// fraction of its point size, lines are as high as their largest font.
// Breaking follows the Pango measurer's rules: word breaks after white space
// and around CJK characters, a word too long for a line broken by
// character, hanging white space not counted in a line's width. A justified
// paragraph widens its spaces, or without spaces the gaps between its
// characters, until each line but its last fills the room.
#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tov::gfx {

namespace {

// One character to place, with its font and attributes already turned into numbers. The
// constructor fills glyphs_ with these in text order, newlines included. Lines are then cut as
// half-open ranges of positions in that list, while the ranges and carets of a TextLine count
// UTF-16 units; glyphAt leads from a unit index back to a position.
struct Glyph {
    std::uint32_t index = 0; // UTF-16
    std::uint32_t units = 1;
    char32_t cp = 0;
    double advance = 0;
    double ascent = 0;
    double descent = 0;
    bool space = false;
    bool cjk = false;
    bool placeholder = false;
    Color color;
};

bool isCjk(char32_t c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool isSpace(char32_t c)
{
    // A newline is not white space here: the constructor looks for it itself to end a paragraph.
    // U+3000 also lies in the ranges of isCjk, so an ideographic space carries both flags and
    // still hangs at a line's end.
    return c == ' ' || c == '\t' || c == 0x3000 || c == 0xA0;
}

// A stand-in shape per character, for drawing.
struct Mark {
    // Measured from the line's start; draw adds the origins.
    double x = 0;
    double advance = 0;
    double ascent = 0;
    // False for white space and placeholders: they keep a mark but paint nothing.
    bool visible = false;
    bool ellipsis = false;
    Color color;
};

class FixedLayout : public TextLayout {
public:
    FixedLayout(const AttributedString& text, const TextBox& box, const FixedMetricMeasurer::Metrics& metrics);

    void draw(Context& context, Point origin) const override;

private:
    // The glyphs [first, last) on one line; `stretch` is the width a justified line fills (0: none).
    TextLine makeLine(std::size_t first, std::size_t last, std::uint32_t emptyIndex, std::vector<Mark>& marks,
                      double stretch = 0) const;
    // What each glyph of a line is widened by to fill `width`.
    std::vector<double> justification(std::size_t first, std::size_t last, double width) const;
    TextLine truncate(std::uint32_t start, std::uint32_t end, const TextBox& box, std::vector<Mark>& marks) const;
    std::size_t glyphAt(std::uint32_t index) const;
    double ellipsisAdvance(std::size_t near) const;

    // A copy, so the layout does not lean on the measurer that made it.
    const FixedMetricMeasurer::Metrics metrics_;
    // Sorted by index, which the binary search in glyphAt relies on.
    std::vector<Glyph> glyphs_;
    // Parallel to lines_: entry i holds the shapes of line i, and draw pairs them by that index.
    std::vector<std::vector<Mark>> marks_;
    Font defaultFont_;
};

FixedLayout::FixedLayout(const AttributedString& text, const TextBox& box, const FixedMetricMeasurer::Metrics& metrics)
    : TextLayout(text), metrics_(metrics)
{
    // Without this return the loop below would still make one blank line, and ask for the
    // attributes at index 0 of a text that has no characters.
    if (text.empty())
        return;
    const ParagraphStyle style = text.paragraphStyle();
    // Glyphs from the UTF-16 units, with the attributes of their runs.
    const std::u16string units = fd::text::toUtf16(text.string());
    const auto& runs = text.runs();
    std::size_t run = 0;
    for (std::uint32_t i = 0; i < units.size();) {
        // The run index only moves forward, as glyphs are made in text order. Characters past the
        // end of the last run would keep its attributes.
        while (run + 1 < runs.size() && i >= runs[run].range.location + runs[run].range.length)
            ++run;
        const TextAttributes& a = runs[run].attributes;
        Glyph g;
        g.index = i;
        char32_t c = units[i];
        // A valid surrogate pair becomes one glyph of two units: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. An unpaired surrogate stays a glyph of its own with one unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            g.units = 2;
        }
        g.cp = c;
        const Font font = a.font.value_or(Font());
        // The floor of 0 keeps a strong negative kern from moving the pen backwards: 10 points at
        // a metric of 0.5 with a kern of -6 would give -1.
        g.advance = std::max(0.0, font.pointSize() * metrics.advance + a.kern.value_or(0));
        g.ascent = font.pointSize() * metrics.ascender;
        g.descent = font.pointSize() * metrics.descender;
        // A placeholder's own width replaces the advance, kern included, but its height can only
        // raise the line above what the font already asks for.
        if (a.placeholder) {
            g.placeholder = true;
            g.advance = a.placeholder->width;
            g.ascent = std::max(g.ascent, a.placeholder->ascent);
            g.descent = std::max(g.descent, a.placeholder->descent);
        }
        g.space = isSpace(c);
        g.cjk = isCjk(c);
        g.color = a.foregroundColor.value_or(Color::black());
        glyphs_.push_back(g);
        i += g.units;
    }

    // Lines without limit, paragraph by paragraph, each broken as its own mode says.
    std::vector<TextLine> lines;
    // In step with lines and marks: true where a line closes its paragraph and another one
    // follows.
    std::vector<bool> ends;
    std::vector<std::vector<Mark>> marks;
    std::size_t p = 0;
    // A text ending in a newline goes round once more with p at the end of the list, which yields
    // the blank last line: "a\n" makes two lines.
    while (true) {
        std::size_t pe = p;
        while (pe < glyphs_.size() && glyphs_[pe].cp != '\n')
            ++pe;
        std::size_t start = p;
        std::size_t i = p;
        double x = 0;
        // Position just after the latest break opportunity. 0 serves as none, because a usable
        // break must lie beyond start.
        std::size_t lastBreak = 0;
        const std::uint32_t paragraphStart = p < glyphs_.size() ? glyphs_[p].index : text.length();
        const LineBreakMode mode = lineBreakModeAt(text, paragraphStart, box);
        // A width of 0 or less means no limit, so the paragraph stays on one line, as it does when
        // clipped.
        const bool wrap = box.width > 0 && mode != LineBreakMode::Clip;
        const bool byWord = mode != LineBreakMode::CharWrap;
        const bool justified = alignmentAt(text, paragraphStart, box) == TextAlignment::Justified;
        // The indent narrows just the paragraph's first line; after a wrap room returns to the
        // full width.
        double room = box.width - firstLineIndent(paragraphStyleAt(text, paragraphStart), box);
        while (i < pe) {
            const Glyph& g = glyphs_[i];
            // White space never forces a wrap, the next inked glyph does. i > start puts at least
            // one glyph on a line, so a glyph wider than the room cannot loop forever. The small
            // tolerance keeps rounding in the sum from pushing out text that fits exactly. With
            // advances of 10 and a room of 50, "aaa bbb" overflows at the second b (60) and breaks
            // at position 4, after the space.
            if (wrap && !g.space && i > start && x + g.advance > room + 1e-9) {
                const std::size_t b = (byWord && lastBreak > start) ? lastBreak : i;
                marks.emplace_back();
                lines.push_back(makeLine(start, b, 0, marks.back(), justified ? room : 0));
                ends.push_back(false);
                // Scanning restarts at the break, so the glyphs carried over from the unfinished
                // word are measured again on the new line.
                start = i = b;
                x = 0;
                lastBreak = 0;
                room = box.width;
                continue;
            }
            x += g.advance;
            // The look-ahead allows a break before a CJK character even when a Latin letter
            // precedes it.
            if (g.space || g.cjk || (i + 1 < pe && glyphs_[i + 1].cjk))
                lastBreak = i + 1;
            ++i;
        }
        // The newline's index, or the text's length at the end; makeLine uses it to place a
        // paragraph without glyphs.
        const std::uint32_t at = pe < glyphs_.size() ? glyphs_[pe].index : text.length();
        marks.emplace_back();
        // No stretch is passed, which is what leaves a justified paragraph's last line at its
        // natural width.
        lines.push_back(makeLine(start, pe, at, marks.back()));
        ends.push_back(true);
        if (pe >= glyphs_.size())
            break;
        p = pe + 1;
    }
    // The very last line has no paragraph after it.
    ends.back() = false;

    std::vector<Mark> truncatedMarks;
    LineFitting fit = fitLines(std::move(lines), std::move(ends), box, text,
                               [&](std::uint32_t s, std::uint32_t e, bool first, LineBreakMode mode) {
                                   // truncate works on a copy of the box that carries the mode
                                   // handed in and, for a paragraph's first line, the width left
                                   // beside the indent.
                                   TextBox room = box;
                                   room.lineBreakMode = mode;
                                   if (first && box.width > 0)
                                       room.width -= firstLineIndent(paragraphStyleAt(text, s), box);
                                   return truncate(s, e, room, truncatedMarks);
                               });
    // Fitting may return fewer lines than were broken; the marks are cut to match so that both
    // lists keep the same indices.
    marks.resize(fit.lines.size());
    // The truncated line is the last one kept, so its marks, ellipsis included, replace those of
    // the full line.
    if (!truncatedMarks.empty() || (fit.lines.size() && fit.lines.back().truncated))
        marks.back() = truncatedMarks;
    lines_ = std::move(fit.lines);
    truncated_ = fit.truncated;
    size_ = stackLines(lines_, fit.paragraphEnds, box, style, text_);
    marks_ = std::move(marks);
}

std::size_t FixedLayout::glyphAt(std::uint32_t index) const
{
    // An index past the text gives glyphs_.size(), which callers can use as an exclusive end. An
    // index inside a surrogate pair gives the glyph after it.
    auto it = std::lower_bound(glyphs_.begin(), glyphs_.end(), index,
                               [](const Glyph& g, std::uint32_t i) { return g.index < i; });
    return static_cast<std::size_t>(it - glyphs_.begin());
}

double FixedLayout::ellipsisAdvance(std::size_t near) const
{
    if (glyphs_.empty())
        return 0;
    // The position may be one past the end, hence the clamp. A placeholder's width says nothing
    // about text, so the default font sizes the ellipsis there.
    const Glyph& g = glyphs_[std::min(near, glyphs_.size() - 1)];
    return g.placeholder ? defaultFont_.pointSize() * metrics_.advance : g.advance;
}

std::vector<double> FixedLayout::justification(std::size_t first, std::size_t last, double width) const
{
    std::vector<double> extra(last - first, 0.0);
    // White space at the line's end hangs: it is neither widened nor counted.
    std::size_t inked = last;
    while (inked > first && glyphs_[inked - 1].space)
        --inked;
    double natural = 0;
    std::size_t spaces = 0;
    for (std::size_t i = first; i < inked; ++i) {
        natural += glyphs_[i].advance;
        spaces += glyphs_[i].space;
    }
    // Spaces take all the slack if there are any; otherwise it goes between neighbouring glyphs,
    // one gap fewer than there are glyphs. A single glyph without spaces has no gap, and the
    // return below also avoids dividing by zero.
    const std::size_t gaps = spaces > 0 ? spaces : (inked > first ? inked - first - 1 : 0);
    if (gaps == 0 || natural >= width)
        return extra;
    // Eight glyphs of 10 with two spaces in a width of 100 leave 20, so each space grows by 10.
    // Four CJK glyphs of 20 in a width of 92 leave 12, so the three gaps grow by 4.
    const double each = (width - natural) / static_cast<double>(gaps);
    for (std::size_t i = first; i < inked; ++i) {
        // The last inked glyph gets nothing, so its right edge lands on the width.
        const bool gap = spaces > 0 ? glyphs_[i].space : i + 1 < inked;
        if (gap)
            extra[i - first] = each;
    }
    return extra;
}

TextLine FixedLayout::makeLine(std::size_t first, std::size_t last, std::uint32_t emptyIndex, std::vector<Mark>& marks,
                               double stretch) const
{
    TextLine line;
    if (first >= last) {
        line.range = {emptyIndex, 0};
        // A blank line has no character to take its height from, so it borrows the font of the one
        // before it, often the preceding newline.
        const TextAttributes a = text_.attributesAt(emptyIndex > 0 ? emptyIndex - 1 : 0);
        const Font font = a.font.value_or(Font());
        line.ascent = font.pointSize() * metrics_.ascender;
        line.descent = font.pointSize() * metrics_.descender;
        line.carets = {0};
        return line;
    }
    line.range = {glyphs_[first].index, glyphs_[last - 1].index + glyphs_[last - 1].units - glyphs_[first].index};
    const std::vector<double> extra =
        stretch > 0 ? justification(first, last, stretch) : std::vector<double>(last - first, 0.0);
    double x = 0;
    double inkEnd = 0;
    GlyphRun run;
    for (std::size_t i = first; i < last; ++i) {
        const Glyph& g = glyphs_[i];
        line.ascent = std::max(line.ascent, g.ascent);
        line.descent = std::max(line.descent, g.descent);
        line.carets.push_back(x);
        // Carets hold one entry per UTF-16 unit plus one for the line's end. Not-a-number fills
        // the slot in the middle of a surrogate pair, where no caret can stand, and keeps later
        // entries aligned with the text.
        if (g.units == 2)
            line.carets.push_back(std::numeric_limits<double>::quiet_NaN());
        // The mark keeps the plain advance: the widening of a justified line shows as a gap after
        // the shape.
        marks.push_back(Mark{x, g.advance, g.ascent, !g.space && !g.placeholder, false, g.color});
        // Attributes are compared by value, so neighbouring text runs with equal attributes merge
        // into one glyph run.
        const bool sameRun = i > first && text_.attributesAt(g.index) == text_.attributesAt(glyphs_[i - 1].index);
        if (!sameRun) {
            if (i > first)
                line.runs.push_back(run);
            run = GlyphRun{{g.index, 0}, x, 0, 0, 0};
        }
        run.range.length += g.units;
        run.width += g.advance + extra[i - first];
        run.ascent = std::max(run.ascent, g.ascent);
        run.descent = std::max(run.descent, g.descent);
        x += g.advance + extra[i - first];
        if (!g.space)
            inkEnd = x;
    }
    line.runs.push_back(run);
    line.carets.push_back(x);
    // White space at a wrap hangs past the line; at a paragraph's end it counts.
    const bool paragraphEnd = last >= glyphs_.size() || glyphs_[last].cp == '\n';
    // Wrapped "aaa " with advances of 10 is 30 wide; closing a paragraph it is 40. The last caret
    // is at 40 in both cases.
    line.width = paragraphEnd ? x : inkEnd;
    return line;
}

TextLine FixedLayout::truncate(std::uint32_t start, std::uint32_t end, const TextBox& box,
                               std::vector<Mark>& marks) const
{
    const std::size_t first = glyphAt(start);
    const std::size_t last = glyphAt(end);
    std::vector<Mark> all;
    TextLine whole = makeLine(first, last, start, all);
    // A line that fits comes back unchanged, without an ellipsis. Past this point the line is
    // wider than a positive width, so it has at least one glyph and glyphs_[first] may be read.
    if (box.width <= 0 || whole.width <= box.width + 1e-9) {
        marks = std::move(all);
        return whole;
    }
    const double dots = ellipsisAdvance(first);
    const double room = box.width - dots;
    // How many glyphs from the front and from the back fit beside the ellipsis.
    std::size_t head = first, tail = last;
    double used = 0;
    // With six glyphs of 10, a width of 45 and an ellipsis of 10, 35 remain for text: cutting the
    // tail of "abcdef" keeps "abc", cutting the head keeps "def".
    if (box.lineBreakMode == LineBreakMode::TruncateTail) {
        while (head < last && used + glyphs_[head].advance <= room + 1e-9)
            used += glyphs_[head++].advance;
        tail = last;
    } else if (box.lineBreakMode == LineBreakMode::TruncateHead) {
        head = first;
        while (tail > first && used + glyphs_[tail - 1].advance <= room + 1e-9)
            used += glyphs_[--tail].advance;
    } else {
        // Any other mode cuts the middle, taking glyphs from front and back in turn and stopping
        // at the first that does not fit. The same example takes a, f, b and leaves "ab" and "f"
        // around the ellipsis.
        bool front = true;
        while (head < tail) {
            const std::size_t next = front ? head : tail - 1;
            if (used + glyphs_[next].advance > room + 1e-9)
                break;
            used += glyphs_[next].advance;
            front ? ++head : --tail;
            front = !front;
        }
    }
    TextLine line;
    line.truncated = true;
    std::vector<Mark> headMarks, tailMarks;
    TextLine a = makeLine(first, head, start, headMarks);
    TextLine b = makeLine(tail, last, end, tailMarks);
    // The last caret and not the width: makeLine may leave hanging white space out of the width,
    // but the ellipsis must stand after it.
    const double headWidth = head > first ? a.carets.back() : 0;
    line.ascent = std::max({a.ascent, b.ascent, glyphs_[first].ascent});
    line.descent = std::max({a.descent, b.descent, glyphs_[first].descent});
    line.width = headWidth + dots + (tail < last ? b.carets.back() : 0);
    // With the middle cut, the range spans the elided characters too; with the head or tail cut,
    // it covers just the part kept.
    const std::uint32_t from = head > first ? a.range.location : (tail < last ? b.range.location : start);
    const std::uint32_t to = tail < last ? b.range.location + b.range.length : a.range.location + a.range.length;
    line.range = {from, to > from ? to - from : 0};
    for (GlyphRun r : (head > first ? a.runs : std::vector<GlyphRun>{}))
        line.runs.push_back(r);
    for (GlyphRun r : (tail < last ? b.runs : std::vector<GlyphRun>{})) {
        // makeLine placed the back part as if it began a line, so its runs, carets and marks all
        // shift by the same amount.
        r.x += headWidth + dots;
        line.runs.push_back(r);
    }
    // Carets over the whole range: the elided characters sit at the ellipsis.
    line.carets.assign(line.range.length + 1, headWidth);
    // For "ab", ellipsis, "f" the carets become 0, 10, 20, 20, 20, 30, 40: the front part's, the
    // ellipsis' left edge for the elided characters, then the shifted back part's.
    for (std::size_t k = 0; head > first && k + 1 < a.carets.size() && k < line.carets.size(); ++k)
        line.carets[k] = a.carets[k];
    if (tail < last) {
        const std::size_t offset = b.range.location - line.range.location;
        for (std::size_t k = 0; k < b.carets.size() && offset + k < line.carets.size(); ++k)
            line.carets[offset + k] = b.carets[k] + headWidth + dots;
    } else {
        // With nothing kept at the back, the end caret goes behind the ellipsis.
        line.carets.back() = headWidth + dots;
    }
    marks = headMarks;
    // The ellipsis takes its height and colour from the line's first glyph.
    marks.push_back(Mark{headWidth, dots, glyphs_[first].ascent, true, true, glyphs_[first].color});
    for (Mark m : tailMarks) {
        m.x += headWidth + dots;
        marks.push_back(m);
    }
    return line;
}

void FixedLayout::draw(Context& context, Point origin) const
{
    for (std::size_t i = 0; i < lines_.size() && i < marks_.size(); ++i) {
        const TextLine& line = lines_[i];
        for (const Mark& m : marks_[i]) {
            if (!m.visible)
                continue;
            context.setFillColor(m.color);
            const double x = origin.x + line.origin.x + m.x;
            const double base = origin.y + line.origin.y;
            if (m.ellipsis) {
                // Three square dots: for an advance of 10 they start at 1.5, 4.5 and 7.5, are 1.5
                // wide and end 0.5 above the baseline.
                for (int d = 0; d < 3; ++d)
                    context.fillRect(Rect{{x + m.advance * (0.15 + 0.3 * d), base - m.advance * 0.2},
                                          {m.advance * 0.15, m.advance * 0.15}});
                continue;
            }
            // A block standing on the baseline, inset by a tenth on both sides so that
            // neighbouring characters stay apart.
            context.fillRect(Rect{{x + m.advance * 0.1, base - m.ascent * 0.7}, {m.advance * 0.8, m.ascent * 0.7}});
        }
    }
}

} // namespace

std::shared_ptr<const TextLayout> FixedMetricMeasurer::layout(const AttributedString& text, const TextBox& box)
{
    return std::make_shared<FixedLayout>(text, box, metrics_);
}

FontMetrics FixedMetricMeasurer::metrics(const Font& font)
{
    const double a = font.pointSize() * metrics_.ascender;
    const double d = font.pointSize() * metrics_.descender;
    // Line height is ascent plus descent, with no extra leading.
    return FontMetrics{a, d, a + d};
}

} // namespace tov::gfx
