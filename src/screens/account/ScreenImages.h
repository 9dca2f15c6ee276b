// The screens' bundle pictures by name (null when the bundle has none).
#pragma once

#include "graphics/Image.h"

#include <string_view>

namespace tov {

fd::Ref<gfx::Image> screenImage(std::string_view name);

} // namespace tov
