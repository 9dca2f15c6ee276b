// Another client of an X server, as a test plays one: it destroys a program's
// window behind the program's back.
#pragma once

#include <string>

namespace tov::testing {

// Waits (a minute at the most) for a top-level window with this title on the
// display, then destroys every such window; false, with why, when none came.
bool destroyTopLevelWindow(const std::string& display, const std::string& title, std::string& why);

} // namespace tov::testing
