// Pictures by name, made once: the program's pictures from the one picture
// table (uikit/PictureTable.h), drawings registered in code and the resource
// files ("name.png", "name@2x.png" preferred on a 2x screen); "name.png" and
// "name" are one picture. Cells, keyboards and labels that show the same picture share
// one decoded image while it is cached. The cache is bounded by the pixel
// bytes it holds (oldest dropped first) and empties on the memory warning;
// a picture dropped is made again on its next use. Thread-safe.
#pragma once

#include "graphics/Image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tov::ui {

class NamedImages {
public:
    NamedImages() = delete;

    // Draws the picture at a screen scale.
    using Drawing = std::function<fd::Ref<gfx::Image>(double scale)>;

    // A picture drawn in code; it takes the name before any resource file.
    static void registerDrawing(std::string name, Drawing drawing);
    // The picture, at the screen's scale; null when no drawing or resource
    // has the name, which is logged and kept among the missing names.
    static fd::Ref<gfx::Image> named(std::string_view name);
    // Every name asked for that had no picture, in the order first asked.
    static std::vector<std::string> missingNames();

    // The bound on the pixel bytes held (16 MB by default).
    static void setCostLimit(std::size_t bytes);
    // Pictures drawn or decoded so far (what the cache saves shows here).
    static std::uint64_t madeCount();
    static void removeAll();
};

} // namespace tov::ui
