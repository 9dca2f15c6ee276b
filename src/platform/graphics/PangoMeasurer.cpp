// Text layout with Pango: Pango breaks the lines and shapes the glyphs; line
// positions (spacing, alignment, indents, truncation of the last line shown)
// are ours, so that both measurers place lines alike. All Pango work runs
// under one lock, so layouts may be made and drawn on any thread. Lengths
// are kept within what Pango's integer units and Cairo can take: one text's
// attributes must never break the drawing of another.
#include "graphics/Context.h"
#include "graphics/GlyphPicture.h"
#include "graphics/PangoTextLayout.h"
#include "graphics/TextMeasurer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

namespace tov::gfx {

namespace {

using detail::GPtr;
using detail::Justification;
using detail::PangoTextLayout;
using detail::Piece;
using detail::Shaping;

std::mutex& pangoMutex()
{
    static std::mutex m;
    return m;
}

struct DescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<PangoFontDescription, DescriptionFree>;

double fromPango(int units)
{
    return static_cast<double>(units) / PANGO_SCALE;
}

// Far past any screen, and well inside Pango's integer units.
constexpr double kMaximumPangoPoints = 1e6;
// Outlines are given in percent of the point size.
constexpr double kMaximumStrokePercent = 100;
// The slant of italic runs: x moves by this share of the height above the baseline.
constexpr double kItalicSlant = 0.2;

int toPango(double points)
{
    if (std::isnan(points))
        return 0;
    return static_cast<int>(std::lround(std::clamp(points, -kMaximumPangoPoints, kMaximumPangoPoints) * PANGO_SCALE));
}

// Not a number reads as no outline.
double strokePercent(const TextAttributes& a)
{
    const double width = a.strokeWidth.value_or(0);
    return std::isnan(width) ? 0.0 : std::clamp(width, -kMaximumStrokePercent, kMaximumStrokePercent);
}

bool isItalic(const TextAttributes& a)
{
    return a.font && a.font->style() == FontStyle::Italic;
}

// One font map for the process, and a context for each base direction.
// Metrics are not hinted, so that a layout measures the same at every scale
// it is drawn at.
PangoContext* makeContext(PangoFontMap* map, PangoDirection direction)
{
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(c, pango_language_from_string("zh-cn"));
    pango_context_set_base_dir(c, direction);
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
}

PangoContext* pangoContext(PangoDirection direction = PANGO_DIRECTION_LTR)
{
    static PangoFontMap* map = pango_cairo_font_map_new();
    static PangoContext* leftToRight = makeContext(map, PANGO_DIRECTION_LTR);
    static PangoContext* rightToLeft = makeContext(map, PANGO_DIRECTION_RTL);
    return direction == PANGO_DIRECTION_RTL ? rightToLeft : leftToRight;
}

// Italics are never asked of Pango: the system face has none, and whether
// fontconfig makes one up depends on the machine; drawGlyphs slants them.
// The emoji face is never named: the system's fontconfig reads a family
// list holding it as a request for emoji and sorts that face first, so its
// digits, spaces and colons would win over the text face's. Pango falls
// back to it for emoji on its own.
DescriptionPtr describe(const Font& font)
{
    DescriptionPtr d(pango_font_description_new());
    const std::string system = Font::systemFamily();
    const std::string family = font.isSystem() ? system : font.familyName() + "," + system;
    pango_font_description_set_family(d.get(), family.c_str());
    pango_font_description_set_weight(d.get(),
                                      font.weight() == FontWeight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d.get(), std::max(1.0, font.pointSize()) * PANGO_SCALE);
    return d;
}

const Font& fontOf(const TextAttributes& a)
{
    static const Font system;
    return a.font ? *a.font : system;
}

// The run of the text that holds the byte (the last one past the end).
std::size_t runAtByte(const std::vector<AttributedString::Run>& runs, std::size_t byte)
{
    const auto after = std::upper_bound(runs.begin(), runs.end(), byte,
                                        [](std::size_t b, const AttributedString::Run& r) { return b < r.byteStart; });
    return after == runs.begin() ? 0 : static_cast<std::size_t>(after - runs.begin()) - 1;
}

// The byte offset of a UTF-16 index of the text (its end past the end).
std::size_t byteOffset(const AttributedString& text, std::uint32_t index)
{
    const std::vector<AttributedString::Run>& runs = text.runs();
    const auto after = std::upper_bound(runs.begin(), runs.end(), index,
                                        [](std::uint32_t i, const auto& r) { return i < r.range.location; });
    if (after == runs.begin())
        return 0;
    const AttributedString::Run& run = *(after - 1);
    const std::string_view part(text.string().data() + run.byteStart, run.byteEnd - run.byteStart);
    return run.byteStart + fd::text::utf8Offset(part, std::min(index - run.range.location, run.range.length));
}

// Fonts that Pango is asked for alike (italics are drawn slanted by us).
bool sameFace(const Font& a, const Font& b)
{
    return a.isSystem() == b.isSystem() && a.weight() == b.weight() && a.pointSize() == b.pointSize() &&
           (a.isSystem() || a.familyName() == b.familyName());
}

// Adds Pango's attributes for the bytes [from, to) of the text, placed from
// `at` on: fonts, letter spacing and placeholders. Colours and outlines are
// ours to draw: Pango splits each run of a line at the colours by walking
// the attribute list from its start, which over one long paragraph of many
// colours costs the square of its length.
void addAttributes(PangoAttrList* list, const AttributedString& text, std::size_t from, std::size_t to, std::size_t at)
{
    const std::vector<AttributedString::Run>& runs = text.runs();
    auto insert = [&](PangoAttribute* attribute, std::size_t start, std::size_t end) {
        attribute->start_index = static_cast<guint>(std::max(start, from) - from + at);
        attribute->end_index = static_cast<guint>(std::min(end, to) - from + at);
        pango_attr_list_insert(list, attribute);
    };
    std::size_t fontEnd = 0;
    for (std::size_t i = runAtByte(runs, from); i < runs.size() && runs[i].byteStart < to; ++i) {
        const AttributedString::Run& run = runs[i];
        const TextAttributes& a = run.attributes;
        // One font attribute over neighbouring runs of one face (runs that
        // differ in colour, or upright and italic): Pango starts a new item,
        // and shapes it apart, wherever a font attribute starts.
        if (i >= fontEnd) {
            const Font& font = fontOf(a);
            fontEnd = i + 1;
            while (fontEnd < runs.size() && runs[fontEnd].byteStart < to &&
                   sameFace(fontOf(runs[fontEnd].attributes), font))
                ++fontEnd;
            DescriptionPtr d = describe(font);
            insert(pango_attr_font_desc_new(d.get()), run.byteStart, runs[fontEnd - 1].byteEnd);
        }
        if (a.kern) {
            const double kern = std::clamp(*a.kern, -Font::kMaximumPointSize, Font::kMaximumPointSize);
            insert(pango_attr_letter_spacing_new(toPango(kern)), run.byteStart, run.byteEnd);
        }
        if (a.placeholder) {
            const TextPlaceholder& p = *a.placeholder;
            PangoRectangle box{0, -toPango(p.ascent), toPango(p.width), toPango(p.ascent + p.descent)};
            insert(pango_attr_shape_new(&box, &box), run.byteStart, run.byteEnd);
        }
    }
}

// Glyphs in one set of attributes from the start of their baseline: in
// their colour (the fill colour without one), outlined, italics leaning
// from the baseline.
void drawGlyphs(cairo_t* cr, PangoFont* font, PangoGlyphString& glyphs, Point at, const TextAttributes& a,
                const Color& fill)
{
    const Color colour = a.foregroundColor && !a.foregroundColor->pattern ? *a.foregroundColor : fill;
    const double stroke = strokePercent(a);
    cairo_save(cr);
    cairo_translate(cr, at.x, at.y);
    if (isItalic(a)) {
        cairo_matrix_t slant;
        cairo_matrix_init(&slant, 1, 0, -kItalicSlant, 1, 0, 0);
        cairo_transform(cr, &slant);
    }
    cairo_move_to(cr, 0, 0);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
    if (stroke == 0) {
        pango_cairo_show_glyph_string(cr, font, &glyphs);
        cairo_restore(cr);
        return;
    }
    pango_cairo_glyph_string_path(cr, font, &glyphs);
    if (stroke < 0)
        cairo_fill_preserve(cr);
    const Color outline = a.strokeColor.value_or(colour);
    cairo_set_source_rgba(cr, outline.red, outline.green, outline.blue, outline.alpha);
    cairo_set_line_width(cr, std::fabs(stroke) / 100 * fontOf(a).pointSize());
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The direction of a paragraph's first strong character (left to right
// without one): what Pango resolves for a layout of the whole paragraph.
PangoDirection baseDirection(std::string_view paragraph)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const PangoDirection found = pango_find_base_dir(
        paragraph.data(), static_cast<int>(std::min<std::size_t>(paragraph.size(), std::numeric_limits<int>::max())));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return found == PANGO_DIRECTION_RTL ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
}

// The item of the line's ellipsis, if it has one.
const PangoItem* ellipsisOf(PangoLayoutLine* line)
{
    for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
        const PangoItem* item = static_cast<PangoGlyphItem*>(r->data)->item;
        if ((item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) != 0)
            return item;
    }
    return nullptr;
}

// Whether the ellipsis of a layout of the two pieces leaves out where they
// were cut from the text between them (at the tail, all of the second; in
// the middle, most of each).
bool leavesOutTheCut(PangoLayout* layout, const std::array<Piece, 2>& pieces, LineBreakMode mode)
{
    const PangoItem* item = ellipsisOf(pango_layout_get_line_readonly(layout, 0));
    if (!item)
        return false;
    const std::size_t joint = pieces[0].to - pieces[0].from;
    const std::size_t tail = pieces[1].to - pieces[1].from;
    const auto start = static_cast<std::size_t>(item->offset);
    const std::size_t end = start + static_cast<std::size_t>(item->length);
    if (mode == LineBreakMode::TruncateHead)
        return end > joint;
    if (mode == LineBreakMode::TruncateTail)
        return start < joint && end >= joint + tail;
    return start <= joint / 2 && end >= joint + tail / 2;
}

// Pango widens an ellipsis to all the room it frees: past a head or middle
// ellipsis that room shows as a gap. The ellipsis keeps its own width; what
// follows it moves back.
void tightenEllipsis(TextLine& line, PangoLayoutLine* pl)
{
    std::size_t k = 0;
    for (GSList* r = pl->runs; r && k < line.runs.size(); r = r->next, ++k) {
        auto* item = static_cast<PangoGlyphItem*>(r->data);
        if ((item->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) == 0)
            continue;
        int natural = 0;
        for (int g = 0; g < item->glyphs->num_glyphs; ++g) {
            PangoRectangle logical;
            pango_font_get_glyph_extents(item->item->analysis.font, item->glyphs->glyphs[g].glyph, nullptr, &logical);
            natural += logical.width;
        }
        GlyphRun& ellipsis = line.runs[k];
        const double wide = ellipsis.width;
        const double extra = wide - fromPango(natural);
        if (extra <= 0)
            return;
        ellipsis.width -= extra;
        for (std::size_t j = k + 1; j < line.runs.size(); ++j)
            line.runs[j].x -= extra;
        for (double& caret : line.carets) {
            if (caret >= ellipsis.x + wide - 1e-9)
                caret -= extra;
            else if (caret > ellipsis.x)
                caret = ellipsis.x + (caret - ellipsis.x) * ellipsis.width / wide;
        }
        line.width -= extra;
        return;
    }
}

} // namespace

