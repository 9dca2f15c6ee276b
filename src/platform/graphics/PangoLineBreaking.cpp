// Breaking a paragraph into lines a window at a time, every window in the
// paragraph's direction: Pango breaks each window by word; by character,
// the widths of the characters of a window laid out on one line decide the
// breaks. The lines near a cut are laid out again with the next window.
#include "graphics/PangoTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tov::gfx {

namespace {

// The byte offset of each UTF-16 index, from the map utf16Indexes makes
// (the second half of a surrogate pair maps to the character's start).
std::vector<std::size_t> byteOffsets(const std::vector<std::uint32_t>& units)
{
    std::vector<std::size_t> bytes(units.back() + 1, units.size() - 1);
    for (std::size_t b = units.size() - 1; b-- > 0;) {
        bytes[units[b]] = b;
        if (units[b + 1] == units[b] + 2)
            bytes[units[b] + 1] = b;
    }
    return bytes;
}

// Marks that may not start a line (closing brackets and quotes, stops,
// commas, colons) or end one (opening brackets and quotes).
bool closes(gunichar c)
{
    switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_CLOSE_PUNCTUATION:
    case G_UNICODE_BREAK_CLOSE_PARENTHESIS:
    case G_UNICODE_BREAK_EXCLAMATION:
    case G_UNICODE_BREAK_INFIX_SEPARATOR:
    case G_UNICODE_BREAK_NON_STARTER:
    case G_UNICODE_BREAK_CONDITIONAL_JAPANESE_STARTER: return true;
    default: return g_unichar_type(c) == G_UNICODE_FINAL_PUNCTUATION;
    }
}

bool opens(gunichar c)
{
    return g_unichar_break_type(c) == G_UNICODE_BREAK_OPEN_PUNCTUATION ||
           g_unichar_type(c) == G_UNICODE_INITIAL_PUNCTUATION;
}

// For each UTF-16 index of the text, whether a character wrap may break the
// line there: at any of Pango's character breaks, except before a closing
// mark or after an opening one.
std::vector<bool> characterBreaks(PangoLayout* layout, std::string_view text, const std::vector<std::uint32_t>& units)
{
    std::vector<bool> breaks(units.back() + 1, false);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    gunichar before = 0;
    int c = 0;
    for (const char* p = text.data(); p < text.data() + text.size() && c < count; p = g_utf8_next_char(p), ++c) {
        const gunichar here = g_utf8_get_char(p);
        if (c > 0 && attrs[c].is_char_break && !closes(here) && !opens(before))
            breaks[units[static_cast<std::size_t>(p - text.data())]] = true;
        before = here;
    }
    breaks.back() = true;
    return breaks;
}

// Where each character of the line would start were its runs placed in the
// text's order (NaN where its caret is): what a piece of the line measures,
// whichever way its runs go.
std::vector<double> logicalCarets(const TextLine& line)
{
    std::vector<const GlyphRun*> runs;
    for (const GlyphRun& run : line.runs)
        runs.push_back(&run);
    std::sort(runs.begin(), runs.end(),
              [](const GlyphRun* a, const GlyphRun* b) { return a->range.location < b->range.location; });
    std::vector<double> x = line.carets;
    double at = 0;
    for (const GlyphRun* run : runs) {
        const std::uint32_t first = run->range.location - line.range.location;
        for (std::uint32_t u = first; u < first + run->range.length && u < x.size(); ++u)
            x[u] = line.carets[u] - run->x + at;
        at += run->width;
    }
    x.back() = at;
    return x;
}

// The lines of a window that end this close to where it was cut are laid
// out again in the next one: their breaks and widths may depend on what
// follows the cut.
constexpr std::size_t kCutMargin = 64;

} // namespace

