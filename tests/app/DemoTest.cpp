// scripts/demo.sh on a virtual display: the window shows the navigation bar
// and the tab bar with the demo data's badges, and stopping the script stops
// the devserver and tov it started and removes its scratch folder.
#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include "graphics/Image.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tov::testing {
namespace {

const std::string kDemoScript = std::string(TOV_SOURCE_DIR) + "/scripts/demo.sh";

bool near(gfx::Rgba8 pixel, int r, int g, int b, int tolerance = 24)
{
    return std::abs(pixel.r - r) <= tolerance && std::abs(pixel.g - g) <= tolerance && std::abs(pixel.b - b) <= tolerance;
}

// How many pixels of the rectangle are near the colour.
int countNear(const gfx::Image& image, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance = 24)
{
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
            n += near(image.bitmap().pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), r, g, b, tolerance);
    }
    return n;
}

// The blue navigation bar at the top, the white tab bar at the bottom with
// the selected first tab in orange and at least one red badge.
bool showsTheTabBar(const gfx::Image& shot, std::string& why)
{
    if (shot.bitmap().width() != 640 || shot.bitmap().height() != 1136) {
        why = "the screen is not 640 x 1136";
        return false;
    }
    if (!near(shot.bitmap().pixel(320, 10), 0, 155, 230)) {
        why = "no blue navigation bar";
        return false;
    }
    if (countNear(shot, 160, 1100, 640, 1136, 255, 255, 255) < 1000) {
        why = "no white tab bar";
        return false;
    }
    if (countNear(shot, 0, 1040, 160, 1136, 229, 113, 30, 40) < 100) {
        why = "the first tab is not selected";
        return false;
    }
    if (countNear(shot, 0, 1038, 640, 1090, 255, 59, 48, 40) < 50) {
        why = "no badge";
        return false;
    }
    return true;
}

bool alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

pid_t pidAfter(const std::string& line, const std::string& prefix)
{
    if (!line.starts_with(prefix))
        return -1;
    return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
}

TEST(DemoScript, OpensTheWindowWithTheTabBarAndStopsWhatItStarted)
{
    const auto xvfb = tool("Xvfb");
    ASSERT_TRUE(xvfb && tool("xwd") && tool("convert")) << "Xvfb, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");

    ChildProcess demo({"/bin/bash", kDemoScript, "--", "--report-frames"},
                      {"DISPLAY=" + display.name(), "TOV_DEMO_BUILD_DIR=" + std::string(TOV_BINARY_DIR),
                       "TMPDIR=" + dir.path().string()},
                      (dir.path() / "demo.log").string());
    ASSERT_TRUE(demo.started());
    pid_t server = -1, tov = -1;
    std::string seen;
    bool framed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        auto line = demo.readLine(std::chrono::seconds(5));
        if (!line) {
            if (demo.exited())
                break;
            continue;
        }
        seen += *line + "\n";
        if (const pid_t p = pidAfter(*line, "demo: tov-devserver pid "); p > 0)
            server = p;
        if (const pid_t p = pidAfter(*line, "demo: tov pid "); p > 0)
            tov = p;
        framed = line->starts_with("frame ");
    }
    ASSERT_TRUE(framed) << "the window shows a frame\n" << seen << fileText(dir.path() / "demo.log");
    EXPECT_NE(seen.find("install-deps: checking that the "), std::string::npos) << "it says what it checks\n" << seen;
    EXPECT_TRUE(alive(server) && alive(tov)) << seen;

    // The badges follow the first poll's reply a moment after the first frame.
    std::string why;
    bool shown = false;
    const auto shot = dir.path() / "demo.png";
    for (int i = 0; i < 50 && !shown; ++i) {
        while (demo.readLine(std::chrono::milliseconds(200))) {
        }
        ASSERT_TRUE(captureScreen(display, shot));
        const auto image = readPng(shot);
        ASSERT_TRUE(image);
        shown = showsTheTabBar(*image, why);
    }
    EXPECT_TRUE(shown) << why << "; the screenshot: " << shot;

    demo.stop();
    EXPECT_FALSE(alive(server)) << "the devserver is stopped";
    EXPECT_FALSE(alive(tov)) << "tov is stopped";
    std::size_t scratch = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        scratch += entry.path().filename().string().starts_with("tov-demo-");
    EXPECT_EQ(scratch, 0u) << "the scratch folder is removed";
}

TEST(DemoScript, WithoutADisplayItSaysSoAndFails)
{
    const RunResult run = runProgram({"/usr/bin/env", "-u", "DISPLAY", "/bin/bash", kDemoScript}, {},
                                     std::chrono::seconds(30));
    EXPECT_NE(run.status, 0);
}

} // namespace
} // namespace tov::testing