namespace detail {

// A Pango layout of pieces of the text, one after the other.
GPtr<PangoLayout> makeLayout(const AttributedString& text, std::span<const Piece> pieces, const TextBox& box,
                             const Shaping& shaping)
{
    GPtr<PangoLayout> layout(pango_layout_new(pangoContext(shaping.direction)));
    PangoLayout* l = layout.get();
    DescriptionPtr d = describe(shaping.fallback);
    pango_layout_set_font_description(l, d.get());
    pango_layout_set_auto_dir(l, shaping.fromStart);
    const std::string& s = text.string();
    PangoAttrList* list = pango_attr_list_new();
    std::string joined;
    for (const Piece& piece : pieces) {
        addAttributes(list, text, piece.from, piece.to, joined.size());
        if (pieces.size() > 1)
            joined.append(s, piece.from, piece.to - piece.from);
    }
    if (pieces.size() == 1)
        pango_layout_set_text(l, s.data() + pieces[0].from, static_cast<int>(pieces[0].to - pieces[0].from));
    else
        pango_layout_set_text(l, joined.data(), static_cast<int>(joined.size()));
    pango_layout_set_attributes(l, list);
    pango_attr_list_unref(list);
    if (box.width > 0 && box.lineBreakMode != LineBreakMode::Clip) {
        pango_layout_set_width(l, toPango(box.width));
        pango_layout_set_wrap(l, box.lineBreakMode == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        pango_layout_set_indent(l, toPango(shaping.indent));
        pango_layout_set_justify(l, shaping.justification != Justification::None);
        pango_layout_set_justify_last_line(l, shaping.justification == Justification::AllLines);
    }
    if (shaping.ellipsize) {
        const PangoEllipsizeMode mode = box.lineBreakMode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                        : box.lineBreakMode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                             : PANGO_ELLIPSIZE_END;
        pango_layout_set_ellipsize(l, mode);
    }
    return layout;
}

GPtr<PangoLayout> makeLayout(const AttributedString& text, std::size_t from, std::size_t to, const TextBox& box,
                             const Shaping& shaping)
{
    const Piece piece{from, to};
    return makeLayout(text, std::span(&piece, 1), box, shaping);
}

// UTF-16 index of every byte offset of the text (offsets inside a character
// map to the character's start).
std::vector<std::uint32_t> utf16Indexes(std::string_view text)
{
    std::vector<std::uint32_t> map(text.size() + 1, 0);
    std::uint32_t unit = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        for (std::size_t k = 0; k < n && i + k < text.size(); ++k)
            map[i + k] = unit;
        unit += n == 4 ? 2 : 1;
        i += n;
    }
    map[text.size()] = unit;
    return map;
}

TextLine PangoTextLayout::readLine(PangoLayoutLine* pl, std::string_view text, const std::vector<std::uint32_t>& units,
                                   std::uint32_t shift) const
{
    TextLine line;
    const auto start = static_cast<std::size_t>(pl->start_index);
    const auto end = std::min(text.size(), start + static_cast<std::size_t>(pl->length));
    line.range = {units[start] + shift, units[end] - units[start]};
    PangoRectangle logical;
    pango_layout_line_get_extents(pl, nullptr, &logical);
    line.ascent = -fromPango(logical.y);
    line.descent = fromPango(logical.height + logical.y);
    line.carets.assign(line.range.length + 1, std::numeric_limits<double>::quiet_NaN());
    double x = 0;
    for (GSList* r = pl->runs; r; r = r->next) {
        auto* item = static_cast<PangoGlyphItem*>(r->data);
        GlyphRun run;
        const auto itemStart = static_cast<std::size_t>(item->item->offset);
        const auto itemEnd = std::min(text.size(), itemStart + static_cast<std::size_t>(item->item->length));
        run.range = {units[itemStart] + shift, units[itemEnd] - units[itemStart]};
        run.x = x;
        run.width = fromPango(pango_glyph_string_get_width(item->glyphs));
        PangoRectangle runLogical;
        pango_glyph_string_extents(item->glyphs, item->item->analysis.font, nullptr, &runLogical);
        run.ascent = -fromPango(runLogical.y);
        run.descent = fromPango(runLogical.height + runLogical.y);
        // Caret positions from the logical widths of the run's characters.
        std::vector<int> widths(static_cast<std::size_t>(std::max(1, item->item->num_chars)));
        pango_glyph_item_get_logical_widths(item, text.data(), widths.data());
        double cx = x;
        std::size_t byte = itemStart;
        for (int c = 0; c < item->item->num_chars && byte < itemEnd; ++c) {
            const std::uint32_t u = units[byte] + shift - line.range.location;
            if (u < line.carets.size() && std::isnan(line.carets[u]))
                line.carets[u] = cx;
            cx += fromPango(widths[static_cast<std::size_t>(c)]);
            byte = static_cast<std::size_t>(g_utf8_next_char(text.data() + byte) - text.data());
        }
        x += run.width;
        line.runs.push_back(run);
    }
    line.carets.back() = x;
    if (!line.carets.empty() && std::isnan(line.carets.front()))
        line.carets.front() = 0;
    line.width = fromPango(logical.width);
    return line;
}

PangoTextLayout::PangoTextLayout(const AttributedString& text, const TextBox& box, std::size_t windowBytes)
    : TextLayout(text), windowBytes_(std::max<std::size_t>(windowBytes, 1))
{
    if (text_.empty())
        return;
    const ParagraphStyle style = text_.paragraphStyle();
    std::vector<TextLine> lines;
    std::vector<bool> ends;
    layoutByParagraph(box, lines, ends);
    std::optional<Source> replaced;
    LineFitting fit = fitLines(std::move(lines), std::move(ends), box, text_,
                               [&](std::uint32_t s, std::uint32_t, bool first, LineBreakMode mode) {
                                   TextBox room = box;
                                   room.lineBreakMode = mode;
                                   if (first && box.width > 0)
                                       room.width -= firstLineIndent(paragraphStyleAt(text_, s), box);
                                   TextLine line = truncate(s, mode, room);
                                   replaced = sources_.back();
                                   return line;
                               });
    // The last line shown may be one made again with an ellipsis.
    sources_.resize(fit.lines.size());
    if (replaced)
        sources_.back() = *replaced;
    lines_ = std::move(fit.lines);
    truncated_ = fit.truncated;
    size_ = stackLines(lines_, fit.paragraphEnds, box, style, text_);
}

TextLine PangoTextLayout::truncate(std::uint32_t start, LineBreakMode mode, const TextBox& room)
{
    // The rest of the paragraph from the line on, up to where Pango starts another.
    const std::string& s = text_.string();
    const std::size_t from = byteOffset(text_, start);
    std::size_t to = from;
    while (to < s.size() && s[to] != '\n' && s[to] != '\r' && s.compare(to, 3, "\u2029") != 0)
        ++to;
    Shaping shaping;
    shaping.ellipsize = true;
    // In the direction of the whole paragraph, which the line's own start may not show.
    const std::size_t paragraphStart = from == 0 ? 0 : s.rfind('\n', from - 1) + 1;
    shaping.direction = baseDirection(
        std::string_view(s).substr(paragraphStart, std::min(s.find('\n', from), s.size()) - paragraphStart));
    shaping.fromStart = false;
    // Pango's ellipsis costs the more the longer the text it cuts, and what
    // it leaves out matters only for the end of the line it goes to: it is
    // laid out over the start and end of the rest (tail: a right-to-left
    // paragraph that starts with digits has it on the left only when what
    // it covers reaches its words), its first character and its end (head,
    // which takes the first character's attributes), or its start and end
    // (middle), as long as it leaves out where these were cut from the rest
    // (at the tail, all of the end; in the middle, most of each, so that it
    // comes to rest as over the whole).
    std::array<Piece, 2> pieces;
    for (std::size_t piece = std::max<std::size_t>(windowBytes_ / 4, 1);; piece *= 4) {
        const Span rest{from, to, start};
        const std::size_t head = mode == LineBreakMode::TruncateHead
                                     ? static_cast<std::size_t>(g_utf8_next_char(s.data() + from) - s.data())
                                     : cutAt(rest, piece);
        pieces = {Piece{from, std::min(head, to)}, Piece{to, to}};
        pieces[1].from = std::max(pieces[0].to, startOfLast(rest, piece));
        const bool whole = pieces[0].to == pieces[1].from;
        if (whole)
            pieces = {Piece{from, to}, Piece{to, to}};
        layouts_.push_back(makeLayout(text_, std::span(pieces.data(), whole ? 1 : 2), room, shaping));
        if (whole || leavesOutTheCut(layouts_.back().get(), pieces, mode))
            break;
        layouts_.pop_back();
    }
    PangoLayout* l = layouts_.back().get();
    PangoLayoutLine* pl = pango_layout_get_line_readonly(l, 0);
    const Source source{pl, from, pieces[0].to - from, pieces[1].from - pieces[0].to};
    std::string joined = s.substr(from, pieces[0].to - from);
    joined.append(s, pieces[1].from, pieces[1].to - pieces[1].from);
    // Indexes past the joint jump over the characters left out.
    std::vector<std::uint32_t> units = utf16Indexes(joined);
    const std::uint32_t skipped =
        fd::text::utf16Length(std::string_view(s).substr(pieces[0].to, pieces[1].from - pieces[0].to));
    for (std::size_t b = source.joint; b < units.size(); ++b)
        units[b] += skipped;
    TextLine line = readLine(pl, joined, units, start);
    line.truncated = ellipsisOf(pl) != nullptr;
    sources_.push_back(source);
    if (!line.truncated || line.runs.empty())
        return line;
    // The characters skipped sit where the ellipsis does.
    const std::uint32_t jointUnit = units[source.joint];
    for (std::uint32_t u = jointUnit - skipped; u < jointUnit && u < line.carets.size(); ++u)
        line.carets[u] = line.carets[u > 0 ? u - 1 : 0];
    tightenEllipsis(line, pl);
    // The ellipsis stands in for the runs it covers: the last in the text
    // for the tail, the first for the head (at either end of the line, as
    // the paragraph's direction has it). The carets follow the range: those
    // of the characters it keeps.
    const PangoItem* ellipsis = ellipsisOf(pl);
    std::size_t k = 0;
    for (GSList* r = pl->runs; r && static_cast<PangoGlyphItem*>(r->data)->item != ellipsis; r = r->next)
        ++k;
    const fd::text::Range dots = line.runs[std::min(k, line.runs.size() - 1)].range;
    if (mode == LineBreakMode::TruncateTail) {
        line.range.length = dots.location - line.range.location;
        line.carets.resize(line.range.length + 1);
    } else if (mode == LineBreakMode::TruncateHead) {
        const std::uint32_t after = dots.location + dots.length;
        line.carets.erase(line.carets.begin(),
                          line.carets.begin() + static_cast<std::ptrdiff_t>(after - line.range.location));
        line.range = {after, line.range.location + line.range.length - after};
    }
    if (!line.carets.empty() && std::isnan(line.carets.front()))
        line.carets.front() = line.runs.front().x;
    return line;
}

void PangoTextLayout::layoutByParagraph(const TextBox& box, std::vector<TextLine>& lines, std::vector<bool>& ends)
{
    const std::string& s = text_.string();
    VisibleLines visible(box, text_.paragraphStyle());
    std::size_t counted = 0;
    const std::function<bool()> full = [&] {
        while (counted < lines.size() && visible.add(lines[counted], ends[counted]))
            ++counted;
        return visible.full();
    };
    Span paragraph;
    while (true) {
        paragraph.to = std::min(s.find('\n', paragraph.from), s.size());
        const std::uint32_t start = paragraph.unit;
        Shaping shaping;
        shaping.fallback = fontOf(text_.attributesAt(start > 0 ? start - 1 : 0));
        shaping.indent = firstLineIndent(paragraphStyleAt(text_, start), box);
        // Once for the whole paragraph: a window past its start may hold no strong character.
        shaping.direction = baseDirection(std::string_view(s).substr(paragraph.from, paragraph.to - paragraph.from));
        if (alignmentAt(text_, start, box) == TextAlignment::Justified)
            shaping.justification = Justification::WrappedLines;
        TextBox own = box;
        own.lineBreakMode = lineBreakModeAt(text_, start, box);
        if (wrappingOf(own.lineBreakMode, box) == Wrapping::Character)
            layoutByCharacter(paragraph, own, shaping, lines, ends, full);
        else
            layoutByWord(paragraph, own, shaping, lines, ends, full);
        if (paragraph.to >= s.size() || full())
            break;
        paragraph.unit +=
            fd::text::utf16Length(std::string_view(s).substr(paragraph.from, paragraph.to - paragraph.from)) + 1;
        paragraph.from = paragraph.to + 1;
    }
    if (!ends.empty())
        ends.back() = false;
}

std::size_t PangoTextLayout::startOfLast(Span paragraph, std::size_t bytes) const
{
    if (paragraph.to - paragraph.from <= bytes)
        return paragraph.from;
    std::size_t start = paragraph.to - bytes;
    while ((static_cast<unsigned char>(text_.string()[start]) & 0xC0) == 0x80)
        ++start;
    return start;
}

PangoTextLayout::~PangoTextLayout()
{
    std::lock_guard lock(pangoMutex());
    layouts_.clear();
}

void PangoTextLayout::drawLine(cairo_t* cr, const TextLine& line, const Source& source, Point origin, const Color& fill,
                               const Rect& clip) const
{
    const std::vector<AttributedString::Run>& runs = text_.runs();
    const double y = origin.y + line.origin.y;
    // Room for glyphs that overhang their advance (italics lean, outlines widen).
    const double overhang = line.ascent + line.descent;
    if (y + line.descent + overhang < clip.minY() || y - line.ascent - overhang > clip.maxY())
        return;
    std::size_t at = 0;
    // The run of the text that holds a glyph's characters.
    auto runOf = [&](const PangoGlyphItem* item, int glyph) {
        const std::size_t byte =
            source.byteAt(static_cast<std::size_t>(item->item->offset + item->glyphs->log_clusters[glyph]));
        if (at >= runs.size() || byte < runs[at].byteStart || byte >= runs[at].byteEnd)
            at = runAtByte(runs, byte);
        return at;
    };
    // The line's runs are Pango's, one for one and in order; each is drawn
    // in pieces of one set of attributes.
    std::size_t k = 0;
    for (GSList* r = source.line->runs; r && k < line.runs.size(); r = r->next, ++k) {
        auto* item = static_cast<PangoGlyphItem*>(r->data);
        PangoGlyphString* glyphs = item->glyphs;
        double x = origin.x + line.origin.x + line.runs[k].x;
        // A line wider than what is drawn (one clipped paragraph) draws only its runs in view.
        if (x + line.runs[k].width + overhang < clip.minX() || x - overhang > clip.maxX())
            continue;
        for (int g = 0; g < glyphs->num_glyphs;) {
            const std::size_t run = runOf(item, g);
            int end = g;
            int width = 0;
            while (end < glyphs->num_glyphs && runOf(item, end) == run)
                width += glyphs->glyphs[end++].geometry.width;
            PangoGlyphString piece{};
            piece.num_glyphs = end - g;
            piece.glyphs = glyphs->glyphs + g;
            piece.log_clusters = glyphs->log_clusters + g;
            drawGlyphs(cr, item->item->analysis.font, piece, {x, y}, runs[run].attributes, fill);
            x += fromPango(width);
            g = end;
        }
    }
}

void PangoTextLayout::draw(Context& context, Point origin) const
{
    if (lines_.empty())
        return;
    // Room around the lines for glyphs that overhang their advance.
    double left = 0, right = 0;
    for (const TextLine& line : lines_) {
        left = std::min(left, line.origin.x);
        right = std::max(right, line.origin.x + line.width);
    }
    const double pad = 4 + lines_.front().ascent / 4;
    const Rect bounds{{origin.x + left - pad, origin.y - pad}, {right - left + 2 * pad, size_.height + 2 * pad}};
    const Color fill = context.fillColor();
    context.drawOperation(bounds, [&](cairo_t* cr) {
        std::lock_guard lock(pangoMutex());
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        const Rect clip{{x1, y1}, {x2 - x1, y2 - y1}};
        for (std::size_t i = 0; i < lines_.size(); ++i)
            drawLine(cr, lines_[i], sources_[i], origin, fill, clip);
    });
}

} // namespace detail

