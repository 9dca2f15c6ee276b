// The chat's pictures, drawn in code (no image files): the bubbles' speaker
// and failed marks, the press-to-talk button, the record overlay, the input
// bar's buttons, the emoticon keyboard's keys and strips, the messages tab's
// module icons and the default head picture.
#pragma once

#include "graphics/Image.h"

#include <string_view>

namespace tov {

class ChatImages {
public:
    ChatImages() = delete;
    // Registers the drawings once; afterwards ui::NamedImages knows the names.
    static void registerAll();
    // The picture of that name (registered first), or null.
    static fd::Ref<gfx::Image> named(std::string_view name);
};

} // namespace tov
