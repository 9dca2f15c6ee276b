// The markup label: attributes from the components, underlines and link
// buttons over the laid-out text.
#include "widgets/markup-label/MarkupLabel.h"

#include "graphics/AttributedString.h"
#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>

namespace tov {

namespace {

std::string withoutSingleQuotes(std::string value)
{
    // Every single quote goes, also one inside the value, not just a surrounding pair.
    std::erase(value, '\'');
    return value;
}

// The whole-number reading of a value as written: leading blanks, a sign and digits; 0 otherwise.
int wholeNumber(const std::string& value)
{
    // The clamp comes before the narrowing to int, so a number too large for int ends at INT_MAX
    // and does not wrap. Reading stops at the first character that is no digit: "12px" gives 12.
    return int(std::clamp<long>(std::strtol(value.c_str(), nullptr, 10), INT_MIN, INT_MAX));
}

// The number a value starts with (a quoted value reads 0).
double number(const std::string& value)
{
    return std::strtod(value.c_str(), nullptr);
}

// The colours the label knows by name.
struct NamedColor {
    const char* name;
    ui::Color color;
};
const std::array<NamedColor, 15> kNamedColors{{
    {"black", ui::Color::grey(0)},
    {"darkGray", ui::Color::grey(1.0 / 3)},
    {"lightGray", ui::Color::grey(2.0 / 3)},
    {"white", ui::Color::grey(1)},
    {"gray", ui::Color::grey(0.5)},
    {"red", ui::Color::rgb(1, 0, 0)},
    {"green", ui::Color::rgb(0, 1, 0)},
    {"blue", ui::Color::rgb(0, 0, 1)},
    {"cyan", ui::Color::rgb(0, 1, 1)},
    {"yellow", ui::Color::rgb(1, 1, 0)},
    {"magenta", ui::Color::rgb(1, 0, 1)},
    {"orange", ui::Color::rgb(1, 0.5, 0)},
    {"purple", ui::Color::rgb(0.5, 0, 0.5)},
    {"brown", ui::Color::rgb(0.6, 0.4, 0.2)},
    {"clear", ui::Color::grey(0, 0)},
}};

std::optional<gfx::TextAlignment> alignmentNamed(const std::string& value)
{
    if (value == "left")
        return gfx::TextAlignment::Left;
    if (value == "right")
        return gfx::TextAlignment::Right;
    if (value == "center")
        return gfx::TextAlignment::Center;
    if (value == "justify")
        return gfx::TextAlignment::Justified;
    return std::nullopt;
}

std::optional<gfx::LineBreakMode> lineBreakModeNamed(const std::string& value)
{
    static const std::array<std::pair<const char*, gfx::LineBreakMode>, 6> modes{{
        {"wordwrap", gfx::LineBreakMode::WordWrap},
        {"charwrap", gfx::LineBreakMode::CharWrap},
        {"clipping", gfx::LineBreakMode::Clip},
        {"truncatinghead", gfx::LineBreakMode::TruncateHead},
        {"truncatingtail", gfx::LineBreakMode::TruncateTail},
        {"truncatingmiddle", gfx::LineBreakMode::TruncateMiddle},
    }};
    // The match is exact and case-sensitive, so "WordWrap" finds nothing and the caller keeps the
    // mode it had.
    for (const auto& [name, mode] : modes) {
        if (value == name)
            return mode;
    }
    return std::nullopt;
}

// Applies `f(member, index)` to each attribute a tag may set.
constexpr std::size_t kAttributeKinds = 7;
// The members have different types, so `f` must be generic. The index picks the attribute's slot
// in the `active` array of attributed(): the indices must be distinct and below kAttributeKinds,
// and a new attribute needs both a line here and a higher count.
template <class F> void forEachAttribute(F&& f)
{
    f(&gfx::TextAttributes::font, 0);
    f(&gfx::TextAttributes::foregroundColor, 1);
    f(&gfx::TextAttributes::strokeWidth, 2);
    f(&gfx::TextAttributes::strokeColor, 3);
    f(&gfx::TextAttributes::kern, 4);
    f(&gfx::TextAttributes::paragraphStyle, 5);
    f(&gfx::TextAttributes::placeholder, 6);
}

// What a tag sets on its characters (underlines and links aside, which the
// label draws itself).
gfx::TextAttributes attributesOf(const MarkupLabelComponent& component, const gfx::Font& font, const gfx::Font& bold,
                                 const gfx::Font& italic, const gfx::ParagraphStyle& base)
{
    // Looks at this one tag only; how nested tags combine is settled in attributed(). Tags without
    // a branch here, such as "a" and "u", return an empty set, which the caller drops.
    const std::string& tag = component.tagLabel();
    gfx::TextAttributes set;
    if (tag == "b") {
        set.font = bold;
    } else if (tag == "i") {
        set.font = italic;
    } else if (tag == "font") {
        std::optional<std::string> face;
        std::optional<int> size;
        for (const auto& [key, raw] : component.attributes()) {
            const std::string value = withoutSingleQuotes(raw);
            if (key == "color") {
                if (auto color = MarkupLabel::colorFromValue(value))
                    set.foregroundColor = color;
            } else if (key == "stroke") {
                set.strokeWidth = double(wholeNumber(raw));
            } else if (key == "kern") {
                set.kern = double(wholeNumber(raw));
            } else if (key == "style" && value == "bold") {
                set.font = bold;
            } else if (key == "style" && value == "italic") {
                set.font = italic;
            } else if (key == "face") {
                face = value;
            } else if (key == "size") {
                size = wholeNumber(raw);
            }
        }
        // Face and size wait until all attributes are read, because one font needs both and they
        // may come in either order. A size alone keeps the label's face, a face alone takes the
        // label's point size. A font found here replaces one set by "style" in the same tag.
        if (face || size) {
            const double points = size ? double(*size) : font.pointSize();
            // A face the platform does not have sets nothing, not even its size.
            const std::optional<gfx::Font> named =
                face ? gfx::Font::installedFont(*face, points) : font.withSize(points);
            // A size of zero or less sets no font, so the text keeps the font it would have
            // without this tag.
            if (named && points > 0)
                set.font = named;
        }
    } else if (tag == "p") {
        // Starts from the label's own style, so whatever the tag leaves out, line spacing
        // included, stays as the label has it.
        gfx::ParagraphStyle style = base;
        for (const auto& [key, value] : component.attributes()) {
            if (key == "align") {
                if (auto alignment = alignmentNamed(value))
                    style.alignment = *alignment;
            } else if (key == "indent") {
                style.firstLineHeadIndent = number(value);
            } else if (key == "linebreakmode") {
                if (auto mode = lineBreakModeNamed(value))
                    style.lineBreakMode = *mode;
            }
        }
        set.paragraphStyle = style;
    }
    return set;
}

// The height the optimum size is measured in: as good as none.
constexpr double kUnbounded = 1000000;

bool isBlank(char c)
{
    // The cast matters for UTF-8 text: bytes above 127 may be negative as char, and std::isspace
    // is undefined for such values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::size_t nextBlank(std::string_view text, std::size_t from)
{
    // The start is held within the text, and the result is the text's size when no blank follows,
    // so callers can use it as an end position without a check.
    const auto blank = std::find_if(text.begin() + std::ptrdiff_t(std::min(from, text.size())), text.end(), isBlank);
    return std::size_t(blank - text.begin());
}

// The length of an address that starts the text: up to the next white space,
// a final punctuation mark left out (it ends the sentence, not the address).
std::size_t addressLength(std::string_view text)
{
    // The text must not start with a blank, or `end - 1` would wrap around. The caller passes text
    // that starts with "http", so `end` is at least 4.
    const std::size_t end = nextBlank(text, 0);
    std::size_t last = end - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character,
    // so a mark of several bytes is judged and left out as a whole.
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
        --last;
    const std::string_view mark = text.substr(last, end - last);
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(mark.data(), at, std::int32_t(mark.size()), c);
    // Only one mark is left out: "http." gives 4, "http.." gives 5. ICU counts a slash as
    // punctuation too, so a final slash is also left out. Malformed UTF-8 gives a negative `c` and
    // the full length is kept.
    return c >= 0 && u_ispunct(c) ? last : end;
}

} // namespace

MarkupLabel::MarkupLabel(const ui::Rect& frame) : UIView(frame)
{
    setBackgroundColor(ui::Color::clear());
    setOpaque(false);
    setMultipleTouchEnabled(true);
    setText("");
}

MarkupLabel::~MarkupLabel() = default;

void MarkupLabel::setText(std::string text)
{
    std::string broken;
    broken.reserve(text.size());
    // Copies the stretch before each "<br>" and puts one newline in its place: "a<br>b" becomes
    // "a\nb". Only this exact lower-case spelling is found.
    for (std::size_t at = 0;;) {
        const std::size_t br = text.find("<br>", at);
        broken.append(text, at, br == std::string::npos ? std::string::npos : br - at);
        if (br == std::string::npos)
            break;
        broken += '\n';
        at = br + 4;
    }
    // The text is kept with its breaks already replaced, so text() and components() show newlines
    // where the caller wrote "<br>". The parser gets this same string, and its positions count a
    // break as one character.
    text_ = std::move(broken);
    adopt(parseMarkup(text_, paragraphReplacement_));
}

void MarkupLabel::parse(std::string_view text, const std::vector<std::string>& validTags)
{
    // Only the plain text and the components are replaced. text_ stays, so text() and components()
    // still answer from the last setText.
    adopt(parseKeepingTags(text, validTags));
}

void MarkupLabel::adopt(ParsedMarkup parsed)
{
    plainText_ = std::move(parsed.plainText);
    textComponents_ = std::move(parsed.components);
    // The index is the component's position in this vector. Link buttons carry it, and
    // selectedComponent_ holds it while a link is pressed.
    for (std::size_t i = 0; i < textComponents_.size(); ++i)
        textComponents_[i].setComponentIndex(int(i));
    contentChanged();
    changed();
}

std::vector<std::string> MarkupLabel::components() const
{
    std::vector<std::string> pieces;
    const std::string_view text = text_;
    // For "see http now ok" the pieces are "see ", "http", " now" and " ok". Each branch yields at
    // least one byte, the last one by searching from `at + 1`, so the loop moves on even when a
    // piece starts with a blank.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t address = text.find("http", at);
        std::size_t length = 0;
        if (address == at)
            length = addressLength(text.substr(at));
        else if (address != std::string_view::npos)
            length = address - at;
        else
            length = nextBlank(text, at + 1) - at;
        pieces.emplace_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

double MarkupLabel::frameHeight(const gfx::TextLayout& frame) const
{
    // A line's leading is inside its ascent and descent here.
    double height = 0;
    // The absolute value lets the descent come with either sign. A line with ascent 12 and descent
    // -3.2 adds 15.2, which alone would round up to 16.
    for (const gfx::TextLine& line : frame.lines())
        height += line.ascent + std::fabs(line.descent);
    // Sums of fractions may land a hair past a whole number they meant.
    return std::ceil(height - 1e-6);
}

void MarkupLabel::setFont(const gfx::Font& font)
{
    font_ = font;
    contentChanged();
}

void MarkupLabel::setTextColor(const ui::Color& color)
{
    textColor_ = color;
    contentChanged();
}

void MarkupLabel::setTextAlignment(gfx::TextAlignment alignment)
{
    textAlignment_ = alignment;
    contentChanged();
    changed();
}

void MarkupLabel::setLineBreakMode(gfx::LineBreakMode mode)
{
    lineBreakMode_ = mode;
    contentChanged();
    changed();
}

void MarkupLabel::setLineSpacing(double spacing)
{
    lineSpacing_ = spacing;
    contentChanged();
    changed();
}

void MarkupLabel::contentChanged()
{
    // Both caches must go together. A kept layout is matched by measurer and size only, so after a
    // change of text or colour an old one of the same size would still be taken as current.
    attributed_.reset();
    laidOut_ = {};
}

void MarkupLabel::changed()
{
    setNeedsDisplay();
    setNeedsLayout();
}

std::optional<ui::Color> MarkupLabel::colorForHex(std::string_view hex)
{
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.front())))
        hex.remove_prefix(1);
    while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back())))
        hex.remove_suffix(1);
    // The digits are checked first because strtol would quietly read a bad pair as 0 or as its
    // first digit.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(int(c)); }))
        return std::nullopt;
    // Two digits make one channel from 0 to 1: "FF8000" gives 1, 128 / 255 (about 0.502) and 0.
    auto channel = [&](std::size_t at) {
        return double(std::strtol(std::string(hex.substr(at, 2)).c_str(), nullptr, 16)) / 255.0;
    };
    return ui::Color::rgb(channel(0), channel(2), channel(4), 1);
}

