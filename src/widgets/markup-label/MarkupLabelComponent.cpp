// The markup parser and its components.
#include "widgets/markup-label/MarkupLabelComponent.h"

#include <algorithm>
#include <cctype>

namespace tov {

namespace {

using U16 = std::u16string;
constexpr std::size_t npos = U16::npos;

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0xA0 ||
           c == 0x2028 || c == 0x2029 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

char16_t lower(char16_t c)
{
    return c < 0x80 ? char16_t(std::tolower(int(c))) : c;
}

std::size_t findIgnoringCase(const U16& text, const U16& what, std::size_t from, std::size_t end)
{
    if (what.empty() || end > text.size() || from > end || end - from < what.size())
        return npos;
    for (std::size_t i = from; i + what.size() <= end; ++i) {
        bool same = true;
        for (std::size_t k = 0; k < what.size() && same; ++k)
            same = lower(text[i + k]) == lower(what[k]);
        if (same)
            return i;
    }
    return npos;
}

void replaceAll(U16& text, const U16& what, const U16& with)
{
    for (std::size_t at = text.find(what); at != npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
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
    // Moves up to `stop` (or the end); the characters passed over, if any.
    std::optional<U16> scanUpTo(char16_t stop)
    {
        skip();
        const std::size_t start = pos_;
        const std::size_t found = text_.find(stop, pos_);
        pos_ = found == npos ? text_.size() : found;
        if (pos_ == start)
            return std::nullopt;
        return text_.substr(start, pos_ - start);
    }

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
    : text_(std::move(text)), tagLabel_(std::move(tag)), attributes_(std::move(attributes))
{
}

MarkupLabelComponent::MarkupLabelComponent(std::string tag, std::uint32_t position,
                                           std::vector<std::pair<std::string, std::string>> attributes)
    : tagLabel_(std::move(tag)), attributes_(std::move(attributes)), position_(position)
{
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
    std::string out = "text: " + text_.value_or("(null)") + ", position: " +
                      (position_ == kNoPosition ? std::string("-1") : std::to_string(position_));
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
    const std::uint32_t wanted = text_ ? fd::text::utf16Length(*text_) : 0;
    return fd::text::Range{position_, std::min(wanted, length - position_)};
}

ParsedMarkup parseMarkup(std::string_view markup, std::string_view paragraphReplacement)
{
    const U16 text = fd::text::toUtf16(markup);
    const U16 replacement = fd::text::toUtf16(paragraphReplacement);
    U16 working = text;
    std::vector<MarkupLabelComponent> components;
    std::size_t last = 0;
    U16 tag;
    Scanner scanner(text);
    while (!scanner.atEnd()) {
        scanner.scanUpTo(u'<');
        if (auto read = scanner.scanUpTo(u'>'))
            tag = std::move(*read);
        if (tag.empty())
            continue;
        const U16 delimiter = tag + u">";
        const std::size_t position = working.find(delimiter);
        if (position != npos) {
            // Only the delimiters between the previous tag and this one go.
            const std::size_t from = std::min(last == npos ? 0 : last, position);
            const U16 with = delimiter.starts_with(u"<p") ? replacement : U16();
            std::size_t end = position + delimiter.size();
            for (std::size_t at = findIgnoringCase(working, delimiter, from, end); at != npos;
                 at = findIgnoringCase(working, delimiter, at + with.size(), end)) {
                working.replace(at, delimiter.size(), with);
                end = end - delimiter.size() + with.size();
            }
            replaceAll(working, u"&lt;", u"<");
            replaceAll(working, u"&gt;", u">");
        }
        if (tag.starts_with(u"</")) {
            const std::string name = fd::text::toUtf8(tag.substr(2));
            if (position != npos) {
                for (auto it = components.rbegin(); it != components.rend(); ++it) {
                    if (it->text() || it->tagLabel() != name)
                        continue;
                    const std::size_t start = std::min<std::size_t>(it->position(), working.size());
                    const std::size_t stop = std::clamp(position, start, working.size());
                    it->setText(fd::text::toUtf8(working.substr(start, stop - start)));
                    break;
                }
            }
        } else {
            const std::vector<U16> pieces = splitAtSpaces(tag.substr(1));
            components.emplace_back(fd::text::toUtf8(pieces[0]),
                                    position == npos ? MarkupLabelComponent::kNoPosition : std::uint32_t(position),
                                    attributesOf(pieces));
        }
        last = position;
    }
    return {fd::text::toUtf8(working), std::move(components)};
}

} // namespace tov
