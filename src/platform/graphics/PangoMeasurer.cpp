// Text layout with Pango: Pango breaks the lines and shapes the glyphs; line
// positions (spacing, alignment, indents, truncation of the last line shown)
// are ours, so that both measurers place lines alike. All Pango work runs
// under one lock, so layouts may be made and drawn on any thread. Lengths
// are kept within what Pango's integer units and Cairo can take: one text's
// attributes must never break the drawing of another.
#include "graphics/Context.h"
#include "graphics/GlyphPicture.h"
#include "graphics/TextMeasurer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace tov::gfx {

namespace {

std::mutex& pangoMutex()
{
    static std::mutex m;
    return m;
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T> using GPtr = std::unique_ptr<T, Unref>;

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

// One font map and one context for the process. Metrics are not hinted, so
// that a layout measures the same at every scale it is drawn at.
PangoContext* pangoContext()
{
    static PangoContext* context = [] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        g_object_unref(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        pango_context_set_language(c, pango_language_from_string("zh-cn"));
        pango_context_set_base_dir(c, PANGO_DIRECTION_LTR);
        pango_context_set_round_glyph_positions(c, FALSE);
        return c;
    }();
    return context;
}

// Italics are never asked of Pango: the system face has none, and whether
// fontconfig makes one up depends on the machine; drawLine slants them.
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
    pango_font_description_set_weight(d.get(), font.weight() == FontWeight::Bold ? PANGO_WEIGHT_BOLD
                                                                                 : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d.get(), std::max(1.0, font.pointSize()) * PANGO_SCALE);
    return d;
}

guint16 channel(double c)
{
    return static_cast<guint16>(std::lround(std::clamp(c, 0.0, 1.0) * 65535));
}

void insert(PangoAttrList* list, PangoAttribute* attribute, const AttributedString::Run& run)
{
    attribute->start_index = static_cast<guint>(run.byteStart);
    attribute->end_index = static_cast<guint>(run.byteEnd);
    pango_attr_list_insert(list, attribute);
}

PangoAttrList* attributeList(const AttributedString& text)
{
    PangoAttrList* list = pango_attr_list_new();
    const std::vector<AttributedString::Run>& runs = text.runs();
    std::size_t fontEnd = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const AttributedString::Run& run = runs[i];
        const TextAttributes& a = run.attributes;
        // One font attribute over neighbouring runs of one font (runs that
        // differ in colour only): Pango starts a new item, and shapes it
        // apart, wherever a font attribute starts.
        if (i == fontEnd) {
            const Font font = a.font.value_or(Font());
            fontEnd = i + 1;
            while (fontEnd < runs.size() && runs[fontEnd].attributes.font.value_or(Font()) == font)
                ++fontEnd;
            DescriptionPtr d = describe(font);
            PangoAttribute* attribute = pango_attr_font_desc_new(d.get());
            attribute->start_index = static_cast<guint>(run.byteStart);
            attribute->end_index = static_cast<guint>(runs[fontEnd - 1].byteEnd);
            pango_attr_list_insert(list, attribute);
        }
        if (a.foregroundColor && !a.foregroundColor->pattern) {
            const Color& c = *a.foregroundColor;
            insert(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), run);
            insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))), run);
        }
        if (a.kern) {
            const double kern = std::clamp(*a.kern, -Font::kMaximumPointSize, Font::kMaximumPointSize);
            insert(list, pango_attr_letter_spacing_new(toPango(kern)), run);
        }
        if (a.placeholder) {
            const TextPlaceholder& p = *a.placeholder;
            PangoRectangle box{0, -toPango(p.ascent), toPango(p.width), toPango(p.ascent + p.descent)};
            insert(list, pango_attr_shape_new(&box, &box), run);
        }
    }
    return list;
}

// Outlined and italic runs are drawn one by one.
bool drawsRunsApart(const AttributedString& text)
{
    return std::any_of(text.runs().begin(), text.runs().end(), [](const AttributedString::Run& r) {
        return r.attributes.strokeWidth.has_value() || isItalic(r.attributes);
    });
}

