// The widget kit's named pictures, drawn in code so that no image files are
// shipped: the navigation bar's back chevrons ("nv_left", "navBack") and the
// overlays' tick ("Checkmark.png").
#pragma once

#include "graphics/Image.h"

#include <string_view>

namespace tov {

class KitImages {
public:
    // The picture of that name at the screen's scale, drawn once and shared
    // through the named-picture registry; null for other names.
    static fd::Ref<gfx::Image> named(std::string_view name);
};

} // namespace tov
