// The block alerts' pictures, drawn in code: the card background
// "alert-window.png" (284 x 140 points) and the button pictures
// "alert-gray-button.png", "alert-black-button.png" and
// "alert-red-button.png" (29 x 44 points).
#pragma once

#include "graphics/Image.h"

#include <string_view>

namespace tov {

class AlertImages {
public:
    // The picture of that name at the screen's scale; null for other names.
    static fd::Ref<gfx::Image> named(std::string_view name);
};

} // namespace tov
