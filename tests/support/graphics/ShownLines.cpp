// Lines of a layout as text, and styled paragraphs.
#include "support/graphics/ShownLines.h"

namespace tov::testing {

// Cuts each line's text out of the layout's whole string by the line's range, and puts a paragraph
// style on part of a text.
std::vector<std::string> shownLines(const gfx::TextLayout& layout)
{
    std::vector<std::string> out;
    for (const gfx::TextLine& line : layout.lines())
        out.push_back(fd::text::substring(layout.text().string(), line.range) + (line.truncated ? "|" : ""));
    return out;
}

gfx::AttributedString withParagraphStyle(gfx::AttributedString text, fd::text::Range range,
                                         const gfx::ParagraphStyle& style)
{
    // Only the paragraph style is filled in; the text was taken by value, and the changed one is
    // returned.
    gfx::TextAttributes attributes;
    attributes.paragraphStyle = style;
    text.addAttributes(attributes, range);
    return text;
}

} // namespace tov::testing
