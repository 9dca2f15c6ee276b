// The heap trim starts only while the main loop is idle: its walk of the
// main arena would hold a frame's malloc that missed its cache.
#include "support/uikit/UIKitTestSupport.h"

#include "uikit/HeapTrim.h"
#include "uikit/UIView.h"

#include <functional>

namespace tov::ui {
namespace {

class HeapTrimming : public UIKitTest {
protected:
    HeapTrimming() { window = showWindow(); }

    bool trimmedSince(std::uint64_t before) const { return heapTrimRecord().done > before; }

    Ref<UIWindow> window;
};

struct BusyCase {
    const char* name;
    // Makes the main loop busy; `stop` ends it, when it does not end by itself.
    std::function<void(UIWindow&)> start;
    std::function<void()> stop;
    std::function<bool()> busy;
};

TEST_F(HeapTrimming, WaitsUntilNothingMovesAndNoFingerIsDown)
{
    UIApplication& app = UIApplication::sharedApplication();
    const BusyCase cases[] = {
        {"a finger down", [](UIWindow&) { UIApplication::sharedApplication().touchDown({160, 240}); },
         [] { UIApplication::sharedApplication().touchUp({160, 240}); },
         [] { return UIApplication::sharedApplication().isTouching(); }},
        {"a view animating",
         [](UIWindow& w) {
             auto moving = fd::make<UIView>(Rect{{0, 0}, {10, 10}});
             w.addSubview(moving);
             UIView::animateWithDuration(1.5, [moving] { moving->setFrame({{200, 300}, {10, 10}}); });
         },
         [] {}, [] { return UIApplication::sharedApplication().isAnimating(); }},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = heapTrimRecord().done;
        c.start(*window);
        ASSERT_TRUE(c.busy());
        trimHeapSoon(0.1);
        // Turned on the clock past the ask, while busy: no trim may have run
        // while it still is.
        (void)driver.waitUntil([&] { return trimmedSince(before) || !c.busy(); }, 3.0, "the trim or the end of the work");
        EXPECT_FALSE(trimmedSince(before) && c.busy());
        c.stop();
        EXPECT_TRUE(static_cast<bool>(driver.waitUntil([&] { return trimmedSince(before); }, 30.0, "the trim at rest")));
        EXPECT_FALSE(app.isTouching() || app.isAnimating());
    }
}

} // namespace
} // namespace tov::ui
