// The four tabs in the demo's window, signed in as a parent: each tab
// clicked, the window's tab bar compares with its golden, so the icons the
// window draws are the table's. The badges count the demo's unread items,
// which change as its accounts talk: their corner of each tab is left out.
#include "DemoRun.h"

#include "support/graphics/GoldenImage.h"

#include <gtest/gtest.h>

namespace tov::testing {
namespace {

constexpr int kTabsWindowBarTop = 519; // points: 568 less the 49-point bar

// The tab bar of a screenshot at 2 pixels a point, with each tab's badge corner painted over.
fd::Ref<gfx::Image> tabsWindowBar(const gfx::Image& shot)
{
    const fd::Ref<gfx::Image> bar = shot.cropped({{0, 2.0 * kTabsWindowBarTop}, {640, 98}});
    if (!bar)
        return nullptr;
    gfx::Bitmap pixels = bar->bitmap();
    for (int tab = 0; tab < 4; ++tab) {
        const int middle = 2 * (80 * tab + 40);
        for (std::uint32_t y = 0; y < 40; ++y)
            for (int x = middle + 6; x < middle + 80; ++x)
                pixels.setPixel(static_cast<std::uint32_t>(x), y, {255, 0, 255, 255});
    }
    return gfx::Image::withBitmap(std::move(pixels), 1);
}

TEST(TabsWindow, EachTabShowsTheTablesIcons)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool && tool("xwd") && tool("convert"))
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> xenv{"DISPLAY=" + display.name()};
    RunningDemo run = startDemo(display, dir, {"--demo-sign-in", "13900000001", "123456"});
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    std::string why;
    ASSERT_TRUE(screenShows(run, display, dir.path() / "signed-in.png", [&](const gfx::Image& image) {
        return showsTheTabBar(image, why);
    })) << why;
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(tab);
        const int x = 80 * tab + 40;
        // The selected tab's light orange ground, left of its icon.
        const auto selected = [&](const gfx::Image& shot) {
            return shot.bitmap().width() == 640 &&
                   countNear(shot, 2 * (x - 36), 2 * (kTabsWindowBarTop + 30), 2 * (x - 20),
                             2 * (kTabsWindowBarTop + 46), 253, 241, 232, 8) > 32 * 30;
        };
        const auto shot = dir.path() / ("tab-" + std::to_string(tab) + ".png");
        bool shown = false;
        for (int i = 0; i < 5 && !shown; ++i) {
            ASSERT_EQ(runProgram({*xdotool, "mousemove", std::to_string(2 * x),
                                  std::to_string(2 * (kTabsWindowBarTop + 24)), "click", "1"},
                                 xenv, std::chrono::seconds(20))
                          .status,
                      0);
            shown = screenShows(run, display, shot, selected, 10);
        }
        ASSERT_TRUE(shown) << "the tab is selected; the screenshot: " << shot;
        const fd::Ref<gfx::Image> bar = tabsWindowBar(*readPng(shot));
        ASSERT_TRUE(bar);
        EXPECT_TRUE(matchesGolden(*bar, "app/golden/window-tabs-" + std::to_string(tab) + ".png"));
    }
    expectStoppedAndTidy(run, dir);
}

} // namespace
} // namespace tov::testing