namespace {

// Layouts by text and box, least recently used first out.
class PangoMeasurer : public TextMeasurer {
public:
    explicit PangoMeasurer(std::size_t windowBytes) : windowBytes_(windowBytes) {}
    std::shared_ptr<const TextLayout> layout(const AttributedString& text, const TextBox& box) override;
    FontMetrics metrics(const Font& font) override;
    void purge() override;

private:
    // The text is the one the cached layout holds (or the caller's, to look
    // one up): a long text is not copied again for its key.
    struct Key {
        const AttributedString* text;
        TextBox box;
        std::size_t hash;
        bool operator==(const Key& o) const { return hash == o.hash && box == o.box && *text == *o.text; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return k.hash; }
    };
    static std::size_t hashOf(const AttributedString& text, const TextBox& box)
    {
        std::size_t h = text.hash();
        h ^= std::hash<double>{}(box.width) + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= std::hash<double>{}(box.height) + (static_cast<std::size_t>(box.numberOfLines) << 8) +
             (static_cast<std::size_t>(box.lineBreakMode) << 4) + static_cast<std::size_t>(box.alignment);
        return h;
    }
    using Entry = std::pair<Key, std::shared_ptr<const TextLayout>>;
    // A layout keeps Pango's lines and glyphs, some kilobytes: a few screens
    // of labels, not every text a long list or conversation went through.
    static constexpr std::size_t kCapacity = 256;

