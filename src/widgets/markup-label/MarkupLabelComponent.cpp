// The markup parser and its components.
#include "widgets/markup-label/MarkupLabelComponent.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tov {

namespace {

using U16 = std::u16string;
constexpr std::size_t npos = U16::npos;

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0xA0 ||
           c == 0x2028 || c == 0x2029 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

// "&lt;" and "&gt;" become "<" and ">".
void appendDecoded(U16& out, std::u16string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::u16string_view rest = text.substr(i);
        if (rest.starts_with(u"&lt;") || rest.starts_with(u"&gt;")) {
            out.push_back(rest[1] == u'l' ? u'<' : u'>');
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
}

bool holdsEntity(std::u16string_view text)
{
    return text.find(u"&lt;") != std::u16string_view::npos || text.find(u"&gt;") != std::u16string_view::npos;
}

// A scanner over the markup that skips white space before each scan.
class Scanner {
public:
    explicit Scanner(const U16& text) : text_(text) {}
    bool atEnd()
    {
        skip();
        return pos_ >= text_.size();
    }
    // Moves up to `stop` (or the end); where the characters passed over start, if there are any.
    std::optional<std::size_t> scanUpTo(char16_t stop)
    {
        skip();
        const std::size_t start = pos_;
        const std::size_t found = text_.find(stop, pos_);
        pos_ = found == npos ? text_.size() : found;
        if (pos_ == start)
            return std::nullopt;
        return start;
    }
    std::size_t position() const { return pos_; }

private:
    void skip()
    {
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
    }
    const U16& text_;
    std::size_t pos_ = 0;
};

std::vector<std::pair<std::string, std::string>> attributesOf(const std::vector<U16>& pieces)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::size_t eq = pieces[i].find(u'=');
        if (eq == npos)
            continue;
        out.emplace_back(fd::text::toUtf8(pieces[i].substr(0, eq)), fd::text::toUtf8(pieces[i].substr(eq + 1)));
    }
    return out;
}

// Pieces with exactly one "=".
std::vector<std::pair<std::string, std::string>> strictAttributesOf(const std::vector<U16>& pieces)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::size_t eq = pieces[i].find(u'=');
        if (eq == npos || pieces[i].find(u'=', eq + 1) != npos)
            continue;
        out.emplace_back(fd::text::toUtf8(pieces[i].substr(0, eq)), fd::text::toUtf8(pieces[i].substr(eq + 1)));
    }
    return out;
}

std::vector<U16> splitAtSpaces(const U16& text)
{
    std::vector<U16> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(u' ', start);
        pieces.push_back(text.substr(start, space == npos ? npos : space - start));
        if (space == npos)
            return pieces;
        start = space + 1;
    }
}

} // namespace

MarkupLabelComponent::MarkupLabelComponent(std::optional<std::string> text, std::string tag,
                                           std::vector<std::pair<std::string, std::string>> attributes)
    : tagLabel_(std::move(tag)), attributes_(std::move(attributes))
{
    setText(std::move(text));
}

MarkupLabelComponent::MarkupLabelComponent(std::string tag, std::uint32_t position,
                                           std::vector<std::pair<std::string, std::string>> attributes)
    : tagLabel_(std::move(tag)), attributes_(std::move(attributes)), position_(position)
{}

void MarkupLabelComponent::setText(std::optional<std::string> text)
{
    text_ = std::move(text);
    length_ = text_ ? fd::text::utf16Length(*text_) : 0;
}