std::optional<ui::Color> MarkupLabel::colorFromValue(std::string_view value)
{
    if (value.starts_with('#'))
        return colorForHex(value.substr(1));
    for (const NamedColor& named : kNamedColors) {
        if (value == named.name)
            return named.color;
    }
    return std::nullopt;
}

const gfx::AttributedString& MarkupLabel::attributed() const
{
    // The reference points into the cache and holds only until contentChanged() empties it.
    if (attributed_)
        return *attributed_;
    gfx::ParagraphStyle base;
    base.lineSpacing = lineSpacing_;
    base.alignment = textAlignment_;
    base.lineBreakMode = lineBreakMode_;
    gfx::TextAttributes all;
    all.font = font_;
    all.foregroundColor = textColor_;
    all.paragraphStyle = base;
    gfx::AttributedString out(plainText_, all);
    const std::uint32_t length = out.length();
    const gfx::Font bold = gfx::Font::boldSystemFont(font_.pointSize());
    const gfx::Font italic = gfx::Font::italicSystemFont(font_.pointSize());
    // Later tags override earlier ones on the same characters. The tags are
    // swept in order of position, each attribute taken from the latest tag
    // that sets it: a change costs the tags it starts or ends, not every
    // run inside a tag again (tags nested deep over a long text).
    struct Setter {
        fd::text::Range range;
        gfx::TextAttributes set;
    };
    std::vector<Setter> setters;
    for (const MarkupLabelComponent& component : textComponents_) {
        // Empty ranges must stay out. Their start and end would share one position, where the sort
        // leaves the order open; an end handled before its start would leave the setter active to
        // the end of the text.
        const auto range = component.rangeIn(length);
        if (!range || range->length == 0)
            continue;
        gfx::TextAttributes set = attributesOf(component, font_, bold, italic, base);
        if (!set.empty())
            setters.push_back({*range, std::move(set)});
    }
    struct Event {
        std::uint32_t at;
        std::size_t setter;
        bool starts;
    };
    std::vector<Event> events;
    events.reserve(2 * setters.size());
    for (std::size_t i = 0; i < setters.size(); ++i) {
        events.push_back({setters[i].range.location, i, true});
        events.push_back({setters[i].range.location + setters[i].range.length, i, false});
    }
    // Sorting by position alone is enough: all events at one position are applied before a run is
    // written, and the two events of one setter are never at the same position.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    // For each attribute, the setters over the current position that set it.
    std::array<std::set<std::size_t>, kAttributeKinds> active;
    // With bold over 0 to 10 and red over 4 to 6, the events fall at 0, 4, 6 and 10. The runs are
    // 0 to 4 bold, 4 to 6 bold and red, 6 to 10 bold again.
    for (std::size_t e = 0; e < events.size();) {
        const std::uint32_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            const Event& event = events[e];
            forEachAttribute([&](auto member, std::size_t kind) {
                if (!(setters[event.setter].set.*member))
                    return;
                if (event.starts)
                    active[kind].insert(event.setter);
                else
                    active[kind].erase(event.setter);
            });
        }
        // After the last event no setter is active, so the rest of the text keeps the attributes
        // it was created with.
        if (e == events.size())
            break;
        gfx::TextAttributes here = all;
        bool set = false;
        forEachAttribute([&](auto member, std::size_t kind) {
            if (active[kind].empty())
                return;
            // The set is ordered, so its last element is the highest setter index, which is the
            // latest component. When that tag ends, the next lower one still active takes over
            // again.
            here.*member = setters[*active[kind].rbegin()].set.*member;
            set = true;
        });
        if (set)
            out.setAttributes(here, {at, events[e].at - at});
    }
    attributed_ = std::move(out);
    return *attributed_;
}