// How Pango wraps a paragraph of that mode in the box: not at all, by word or by character.
enum class Wrapping { None, Word, Character };
Wrapping wrappingOf(LineBreakMode mode, const TextBox& box)
{
    if (box.width <= 0 || mode == LineBreakMode::Clip)
        return Wrapping::None;
    return mode == LineBreakMode::CharWrap ? Wrapping::Character : Wrapping::Word;
}

// UTF-16 index of every byte offset of the text (offsets inside a character
// map to the character's start).
std::vector<std::uint32_t> utf16Indexes(const std::string& text)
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
std::vector<bool> characterBreaks(PangoLayout* layout, const std::string& text)
{
    const std::vector<std::uint32_t> units = utf16Indexes(text);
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

class PangoTextLayout : public TextLayout {
public:
    PangoTextLayout(const AttributedString& text, const TextBox& box);
    ~PangoTextLayout() override;

    void draw(Context& context, Point origin) const override;

private:
    GPtr<PangoLayout> makeLayout(const AttributedString& text, const TextBox& box, bool ellipsize,
                                 const Font& fallback = Font(), double indent = 0) const;
    // Each paragraph laid out on its own: for a first-line indent and a line
    // break mode of its own, for character wrapping, which fills each line to
    // the width (Pango's own prefers word breaks), and because one Pango
    // layout of many paragraphs costs more per paragraph the more come before
    // it. Paragraphs below what the box shows are not laid out.
    void layoutByParagraph(const AttributedString& text, const TextBox& box, std::vector<TextLine>& lines,
                           std::vector<bool>& ends);
    // Each line of the layout with its source; `ends` tells where a paragraph ends.
    void readLines(PangoLayout* layout, const std::string& text, std::uint32_t shift, std::vector<TextLine>& lines,
                   std::vector<bool>& ends);
    TextLine readLine(PangoLayoutLine* pl, const std::string& text, const std::vector<std::uint32_t>& units,
                      std::uint32_t shift) const;
    void drawLine(cairo_t* cr, const TextLine& line, PangoLayoutLine* pl, Point origin) const;

    std::vector<GPtr<PangoLayout>> layouts_;
    // The Pango line of each of lines_, owned by one of layouts_.
    std::vector<PangoLayoutLine*> sources_;
    bool runsApart_ = false;
};

GPtr<PangoLayout> PangoTextLayout::makeLayout(const AttributedString& text, const TextBox& box, bool ellipsize,
                                              const Font& fallback, double indent) const
{
    GPtr<PangoLayout> layout(pango_layout_new(pangoContext()));
    PangoLayout* l = layout.get();
    DescriptionPtr d = describe(fallback);
    pango_layout_set_font_description(l, d.get());
    pango_layout_set_text(l, text.string().data(), static_cast<int>(text.string().size()));
    PangoAttrList* list = attributeList(text);
    pango_layout_set_attributes(l, list);
    pango_attr_list_unref(list);
    if (box.width > 0 && box.lineBreakMode != LineBreakMode::Clip) {
        pango_layout_set_width(l, toPango(box.width));
        pango_layout_set_wrap(l, box.lineBreakMode == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        // Only the first line's width: its place is ours.
        pango_layout_set_indent(l, toPango(indent));
    }
    if (ellipsize) {
        const PangoEllipsizeMode mode = box.lineBreakMode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                        : box.lineBreakMode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                             : PANGO_ELLIPSIZE_END;
        pango_layout_set_ellipsize(l, mode);
    }
    return layout;
}

void PangoTextLayout::readLines(PangoLayout* layout, const std::string& text, std::uint32_t shift,
                                std::vector<TextLine>& lines, std::vector<bool>& ends)
{
    const std::vector<std::uint32_t> units = utf16Indexes(text);
    // Walked as a list: reaching the nth line by its number walks the list again each time.
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        auto* pl = static_cast<PangoLayoutLine*>(l->data);
        lines.push_back(readLine(pl, text, units, shift));
        sources_.push_back(pl);
        ends.push_back(!l->next || static_cast<PangoLayoutLine*>(l->next->data)->is_paragraph_start);
    }
}

TextLine PangoTextLayout::readLine(PangoLayoutLine* pl, const std::string& text,
                                   const std::vector<std::uint32_t>& units, std::uint32_t shift) const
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

PangoTextLayout::PangoTextLayout(const AttributedString& text, const TextBox& box) : TextLayout(text)
{
    if (text.empty())
        return;
    runsApart_ = drawsRunsApart(text);
    const ParagraphStyle style = text.paragraphStyle();
    std::vector<TextLine> lines;
    std::vector<bool> ends;
    layoutByParagraph(text, box, lines, ends);
    PangoLayoutLine* truncatedSource = nullptr;
    auto truncate = [&](std::uint32_t s, std::uint32_t e, bool first, LineBreakMode mode) {
        const AttributedString rest = text.substring({s, e - s});
        TextBox room = box;
        room.lineBreakMode = mode;
        if (first && box.width > 0)
            room.width -= firstLineIndent(paragraphStyleAt(text, s), box);
        layouts_.push_back(makeLayout(rest, room, true));
        PangoLayout* l = layouts_.back().get();
        PangoLayoutLine* pl = pango_layout_get_line_readonly(l, 0);
        TextLine line = readLine(pl, rest.string(), utf16Indexes(rest.string()), s);
        line.truncated = pango_layout_is_ellipsized(l);
        if (line.truncated && !line.runs.empty()) {
            // The ellipsis stands in for the runs it covers: the last run for the
            // tail, the first for the head.
            // The carets follow the range: those of the characters it keeps.
            if (mode == LineBreakMode::TruncateTail) {
                line.range.length = line.runs.back().range.location - line.range.location;
                line.carets.resize(line.range.length + 1);
            } else if (mode == LineBreakMode::TruncateHead) {
                const std::uint32_t from = line.runs.front().range.location + line.runs.front().range.length;
                line.carets.erase(line.carets.begin(),
                                  line.carets.begin() + static_cast<std::ptrdiff_t>(from - line.range.location));
                line.range = {from, line.range.location + line.range.length - from};
            }
            if (!line.carets.empty() && std::isnan(line.carets.front()))
                line.carets.front() = line.runs.front().x;
        }
        truncatedSource = pl;
        return line;
    };
    LineFitting fit = fitLines(std::move(lines), std::move(ends), box, text, truncate);
    sources_.resize(fit.lines.size());
    if (truncatedSource)
        sources_.back() = truncatedSource;
    lines_ = std::move(fit.lines);
    truncated_ = fit.truncated;
    size_ = stackLines(lines_, fit.paragraphEnds, box, style, text_);
}

void PangoTextLayout::layoutByParagraph(const AttributedString& text, const TextBox& box, std::vector<TextLine>& lines,
                                        std::vector<bool>& ends)
{
    // A paragraph wrapped by character is laid out on one line; its
    // characters' widths decide the breaks, and each line of the result is a
    // layout of its own.
    TextBox unbounded;
    unbounded.lineBreakMode = LineBreakMode::Clip;
    const std::u16string units = fd::text::toUtf16(text.string());
    VisibleLines visible(box, text.paragraphStyle());
    std::size_t counted = 0;
    std::uint32_t start = 0;
    while (start <= units.size()) {
        std::uint32_t end = start;
        while (end < units.size() && units[end] != u'\n')
            ++end;
        const AttributedString paragraph = text.substring({start, end - start});
        const Font fallback = text.attributesAt(start > 0 ? start - 1 : 0).font.value_or(Font());
        const double indent = firstLineIndent(paragraphStyleAt(text, start), box);
        TextBox own = box;
        own.lineBreakMode = lineBreakModeAt(text, start, box);
        auto add = [&](const AttributedString& piece, std::uint32_t shift, bool paragraphEnd) {
            layouts_.push_back(makeLayout(piece, unbounded, false, fallback));
            PangoLayoutLine* pl = pango_layout_get_line_readonly(layouts_.back().get(), 0);
            lines.push_back(readLine(pl, piece.string(), utf16Indexes(piece.string()), shift));
            sources_.push_back(pl);
            ends.push_back(paragraphEnd);
        };
        if (wrappingOf(own.lineBreakMode, box) != Wrapping::Character) {
            layouts_.push_back(makeLayout(paragraph, own, false, fallback, indent));
            readLines(layouts_.back().get(), paragraph.string(), start, lines, ends);
        } else if (paragraph.empty()) {
            add(paragraph, start, true);
        } else {
            GPtr<PangoLayout> whole = makeLayout(paragraph, unbounded, false, fallback);
            const TextLine all = readLine(pango_layout_get_line_readonly(whole.get(), 0), paragraph.string(),
                                          utf16Indexes(paragraph.string()), 0);
            const std::vector<double>& x = all.carets;
            const std::vector<bool> breakable = characterBreaks(whole.get(), paragraph.string());
            std::uint32_t from = 0;
            const auto length = static_cast<std::uint32_t>(x.size() - 1);
            while (from < length) {
                const double room = from == 0 ? box.width - indent : box.width;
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
                add(paragraph.substring({from, to - from}), start + from, to == length);
                from = to;
            }
        }
        while (counted < lines.size() && visible.add(lines[counted], ends[counted]))
            ++counted;
        if (end >= units.size() || visible.full())
            break;
        start = end + 1;
    }
    if (!ends.empty())
        ends.back() = false;
}

PangoTextLayout::~PangoTextLayout()
{
    std::lock_guard lock(pangoMutex());
    layouts_.clear();
}

void PangoTextLayout::drawLine(cairo_t* cr, const TextLine& line, PangoLayoutLine* pl, Point origin) const
{
    const double x = origin.x + line.origin.x;
    const double y = origin.y + line.origin.y;
    if (!runsApart_) {
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout_line(cr, pl);
        return;
    }
    // Outlined runs draw their glyphs as paths; italic runs lean from their baseline.
    double rx = x;
    double red, green, blue, alpha;
    cairo_pattern_get_rgba(cairo_get_source(cr), &red, &green, &blue, &alpha);
    // The line's runs are Pango's, one for one and in order, with their places in the whole text.
    std::size_t k = 0;
    for (GSList* r = pl->runs; r && k < line.runs.size(); r = r->next, ++k) {
        auto* item = static_cast<PangoGlyphItem*>(r->data);
        const TextAttributes a = text_.attributesAt(line.runs[k].range.location);
        const Color fill = a.foregroundColor.value_or(Color(red, green, blue, alpha));
        const double stroke = strokePercent(a);
        cairo_save(cr);
        cairo_translate(cr, rx, y);
        if (isItalic(a)) {
            cairo_matrix_t slant;
            cairo_matrix_init(&slant, 1, 0, -kItalicSlant, 1, 0, 0);
            cairo_transform(cr, &slant);
        }
        cairo_move_to(cr, 0, 0);
        if (stroke != 0) {
            pango_cairo_glyph_string_path(cr, item->item->analysis.font, item->glyphs);
            if (stroke < 0) {
                cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
                cairo_fill_preserve(cr);
            }
            const Color outline = a.strokeColor.value_or(fill);
            cairo_set_source_rgba(cr, outline.red, outline.green, outline.blue, outline.alpha);
            cairo_set_line_width(cr, std::fabs(stroke) / 100 * a.font.value_or(Font()).pointSize());
            cairo_stroke(cr);
        } else {
            cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
            pango_cairo_show_glyph_string(cr, item->item->analysis.font, item->glyphs);
        }
        cairo_restore(cr);
        rx += fromPango(pango_glyph_string_get_width(item->glyphs));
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
        cairo_set_source_rgba(cr, fill.red, fill.green, fill.blue, fill.alpha);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            drawLine(cr, lines_[i], sources_[i], origin);
    });
}

// Layouts by text and box, least recently used first out.
class PangoMeasurer : public TextMeasurer {
public:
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
        made = std::make_shared<PangoTextLayout>(text, box);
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
// made once per process, not per call.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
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

std::shared_ptr<TextMeasurer> makePangoMeasurer()
{
    return std::make_shared<PangoMeasurer>();
}

} // namespace tov::gfx
