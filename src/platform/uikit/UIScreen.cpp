// The screen from the device settings.
#include "uikit/UIScreen.h"

#include "device/Device.h"

namespace tov::ui {

// Answers questions about screen geometry from one shared object that stores nothing itself: each
// measurement asks the device settings again.
UIScreen& UIScreen::mainScreen()
{
    static UIScreen screen;
    return screen;
}

Rect UIScreen::bounds() const
{
    const auto s = device::Device::settings();
    return Rect{{0, 0}, {s.screenWidth, s.screenHeight}};
}

double UIScreen::scale() const
{
    return device::Device::settings().screenScale;
}

Rect UIScreen::applicationFrame() const
{
    // Origin and height change together: 320 x 568 with a bar of 20 gives y 20 and height 548, so
    // the bottom edge stays at 568.
    const auto s = device::Device::settings();
    return Rect{{0, s.statusBarHeight}, {s.screenWidth, s.screenHeight - s.statusBarHeight}};
}

double UIScreen::navigationBarHeight() const
{
    return device::Device::settings().navigationBarHeight;
}

double UIScreen::tabBarHeight() const
{
    return device::Device::settings().tabBarHeight;
}

double UIScreen::keyboardHeight() const
{
    return device::Device::settings().keyboardHeight;
}

} // namespace tov::ui