std::vector<MarkupLabel::Underline> MarkupLabel::underlines() const
{
    std::vector<Underline> out;
    const std::uint32_t length = fd::text::utf16Length(plainText_);
    for (const MarkupLabelComponent& component : textComponents_) {
        const auto range = component.rangeIn(length);
        if (!range || range->length == 0)
            continue;
        const std::string& tag = component.tagLabel();
        if (tag == "u" || tag == "uu") {
            std::optional<ui::Color> color;
            if (auto value = component.attribute("color"))
                color = colorFromValue(withoutSingleQuotes(*value));
            out.push_back({*range, tag == "u" ? 1 : 2, color});
        } else if (tag == "font") {
            if (auto value = component.attribute("underline")) {
                // Only 1 and 2 count, as the number of lines to draw; any other number gives no
                // underline.
                const int kind = wholeNumber(withoutSingleQuotes(*value));
                if (kind == 1 || kind == 2)
                    out.push_back({*range, kind, std::nullopt});
            }
        }
    }
    return out;
}

std::shared_ptr<const gfx::TextLayout> MarkupLabel::layout(double height) const
{
    gfx::TextMeasurer& measurer = gfx::TextMeasurer::current();
    const ui::Size size{bounds().width(), height};
    // Two slots, so that asking for the optimum size does not throw away the layout used for
    // drawing, and the other way round. The exact comparison works because optimumSize() passes
    // this very constant.
    LaidOut& kept = laidOut_[height == kUnbounded ? 1 : 0];
    if (kept.layout && kept.measurer == &measurer && kept.size == size)
        return kept.layout;
    // Each paragraph is aligned and broken into lines by its own style.
    gfx::TextBox box;
    box.width = size.width;
    box.height = size.height;
    box.lineBreakMode = lineBreakMode_;
    box.alignment = textAlignment_;
    kept = {&measurer, size, measurer.layout(attributed(), box)};
    return kept.layout;
}

