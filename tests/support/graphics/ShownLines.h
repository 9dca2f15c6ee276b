// The text of each line a layout shows, "|" added where the line carries an
// ellipsis; a text with a paragraph style of its own on a range.
#pragma once

#include "graphics/TextLayout.h"

#include <string>
#include <vector>

namespace tov::testing {

std::vector<std::string> shownLines(const gfx::TextLayout& layout);

gfx::AttributedString withParagraphStyle(gfx::AttributedString text, fd::text::Range range,
                                         const gfx::ParagraphStyle& style);

} // namespace tov::testing
