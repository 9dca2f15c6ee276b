// Text clean-ups.
#include "core/text/NSStringTrim.h"

#include "core/time/NSDateHelper.h"
#include "device/Device.h"
#include "foundation/Base64.h"
#include "foundation/Conversions.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "graphics/TextMeasurer.h"
#include "uikit/UITextView.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tov {

namespace {

// The format must take exactly one double. The buffer holds even the largest double under "%f": a
// sign, 309 digits, the point and six decimals.
std::string printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

bool NSStringTrim::isNull(const fd::Value& text)
{
    if (text.isNilOrNull())
        return true;
    if (!text.isText())
        return false;
    const std::string_view s = text.text();
    // The raw text is compared, so " null " is not null here, while NSStrUtil::notEmptyOrNull
    // trims first and treats it as empty.
    return s.empty() || s == "null" || s == "(null)";
}

std::string NSStringTrim::flattenHTML(std::string_view text)
{
    // The scan walks the original text; each tag found is removed from the result everywhere.
    std::string result(text);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A tag runs from the first "<" to the next ">", whatever lies between: "a<b<c>d" loses
        // "<b<c>" and becomes "ad".
        const std::size_t open = text.find('<', pos);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos)
            break; // a "<" with no ">" after it stays
        // The length includes the ">". Because all copies go at once, a later identical tag in the
        // scan finds nothing left to remove.
        result = fd::text::replaceOccurrences(result, text.substr(open, close + 1 - open), "");
        pos = close;
    }
    fd::logDebug("-----===%s", result.c_str());
    return result;
}

std::optional<std::string> NSStringTrim::getStringDateWithFormat(std::string_view text, std::string_view format)
{
    auto date = NSDateHelper::dateFromString(text);
    if (!date)
        return std::nullopt;
    return NSDateHelper::stringWithFormat(*date, format);
}

std::string NSStringTrim::base64EncodedStringFrom(ByteInput data)
{
    return fd::base64::encode(data.bytes());
}

std::string NSStringTrim::trim(std::string_view text, std::string_view characters)
{
    return std::string(fd::text::trimCharacters(text, characters));
}

std::string NSStringTrim::trimDecimals(std::string_view text)
{
    // The number is rounded, not cut: "2.6" gives "3".
    return printed("%.0f", fd::textDoubleValue(text));
}

std::string NSStringTrim::trimTime(std::string_view text)
{
    // Without a space find() returns npos and the whole text is kept; a leading space gives "".
    return std::string(text.substr(0, text.find(' ')));
}

std::string NSStringTrim::getFloat(const fd::Value& text)
{
    // The null case has one decimal, while "%f" writes six: "1.5" becomes "1.500000". Callers
    // comparing texts must expect both forms.
    if (isNull(text))
        return "0.0";
    return printed("%f", text.doubleValue());
}

} // namespace tov

namespace tov {

// The style covers the whole text; boundingRectWithSize measures with the same attributes, so text
// drawn from this result and its measured size agree on font and spacing.
gfx::AttributedString NSStringTrim::attributedStringFromStingWithFont(std::string_view text, const gfx::Font& font,
                                                                      double lineSpacing)
{
    gfx::TextAttributes attributes;
    attributes.font = font;
    gfx::ParagraphStyle style;
    style.lineSpacing = lineSpacing;
    attributes.paragraphStyle = style;
    return gfx::AttributedString(std::string(text), attributes);
}

gfx::Size NSStringTrim::boundingRectWithSize(std::string_view text, gfx::Size size, const gfx::Font& font,
                                             double lineSpacing)
{
    // atoi stops at the first dot, so "6.1.3" gives 6. A text without a leading number gives 0 and
    // takes the label path at the end.
    const int major = std::atoi(device::Device::systemVersion().c_str());
    const gfx::AttributedString attributed = attributedStringFromStingWithFont(text, font, lineSpacing);
    if (major >= 7)
        return ui::UITextView::fittingSize(attributed, size, font);
    gfx::TextBox box;
    box.width = size.width;
    box.height = size.height;
    // The box is filled in before this test because both remaining paths measure within it. Empty
    // text returns zero without measuring.
    if (major == 6)
        return text.empty() ? gfx::Size{} : gfx::TextMeasurer::current().measure(attributed, box);
    // A label of unlimited lines: the plain text in the font, rounded up.
    const gfx::Size fit = gfx::TextMeasurer::current().measure(text, font, box);
    // Rounding up keeps the size from being a fraction smaller than the text. Line spacing plays
    // no part on this path.
    return {std::ceil(fit.width), std::ceil(fit.height)};
}

} // namespace tov
