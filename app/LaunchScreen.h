// What the window shows while the program launches (the phone shows its
// launch picture over the start-up hold): the navigation bar's blue with
// the application's name.
#pragma once

#include "foundation/Object.h"

namespace tov::ui {
class UIWindow;
}

namespace tov::app {

// Shown and drawn at once; hide it once the application's window stands.
fd::Ref<ui::UIWindow> showLaunchScreen();

} // namespace tov::app
