// The screen: its size in points and its scale, from the device settings
// (320 x 568 points at scale 2, a status bar of 20). No status bar is drawn:
// the application frame only leaves its room.
#pragma once

#include "uikit/UIKitBase.h"

namespace tov::ui {

class UIScreen {
public:
    static UIScreen& mainScreen();
    Rect bounds() const;
    double scale() const;
    // The bounds less the status bar.
    Rect applicationFrame() const;
    // The bars' heights, from the device settings.
    double navigationBarHeight() const;
    double tabBarHeight() const;
    double keyboardHeight() const;
};

} // namespace tov::ui
