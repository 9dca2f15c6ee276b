// The screen the window shows until the application's start-up is built:
// a title bar, a greeting, a text field with a send button that adds the
// text to a list of sent lines, and a few of the kit's views.
#pragma once

#include "uikit/UIWindow.h"

namespace tov::app {

// A key, visible window holding the screen.
fd::Ref<ui::UIWindow> makeSampleScreen();

} // namespace tov::app
