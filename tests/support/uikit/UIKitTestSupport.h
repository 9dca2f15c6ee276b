// The fixture of the view-layer tests: a virtual clock, a private home, the
// fixed-metric measurer (exact numbers), a fresh application, and the driver.
#pragma once

#include "dispatch/Clock.h"
#include "graphics/TextMeasurer.h"
#include "support/TestHome.h"
#include "support/graphics/PinnedFonts.h"
#include "uikit/UIApplication.h"
#include "uikit/UIWindow.h"
#include "uikit/testing/UIDriver.h"

#include <gtest/gtest.h>

#include <optional>

namespace tov::ui {

class UIWebView;

// Where a person taps the web view's link (window points): the middle of
// its first piece of text.
Point webLinkPoint(const UIWebView& web, std::size_t link);

class UIKitTest : public ::testing::Test {
protected:
    UIKitTest() : UIKitTest(std::nullopt) {}
    // The virtual clock's wall time starts at `wallStart`; unset: at the real wall time.
    explicit UIKitTest(std::optional<fd::Date> wallStart);
    ~UIKitTest() override;

    // A window of the screen's size, key and visible.
    Ref<UIWindow> showWindow();
    void drain() { driver.drain(); }
    // Whether the screen as the frames so far left it shows what a full
    // redraw shows: a change the damage missed leaves stale pixels, which
    // the failure boxes.
    ::testing::AssertionResult screenMatchesFullRedraw();

    dispatch::VirtualClock clock;
    tov::testing::TestHome home;
    gfx::ScopedTextMeasurer measurer{std::make_shared<gfx::FixedMetricMeasurer>()};
    testing::UIDriver driver{&clock};
};

// The same with the Pango measurer and the pinned fonts (pictures).
class UIKitPictureTest : public UIKitTest {
protected:
    UIKitPictureTest() : UIKitPictureTest(std::nullopt) {}
    explicit UIKitPictureTest(std::optional<fd::Date> wallStart);

    gfx::ScopedTextMeasurer realText{gfx::makePangoMeasurer()};
};

} // namespace tov::ui
