// Fixture set-up and tear-down.
#include "support/uikit/UIKitTestSupport.h"

#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/TextLayout.h"
#include "uikit/Display.h"
#include "uikit/UILabel.h"
#include "uikit/UIWebView.h"

#include <algorithm>

namespace tov::ui {

namespace {

// Sets up and cleans up view-layer tests, and gives them helpers for finding a link's tap point
// and for checking partial redraws. The application and display are shared by the whole process,
// so the constructor resets both and drains before a test body runs, and the destructor resets the
// application and drains again. Fonts are pinned earlier, when this constant is initialised.
const bool pinned = tov::testing::pinFonts();

} // namespace

Point webLinkPoint(const UIWebView& web, std::size_t link)
{
    for (const Ref<UIView>& sub : web.subviews()) {
        const auto* label = dynamic_cast<const UILabel*>(sub.get());
        if (!label || link >= web.page().links.size())
            continue;
        const auto layout = label->currentLayout();
        const std::vector<Rect> pieces = layout->rectsForRange(web.page().links[link].second);
        // A link without laid-out text leaves the loop and ends in the failure below, so
        // `pieces[0]` is never read from an empty vector.
        if (pieces.empty())
            break;
        // The label centres its text in its height.
        const Point inLabel{pieces[0].midX(),
                            pieces[0].midY() + (label->bounds().height() - layout->size().height) / 2};
        return label->convertPointToView(inLabel, nullptr);
    }
    // The failure is non-fatal: the caller still receives a default point and carries on.
    ADD_FAILURE() << "the web view shows no link " << link;
    return {};
}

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
    // Members outlive the destructor body, so the driver and its clock can still drain here.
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

::testing::AssertionResult UIKitTest::screenMatchesFullRedraw()
{
    // This frame must be rendered before everything is marked damaged, or both bitmaps would come
    // from a full redraw.
    const gfx::Bitmap drawn = driver.render()->bitmap();
    Display::shared().compositor().damageAll();
    Display::shared().setNeedsFrame();
    const gfx::Bitmap whole = driver.render()->bitmap();
    if (drawn == whole)
        return ::testing::AssertionSuccess();
    // The box starts inside out so that the first differing pixel sets all four edges. Differences
    // at (3, 5) and (7, 4) give (3, 4) to (7, 5), both corners included.
    std::uint32_t x0 = whole.width(), y0 = whole.height(), x1 = 0, y1 = 0, count = 0;
    for (std::uint32_t y = 0; y < whole.height() && y < drawn.height(); ++y) {
        for (std::uint32_t x = 0; x < whole.width() && x < drawn.width(); ++x) {
            if (drawn.pixel(x, y) == whole.pixel(x, y))
                continue;
            ++count;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    return ::testing::AssertionFailure() << count << " stale pixels, from (" << x0 << ", " << y0 << ") to (" << x1
                                         << ", " << y1 << ") in pixels";
}

UIKitPictureTest::UIKitPictureTest(std::optional<fd::Date> wallStart) : UIKitTest(wallStart) {}

} // namespace tov::ui