std::optional<std::string> MarkupLabelComponent::attribute(std::string_view key) const
{
    for (const auto& [k, v] : attributes_) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

std::string MarkupLabelComponent::description() const
{
    std::string out = "text: " + text_.value_or("(null)") +
                      ", position: " + (position_ == kNoPosition ? std::string("-1") : std::to_string(position_));
    if (!tagLabel_.empty())
        out += ", tag: " + tagLabel_;
    if (!attributes_.empty()) {
        out += ", attributes: {";
        for (std::size_t i = 0; i < attributes_.size(); ++i)
            out += (i ? ", " : "") + attributes_[i].first + " = " + attributes_[i].second;
        out += "}";
    }
    return out;
}

std::optional<fd::text::Range> MarkupLabelComponent::rangeIn(std::uint32_t length) const
{
    if (position_ == kNoPosition || position_ >= length)
        return std::nullopt;
    return fd::text::Range{position_, std::min(length_, length - position_)};
}

// One pass, each character looked at a bounded number of times: every tag
// read is taken out where it stands (the text before it decoded), and a
// closing tag ends the latest open component of its name. A tag that holds
// an entity is not found once entities are decoded, and stays in the text.
ParsedMarkup parseMarkup(std::string_view markup, std::string_view paragraphReplacement)
{
    const U16 text = fd::text::toUtf16(markup);
    U16 replacement;
    appendDecoded(replacement, fd::text::toUtf16(paragraphReplacement));
    U16 plain;
    plain.reserve(text.size());
    std::vector<MarkupLabelComponent> components;
    std::unordered_map<std::string, std::vector<std::size_t>> open;
    bool decoding = false;  // from the first tag found on
    std::size_t copied = 0; // the markup before this is in `plain` or was a tag
    U16 tag;
    Scanner scanner(text);
    while (!scanner.atEnd()) {
        scanner.scanUpTo(u'<');
        bool found = false;
        std::size_t position = npos;
        if (const auto start = scanner.scanUpTo(u'>')) {
            tag = text.substr(*start, scanner.position() - *start);
            // Without its ">" or, once decoded, with an entity, the tag is nowhere in the text.
            found = scanner.position() < text.size() && !(decoding && holdsEntity(tag));
            if (found) {
                appendDecoded(plain, std::u16string_view(text).substr(copied, *start - copied));
                copied = scanner.position() + 1;
                decoding = true;
                position = plain.size();
                if (tag.starts_with(u"<p"))
                    plain += replacement;
            }
        }
        // Past the last tag the scanner reads nothing and takes the last tag again, which is nowhere.
        if (tag.empty())
            continue;
        if (tag.starts_with(u"</")) {
            auto waiting = open.find(fd::text::toUtf8(tag.substr(2)));
            if (!found || waiting == open.end() || waiting->second.empty())
                continue;
            MarkupLabelComponent& component = components[waiting->second.back()];
            waiting->second.pop_back();
            const std::size_t from = std::min<std::size_t>(component.position(), position);
            component.setText(fd::text::toUtf8(std::u16string_view(plain).substr(from, position - from)));
            continue;
        }
        const std::vector<U16> pieces = splitAtSpaces(tag.substr(1));
        std::string name = fd::text::toUtf8(pieces[0]);
        open[name].push_back(components.size());
        components.emplace_back(std::move(name), found ? std::uint32_t(position) : MarkupLabelComponent::kNoPosition,
                                attributesOf(pieces));
    }
    const std::u16string_view rest = std::u16string_view(text).substr(copied);
    if (decoding)
        appendDecoded(plain, rest);
    else
        plain += rest;
    return {fd::text::toUtf8(plain), std::move(components)};
}

ParsedMarkup parseKeepingTags(std::string_view markup, const std::vector<std::string>& validTags)
{
    const U16 text = fd::text::toUtf16(markup);
    U16 plain;
    plain.reserve(text.size());
    std::vector<MarkupLabelComponent> components;
    std::vector<std::pair<std::string, std::string>> attributes; // of the last opening tag taken out
    std::size_t copied = 0;                                      // the markup before this is in `plain` or was a tag
    std::size_t since = 0;                                       // where in `plain` the text since that tag starts
    auto component = [&](std::string tag) {
        components.emplace_back(std::move(tag), std::uint32_t(since), attributes);
        components.back().setText(fd::text::toUtf8(std::u16string_view(plain).substr(since)));
    };
    Scanner scanner(text);
    while (!scanner.atEnd()) {
        scanner.scanUpTo(u'<');
        const auto start = scanner.scanUpTo(u'>');
        // No tag is left, or the last one is never closed: the rest is the last component.
        if (!start || scanner.position() >= text.size()) {
            plain.append(text, copied);
            copied = text.size();
            component("");
            break;
        }
        const U16 tag = text.substr(*start, scanner.position() - *start);
        const bool closing = tag.starts_with(u"</");
        const std::vector<U16> pieces = splitAtSpaces(tag.substr(closing ? 2 : 1));
        const std::string name = fd::text::toUtf8(closing ? tag.substr(2) : pieces[0]);
        if (std::find(validTags.begin(), validTags.end(), name) != validTags.end())
            continue;
        plain.append(text, copied, *start - copied);
        copied = scanner.position() + 1;
        component(closing ? name : std::string());
        if (!closing)
            attributes = strictAttributesOf(pieces);
        since = plain.size();
    }
    plain.append(text, copied);
    return {fd::text::toUtf8(plain), std::move(components)};
}

} // namespace tov