ui::Size MarkupLabel::optimumSize()
{
    if (plainText_.empty())
        return {};
    return layout(kUnbounded)->size();
}

std::string MarkupLabel::visibleText()
{
    if (plainText_.empty())
        return {};
    const auto laid = layout(bounds().height());
    std::uint32_t end = 0;
    // Takes the furthest end of all lines. With no line laid out it stays 0 and the result is
    // empty.
    for (const gfx::TextLine& line : laid->lines())
        end = std::max(end, line.range.location + line.range.length);
    return fd::text::substring(plainText_, {0, end});
}

void MarkupLabel::layoutSubviews()
{
    // A pressed link keeps its buttons until the press ends.
    if (selectedComponent_ != -1)
        return;
    // Removes every subview, not just link buttons, so a view added to the label from elsewhere
    // does not outlive the next layout.
    while (!subviews().empty())
        subviews().back()->removeFromSuperview();
    if (plainText_.empty())
        return;
    placeLinkButtons(*layout(bounds().height()));
}

void MarkupLabel::placeLinkButtons(const gfx::TextLayout& laid)
{
    const std::uint32_t length = laid.text().length();
    // The label holds the buttons and the buttons hold these actions; a strong reference in them
    // would be a cycle that keeps the label alive for good.
    fd::Weak<MarkupLabel> weak = std::static_pointer_cast<MarkupLabel>(ref());
    for (const MarkupLabelComponent& component : textComponents_) {
        if (component.tagLabel() != "a")
            continue;
        const auto range = component.rangeIn(length);
        if (!range || range->length == 0)
            continue;
        const auto href = component.attribute("href");
        // A link that runs over two lines gets two buttons with the same component index and
        // address, so either piece reports the same link.
        for (const ui::Rect& piece : laid.rectsForRange(*range)) {
            auto button = fd::make<MarkupLabelButton>(piece);
            button->setBackgroundColor(ui::Color::grey(0, 0));
            button->componentIndex = component.componentIndex();
            if (href)
                button->url = fd::URL::parse(withoutSingleQuotes(*href));
            button->setAccessibilityLabel(component.text().value_or(""));
            // Turns a member function into a control action. The cast of the sender holds because
            // these actions are added only to MarkupLabelButton objects. The locked pointer keeps
            // the label alive while the handler runs.
            auto bind = [weak](void (MarkupLabel::*handler)(MarkupLabelButton&)) {
                return [weak, handler](ui::UIControl& sender, const ui::UIEvent*) {
                    if (auto label = weak.lock())
                        (label.get()->*handler)(static_cast<MarkupLabelButton&>(sender));
                };
            };
            button->addAction(bind(&MarkupLabel::buttonTouchDown), ui::UIControlEvents::TouchDown);
            button->addAction(
                [weak](ui::UIControl&, const ui::UIEvent*) {
                    if (auto label = weak.lock())
                        label->buttonTouchUpOutside();
                },
                ui::UIControlEvents::TouchUpOutside);
            button->addAction(bind(&MarkupLabel::buttonPressed), ui::UIControlEvents::TouchUpInside);
            addSubview(button);
        }
    }
}

