// Text layout of any bytes (chat text comes from the network): both
// measurers lay it out in a box chosen by the first bytes, with a paragraph
// style of its own on the second half, and the lines, carets and hit tests
// stay within the text.
#include "graphics/TextMeasurer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace tov::gfx;

void check(const TextLayout& layout)
{
    const std::uint32_t length = layout.text().length();
    for (const TextLine& line : layout.lines()) {
        if (line.range.location + line.range.length > length)
            std::abort();
        if (line.carets.size() != line.range.length + 1)
            std::abort();
        for (const GlyphRun& run : line.runs) {
            if (!std::isfinite(run.x) || !std::isfinite(run.width))
                std::abort();
        }
    }
    const Size size = layout.size();
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        std::abort();
    for (double y : {-5.0, 0.0, size.height / 2, size.height + 5}) {
        if (layout.characterIndexAtPoint({size.width / 2, y}) > length)
            std::abort();
        (void)layout.characterAtPoint({size.width / 3, y});
    }
    (void)layout.caretRect(length / 2);
    (void)layout.rectsForRange({0, length});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    TextBox box;
    box.width = data[0] % 4 == 0 ? 0 : data[0];
    box.height = data[0] & 0x40 ? data[3] : 0;
    box.numberOfLines = data[1] % 4;
    box.lineBreakMode = static_cast<LineBreakMode>(data[2] % 6);
    box.alignment = static_cast<TextAlignment>(data[3] % 5);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    TextAttributes base;
    base.font = Font::systemFont(8 + data[1] % 24);
    AttributedString attributed(text, base);
    // A second run: a placeholder or a bigger font in the middle.
    TextAttributes middle;
    if (data[2] & 0x80)
        middle.placeholder = TextPlaceholder{static_cast<double>(data[3] % 40), 10, 2};
    else
        middle.font = Font::boldSystemFont(20);
    attributed.addAttributes(middle, {attributed.length() / 3, attributed.length() / 3});
    // The paragraphs from the middle on break their lines in a mode of their own.
    ParagraphStyle own;
    own.lineBreakMode = static_cast<LineBreakMode>((data[2] >> 3) % 6);
    own.lineSpacing = data[1] % 5;
    own.firstLineHeadIndent = data[3] % 3 == 0 ? data[3] : 0;
    TextAttributes second;
    second.paragraphStyle = own;
    attributed.addAttributes(second, {attributed.length() / 2, attributed.length()});
    static const auto fixed = std::make_shared<FixedMetricMeasurer>();
    static const auto pango = makePangoMeasurer();
    check(*fixed->layout(attributed, box));
    check(*pango->layout(attributed, box));
    return 0;
}
