// The text of each line a layout shows, "|" added where the line carries an ellipsis.
#pragma once

#include "graphics/TextLayout.h"

#include <string>
#include <vector>

namespace tov::testing {

std::vector<std::string> shownLines(const gfx::TextLayout& layout);

} // namespace tov::testing