namespace detail {

std::size_t PangoTextLayout::cutAt(Span paragraph, std::size_t window) const
{
    if (paragraph.to - paragraph.from <= window)
        return paragraph.to;
    std::size_t cut = paragraph.from + window;
    while ((static_cast<unsigned char>(text_.string()[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void PangoTextLayout::layoutByWord(Span paragraph, const TextBox& box, Shaping shaping, std::vector<TextLine>& lines,
                                   std::vector<bool>& ends, const std::function<bool()>& full)
{
    const std::string& s = text_.string();
    const bool wraps = wrappingOf(box.lineBreakMode, box) == Wrapping::Word;
    std::size_t window = windowBytes_;
    while (true) {
        const std::size_t cut = wraps ? cutAt(paragraph, window) : paragraph.to;
        const bool last = cut == paragraph.to;
        GPtr<PangoLayout> layout = makeLayout(text_, paragraph.from, cut, box, shaping);
        const std::string_view piece(s.data() + paragraph.from, cut - paragraph.from);
        const std::vector<std::uint32_t> units = utf16Indexes(piece);
        // Where the lines kept end: the next window starts there.
        std::size_t kept = 0;
        for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l; l = l->next) {
            auto* pl = static_cast<PangoLayoutLine*>(l->data);
            const auto end = static_cast<std::size_t>(pl->start_index + pl->length);
            if (!last && (!l->next || end + kCutMargin > piece.size())) {
                kept = static_cast<std::size_t>(pl->start_index);
                break;
            }
            lines.push_back(readLine(pl, piece, units, paragraph.unit));
            sources_.push_back({pl, paragraph.from});
            ends.push_back(!l->next || static_cast<PangoLayoutLine*>(l->next->data)->is_paragraph_start);
        }
        if (kept == 0 && !last) {
            // One line longer than the window.
            window *= 2;
            continue;
        }
        layouts_.push_back(std::move(layout));
        if (last || full())
            return;
        // Windows past the first start inside the paragraph: without its indent, in its direction.
        shaping.fromStart = false;
        shaping.indent = 0;
        paragraph.unit += units[kept];
        paragraph.from += kept;
    }
}

void PangoTextLayout::layoutByCharacter(Span paragraph, const TextBox& box, const Shaping& shaping,
                                        std::vector<TextLine>& lines, std::vector<bool>& ends,
                                        const std::function<bool()>& full)
{
    const std::string& s = text_.string();
    TextBox unbounded;
    unbounded.lineBreakMode = LineBreakMode::Clip;
    // Each window and line in the paragraph's direction: alone, a line may
    // start with no strong character, or with one of the other direction.
    Shaping plain;
    plain.fallback = shaping.fallback;
    plain.direction = shaping.direction;
    plain.fromStart = false;
    // The line of the bytes [from, to) of the text, whose first character has the UTF-16 index `unit`.
    auto add = [&](std::size_t from, std::size_t to, std::uint32_t unit, bool paragraphEnd, double room) {
        TextBox own = unbounded;
        Shaping how = plain;
        if (shaping.justification != Justification::None && !paragraphEnd) {
            own.width = room;
            own.lineBreakMode = LineBreakMode::CharWrap;
            how.justification = Justification::AllLines;
        }
        GPtr<PangoLayout> layout = makeLayout(text_, from, to, own, how);
        // Alone a line may measure a hair wider than within its paragraph: it is left as it is.
        if (pango_layout_get_line_count(layout.get()) > 1)
            layout = makeLayout(text_, from, to, unbounded, plain);
        const std::string_view piece(s.data() + from, to - from);
        PangoLayoutLine* pl = pango_layout_get_line_readonly(layout.get(), 0);
        lines.push_back(readLine(pl, piece, utf16Indexes(piece), unit));
        sources_.push_back({pl, from});
        ends.push_back(paragraphEnd);
        layouts_.push_back(std::move(layout));
    };
    if (paragraph.from == paragraph.to) {
        add(paragraph.from, paragraph.to, paragraph.unit, true, box.width);
        return;
    }
    // The characters' places come from one line of a window of the paragraph at a time.
    double indent = shaping.indent;
    std::size_t window = windowBytes_;
    while (true) {
        const std::size_t cut = cutAt(paragraph, window);
        const bool last = cut == paragraph.to;
        GPtr<PangoLayout> whole = makeLayout(text_, paragraph.from, cut, unbounded, plain);
        const std::string_view text(s.data() + paragraph.from, cut - paragraph.from);
        const std::vector<std::uint32_t> units = utf16Indexes(text);
        const std::vector<std::size_t> bytes = byteOffsets(units);
        const std::vector<double> x =
            logicalCarets(readLine(pango_layout_get_line_readonly(whole.get(), 0), text, units, 0));
        const std::vector<bool> breakable = characterBreaks(whole.get(), text, units);
        std::uint32_t from = 0;
        const auto length = static_cast<std::uint32_t>(x.size() - 1);
        while (from < length) {
            const double room = box.width - (from == 0 ? indent : 0);
            std::uint32_t to = from + 1;
            while (to < length && std::isnan(x[to]))
                ++to;
            // As many characters as fit, at least one.
            for (std::uint32_t next = to + 1; next <= length; ++next) {
                if (std::isnan(x[next]))
                    continue;
                if (x[next] - x[from] > room + 1e-6)
                    break;
                to = next;
            }
            // A line may not start with closing punctuation (nor end with
            // opening): the break moves back to where one may be, unless
            // the whole line would go.
            if (to < length && !breakable[to]) {
                std::uint32_t back = to - 1;
                while (back > from && !breakable[back])
                    --back;
                if (back > from)
                    to = back;
            }
            // Near the cut, what may break and the widths depend on what follows it.
            if (!last && bytes[to] + kCutMargin > text.size())
                break;
            add(paragraph.from + bytes[from], paragraph.from + bytes[to], paragraph.unit + from, to == length, room);
            from = to;
        }
        if (last)
            return;
        if (from == 0) {
            window *= 2;
            continue;
        }
        if (full())
            return;
        indent = 0;
        paragraph.unit += from;
        paragraph.from += bytes[from];
    }
}

} // namespace detail

} // namespace tov::gfx