void MarkupLabel::buttonTouchDown(MarkupLabelButton& button)
{
    // While this is not -1, layoutSubviews() leaves the buttons alone, so the one being touched is
    // not removed under the finger.
    selectedComponent_ = button.componentIndex;
    setNeedsDisplay();
}

void MarkupLabel::buttonTouchUpOutside()
{
    selectedComponent_ = -1;
    changed();
}

void MarkupLabel::buttonPressed(MarkupLabelButton& button)
{
    // Cleared before the layout is requested and the delegate is called, because a layout would
    // otherwise return early and keep the old buttons.
    selectedComponent_ = -1;
    changed();
    // A copy, because the delegate may change the label's text and cause a layout that removes
    // this button.
    const auto url = button.url;
    if (auto delegate = delegate_.lock())
        delegate->markupLabel(*this, url);
}

void MarkupLabel::drawRect(const ui::Rect&, gfx::Context& context)
{
    if (plainText_.empty())
        return;
    const auto laid = layout(bounds().height());
    laid->draw(context, {0, 0});
    for (const Underline& underline : underlines()) {
        for (const auto& [index, piece] : laid->piecesForRange(underline.range)) {
            const gfx::TextLine& line = laid->lines()[index];
            // The tag's own colour comes first, then the text colour at the first underlined
            // character, then the label's. One colour serves the whole range, even if the text
            // changes colour inside it.
            const ui::Color color = underline.color.value_or(
                laid->text().attributesAt(underline.range.location).foregroundColor.value_or(textColor_));
            context.setStrokeColor(color);
            context.setLineWidth(1);
            // With the line's origin at 20, the strokes lie at 21.5 and 23.5. Being 1 wide, they
            // cover 21 to 22 and 23 to 24, with a gap of one point between them.
            const double y = line.origin.y + 1.5;
            for (int i = 0; i < underline.lines; ++i) {
                const std::array<ui::Point, 2> segment{{{piece.minX(), y + 2 * i}, {piece.maxX(), y + 2 * i}}};
                context.strokeLineSegments(segment);
            }
        }
    }
}

} // namespace tov