    const std::size_t windowBytes_;
    std::mutex mutex_;
    std::list<Entry> order_;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index_;
    std::map<std::tuple<std::string, std::string, double, int>, FontMetrics> metrics_;
};

std::shared_ptr<const TextLayout> PangoMeasurer::layout(const AttributedString& text, const TextBox& box)
{
    const Key probe{&text, box, hashOf(text, box)};
    {
        std::lock_guard lock(mutex_);
        if (auto it = index_.find(probe); it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
    }
    std::shared_ptr<const TextLayout> made;
    {
        std::lock_guard lock(pangoMutex());
        made = std::make_shared<PangoTextLayout>(text, box, windowBytes_);
    }
    std::lock_guard lock(mutex_);
    if (index_.count(probe))
        return made;
    const Key key{&made->text(), box, probe.hash};
    order_.emplace_front(key, made);
    index_.emplace(key, order_.begin());
    if (order_.size() > kCapacity) {
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    return made;
}

FontMetrics PangoMeasurer::metrics(const Font& font)
{
    const auto key =
        std::make_tuple(font.fontName(), font.familyName(), font.pointSize(), static_cast<int>(font.weight()));
    {
        std::lock_guard lock(mutex_);
        if (auto it = metrics_.find(key); it != metrics_.end())
            return it->second;
    }
    FontMetrics m;
    {
        std::lock_guard lock(pangoMutex());
        DescriptionPtr d = describe(font);
        PangoFontMetrics* pm = pango_context_get_metrics(pangoContext(), d.get(), nullptr);
        m.ascender = fromPango(pango_font_metrics_get_ascent(pm));
        m.descender = fromPango(pango_font_metrics_get_descent(pm));
        m.lineHeight = m.ascender + m.descender;
        pango_font_metrics_unref(pm);
    }
    std::lock_guard lock(mutex_);
    metrics_[key] = m;
    return m;
}

void PangoMeasurer::purge()
{
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
}

} // namespace

fd::ErrorOr<Rect> drawGlyph(Context& context, const GlyphPicture& glyph, Point centre, const Color& colour)
{
    auto failure = [&](GlyphError code, std::string_view what) {
        return fd::Error::withDescription(kGlyphErrorDomain, static_cast<long>(code),
                                          glyph.family + " " + std::string(what));
    };
    std::unique_lock lock(pangoMutex());
    GPtr<PangoLayout> layout(pango_layout_new(pangoContext()));
    DescriptionPtr d(pango_font_description_new());
    pango_font_description_set_family(d.get(), glyph.family.c_str());
    pango_font_description_set_absolute_size(d.get(), std::max(1.0, glyph.size) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), d.get());
    pango_layout_set_text(layout.get(), glyph.character.data(), static_cast<int>(glyph.character.size()));
    // Pango falls back to any face that has the character: the one used must be the one named.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (!line || !line->runs)
        return failure(GlyphError::CharacterMissing, "draws nothing");
    auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
    DescriptionPtr used(pango_font_describe(run->item->analysis.font));
    const char* usedFamily = used ? pango_font_description_get_family(used.get()) : nullptr;
    if (!usedFamily || g_ascii_strcasecmp(usedFamily, glyph.family.c_str()) != 0)
        return failure(GlyphError::FaceMissing, "is not installed");
    if (pango_layout_get_unknown_glyphs_count(layout.get()) > 0)
        return failure(GlyphError::CharacterMissing, "has no such character");
    PangoRectangle ink;
    pango_layout_get_extents(layout.get(), &ink, nullptr);
    const Rect inked{{fromPango(ink.x), fromPango(ink.y)}, {fromPango(ink.width), fromPango(ink.height)}};
    const Point origin{centre.x - inked.midX(), centre.y - inked.midY()};
    lock.unlock();
    context.drawOperation(inked.offsetBy(origin.x, origin.y), [&](cairo_t* cr) {
        std::lock_guard drawing(pangoMutex());
        cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
        cairo_move_to(cr, origin.x, origin.y);
        pango_cairo_show_layout(cr, layout.get());
    });
    return inked.offsetBy(origin.x, origin.y);
}

#ifdef __SANITIZE_ADDRESS__
// fontconfig keeps patterns the leak checker cannot reach at exit; they are
// made once per process, not per call. libdbus loses a read buffer when the
// session bus that SDL's window start asks for (input methods) is not there:
// once per process too. The program's list: it is the one that links both.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

#ifdef __SANITIZE_THREAD__
// Pango starts fontconfig on a thread of its own and waits for it with GLib's
// futex locks, which the race checker cannot see; our own calls into these
// libraries hold pangoMutex().
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libpango-1.0.so\nrace:libpangoft2-1.0.so\n"
           "called_from_lib:libfontconfig.so.1\n";
}
#endif

std::shared_ptr<TextMeasurer> makePangoMeasurer(std::size_t windowBytes)
{
    return std::make_shared<PangoMeasurer>(windowBytes);
}

} // namespace tov::gfx
