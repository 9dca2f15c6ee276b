// Fixture set-up and tear-down.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/Display.h"

namespace tov::ui {

namespace {

const bool pinned = tov::testing::pinFonts();

} // namespace

UIKitTest::UIKitTest(std::optional<fd::Date> wallStart)
    : clock(wallStart ? dispatch::VirtualClock(*wallStart) : dispatch::VirtualClock())
{
    (void)pinned;
    UIApplication::sharedApplication().reset();
    Display::shared().reset();
    drain();
}

UIKitTest::~UIKitTest()
{
    UIApplication::sharedApplication().reset();
    drain();
}

Ref<UIWindow> UIKitTest::showWindow()
{
    auto window = fd::make<UIWindow>();
    window->setBackgroundColor(Color::white());
    window->makeKeyAndVisible();
    return window;
}

UIKitPictureTest::UIKitPictureTest(std::optional<fd::Date> wallStart) : UIKitTest(wallStart) {}

} // namespace tov::ui
