// Lines of a layout as text.
#include "support/graphics/ShownLines.h"

namespace tov::testing {

std::vector<std::string> shownLines(const gfx::TextLayout& layout)
{
    std::vector<std::string> out;
    for (const gfx::TextLine& line : layout.lines())
        out.push_back(fd::text::substring(layout.text().string(), line.range) + (line.truncated ? "|" : ""));
    return out;
}

} // namespace tov::testing
