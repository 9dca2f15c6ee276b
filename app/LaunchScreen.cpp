/*
 * Puts up a blue window with the application's name and draws one frame by hand, since the caller
 * goes on to start the application before it enters the run loop. The caller keeps the returned
 * window and hides it afterwards.
 */
#include "LaunchScreen.h"

#include "device/BundleInfo.h"
#include "graphics/Color.h"
#include "graphics/Font.h"
#include "uikit/Display.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIWindow.h"

namespace tov::app {

fd::Ref<ui::UIWindow> showLaunchScreen()
{
    const ui::Rect screen = ui::UIScreen::mainScreen().bounds();
    auto window = fd::make<ui::UIWindow>(screen);
    window->setBackgroundColor(gfx::Color::hex(0x009BE6));
    // A 60-point band centred vertically: on a 480-point screen it runs from 210 to 270.
    auto name = fd::make<ui::UILabel>(ui::Rect{{0, screen.height() / 2 - 30}, {screen.width(), 60}});
    name->setText(device::bundleInfo().displayName);
    name->setFont(gfx::Font::boldSystemFont(36));
    name->setTextColor(gfx::Color::white());
    name->setTextAlignment(gfx::TextAlignment::Center);
    window->addSubview(name);
    window->makeKeyAndVisible();
    // Drawn before the launch holds the main thread.
    ui::Display::shared().frame();
    return window;
}

} // namespace tov::app
