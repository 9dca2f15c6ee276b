// Every picture the program names, in one table: the phone shipped them as
// files of its bundle; here each name has a drawing, an icon of the Material
// Icons font, an emoji of the colour emoji font, or a plain shape for bars
// and backgrounds. NamedImages draws from it; a name that is not in it is a
// fault (NamedImages::missingNames).
#pragma once

#include "uikit/NamedImages.h"

#include <span>
#include <string_view>

namespace tov::ui {

struct PictureEntry {
    // As the code asks for it, without ".png".
    std::string_view name;
    NamedImages::Drawing draw;
};

std::span<const PictureEntry> pictureTable();

// The faces the pictures are drawn from.
inline constexpr const char* kIconFamily = "Material Icons";

} // namespace tov::ui
