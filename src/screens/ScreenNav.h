// The navigation bar of a pushed screen: its title and the back button
// drawn with the pictures "返回" and "返回按下", which pops the screen.
#pragma once

#include <optional>
#include <string>

namespace tov {

class BaseViewController;

// Without those pictures in the bundle the kit's chevron stands in.
void showBackNav(BaseViewController& screen, std::optional<std::string> title);

} // namespace tov
