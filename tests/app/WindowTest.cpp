// The real window under Xvfb: a click and typed text (ASCII, then Chinese
// through xdotool) reach the text field, and the screen shows what the
// headless render of the same steps shows; text cut in one window pastes
// in another through the X clipboard; the window fits a small screen; and
// closing it the way a window manager does, or a termination signal, ends a
// signed-in run cleanly.
#include "ChildProcess.h"
#include "DemoRun.h"
#include "VirtualDisplay.h"

#include "tools/devserver/DevServerProcess.h"
#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "support/TestHome.h"
#include "uikit/sdl/SdlWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace tov::testing {
namespace {

const std::string kTovExecutable = std::string(TOV_BINARY_DIR) + "/app/tov";

// Pixels whose colour differs by more than a little between two screenshots
// of the same size (all of them when either is missing or the sizes differ).
std::size_t differingPixels(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto window = readPng(a), expected = readPng(b);
    if (!window || !expected || window->bitmap().width() != expected->bitmap().width() ||
        window->bitmap().height() != expected->bitmap().height())
        return std::numeric_limits<std::size_t>::max();
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < expected->bitmap().height(); ++y) {
        for (std::uint32_t x = 0; x < expected->bitmap().width(); ++x) {
            const gfx::Rgba8 p = window->bitmap().pixel(x, y), e = expected->bitmap().pixel(x, y);
            differing += std::max({std::abs(p.r - e.r), std::abs(p.g - e.g), std::abs(p.b - e.b)}) > 8;
        }
    }
    return differing;
}

class WindowTest : public ::testing::Test {
protected:
    // Reads the window's frame reports until the first responder shows `text`.
    bool waitForText(ChildProcess& tov, const std::string& text, std::chrono::seconds bound = std::chrono::seconds(15))
    {
        return waitForFrameText(tov, text, bound, seen_);
    }
    // The program's start under a sanitizer on a loaded machine is slow; the
    // bound only catches a window that never shows.
    bool waitForFirstFrame(ChildProcess& tov) { return waitForText(tov, "", std::chrono::seconds(120)); }
    // A sample-screen window with a home of its own (`dir`/`name`), reporting its frames.
    static std::unique_ptr<ChildProcess> startSample(const VirtualDisplay& display, const std::filesystem::path& dir,
                                                     const std::string& name, const std::vector<std::string>& extra = {})
    {
        std::filesystem::create_directories(dir / name);
        std::vector<std::string> arguments{kTovExecutable, "--sample", "--report-frames"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(
            arguments, std::vector<std::string>{"DISPLAY=" + display.name(), "TOV_HOME=" + (dir / name).string()},
            (dir / (name + ".log")).string());
    }
    // xdotool on the display; its exit status.
    static int xdo(const std::string& xdotool, const VirtualDisplay& display, std::vector<std::string> args)
    {
        args.insert(args.begin(), xdotool);
        return runProgram(args, {"DISPLAY=" + display.name()}, std::chrono::seconds(10)).status;
    }
    std::string seen() const
    {
        std::string out;
        for (const std::string& s : seen_)
            out += s + "\n";
        return out;
    }

    std::vector<std::string> seen_;
};

TEST_F(WindowTest, TypedTextReachesTheFieldAndTheScreenMatchesTheHeadlessRender)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool"), xwd = tool("xwd"), convert = tool("convert");
    ASSERT_TRUE(xvfb && xdotool && xwd && convert)
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> env{"DISPLAY=" + display.name(), "TOV_HOME=" + dir.path().string()};

    ChildProcess tov({kTovExecutable, "--sample", "--report-frames"}, env, (dir.path() / "tov.log").string());
    ASSERT_TRUE(waitForFirstFrame(tov)) << "the window shows its first frame\n" << fileText(dir.path() / "tov.log");
    mapCharactersOntoSpareKeys("中文", env);
    // The field's centre is (125, 158) points: (250, 316) pixels.
    ASSERT_EQ(runProgram({*xdotool, "mousemove", "250", "316", "click", "1"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "输入消息")) << "focused: the field shows its placeholder\n" << seen();
    ASSERT_EQ(runProgram({*xdotool, "type", "--delay", "60", "Hello"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "Hello")) << seen();
    // Characters beyond the keyboard's own map, on the spare keys mapped above.
    ASSERT_EQ(runProgram({*xdotool, "type", "--delay", "150", "中文"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "Hello中文")) << "Chinese typed through xdotool\n" << seen();

    const auto shot = dir.path() / "window.png";
    ASSERT_TRUE(captureScreen(display, shot));
    tov.stop();

    const auto script = dir.path() / "same.scenario";
    // The keyboard has slid up in the window by now; let it arrive here too.
    std::ofstream(script) << "tap label:\"message\"\ntype \"Hello中文\"\nwait 0.5\npng headless.png\n";
    const RunResult headless = runProgram(
        {kTovExecutable, "--sample", "--headless", "--script", script.string(), "--out", dir.path().string()},
        {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60));
    ASSERT_EQ(headless.status, 0);

    EXPECT_EQ(differingPixels(shot, dir.path() / "headless.png"), 0u)
        << "pixels that differ between the window and the headless render";
}

// No input method runs under Xvfb here, so the two halves of a composition
// are shown apart: in the window, what an input method commits (xdotool
// sends the sentence as committed text); headless, the same sentence
// composed through pre-edits and a commit. Both screens must match.
TEST_F(WindowTest, AComposedChineseSentenceReachesTheField)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool"), xwd = tool("xwd"), convert = tool("convert");
    ASSERT_TRUE(xvfb && xdotool && xwd && convert)
        << "Xvfb, xdotool, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> env{"DISPLAY=" + display.name(), "TOV_HOME=" + dir.path().string()};
    const std::string sentence = "明天开家长会";

    ChildProcess tov({kTovExecutable, "--sample", "--report-frames"}, env, (dir.path() / "tov.log").string());
    ASSERT_TRUE(waitForFirstFrame(tov)) << fileText(dir.path() / "tov.log");
    mapCharactersOntoSpareKeys(sentence, env);
    ASSERT_EQ(runProgram({*xdotool, "mousemove", "250", "316", "click", "1"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "输入消息")) << seen();
    ASSERT_EQ(runProgram({*xdotool, "type", "--delay", "150", sentence}, env, std::chrono::seconds(20)).status, 0);
    ASSERT_TRUE(waitForText(tov, sentence)) << seen();
    const auto shot = dir.path() / "window.png";
    ASSERT_TRUE(captureScreen(display, shot));
    tov.stop();

    const auto script = dir.path() / "composed.scenario";
    std::ofstream(script) << "tap label:\"message\"\npreedit \"ming\"\npreedit \"mingtian kai jiazhanghui\"\n"
                             "preedit \"明天开家长会\"\ncommit \"" << sentence << "\"\n"
                          << "expect-text label:\"message\" \"" << sentence << "\"\nwait 0.5\npng headless.png\n";
    const RunResult headless = runProgram(
        {kTovExecutable, "--sample", "--headless", "--script", script.string(), "--out", dir.path().string()},
        {"TOV_HOME=" + dir.path().string()}, std::chrono::seconds(60));
    ASSERT_EQ(headless.status, 0) << headless.output;
    EXPECT_EQ(differingPixels(shot, dir.path() / "headless.png"), 0u)
        << "pixels that differ between the window and the headless render";
}

TEST_F(WindowTest, CopiedTextGoesThroughTheWindowSystemsClipboard)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool) << "Xvfb and xdotool come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    // Two programs with homes of their own: only the X clipboard joins them.
    const auto start = [&](const std::string& name) { return startSample(display, dir.path(), name); };
    const auto xdo = [&](std::vector<std::string> args) { return WindowTest::xdo(*xdotool, display, std::move(args)); };

    auto copier = start("copier");
    ASSERT_TRUE(waitForFirstFrame(*copier)) << fileText(dir.path() / "copier.log");
    ASSERT_EQ(xdo({"mousemove", "250", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*copier, "输入消息")) << seen();
    ASSERT_EQ(xdo({"type", "--delay", "60", "copy me"}), 0);
    ASSERT_TRUE(waitForText(*copier, "copy me")) << seen();
    ASSERT_EQ(xdo({"key", "--delay", "100", "ctrl+a", "ctrl+x"}), 0);
    ASSERT_TRUE(waitForText(*copier, "输入消息")) << "cut: the field is empty again\n" << seen();

    // The second window opens over the first; its field pastes what the first cut.
    auto paster = start("paster");
    ASSERT_TRUE(waitForFirstFrame(*paster)) << fileText(dir.path() / "paster.log");
    ASSERT_EQ(xdo({"mousemove", "250", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*paster, "输入消息")) << seen();
    ASSERT_EQ(xdo({"key", "--delay", "100", "ctrl+v", "ctrl+v"}), 0);
    EXPECT_TRUE(waitForText(*paster, "copy mecopy me")) << seen();
    paster->stop();
    copier->stop();
}

TEST_F(WindowTest, ASecondWindowOpensBesideTheFirstAndAClickGivesAWindowTheKeyboard)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool) << "Xvfb and xdotool come with scripts/install-deps.sh";
    TempDir dir;
    // No window manager: nobody but the program places a window or moves the keyboard.
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log", "1400x1136x24");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const auto start = [&](const std::string& name, const std::string& position) {
        std::vector<std::string> extra{"--scale", "2"};
        if (!position.empty())
            extra.insert(extra.end(), {"--set", "window.position=" + position});
        return startSample(display, dir.path(), name, extra);
    };
    const auto xdo = [&](std::vector<std::string> args) { return WindowTest::xdo(*xdotool, display, std::move(args)); };
    auto first = start("first", "");
    ASSERT_TRUE(waitForFirstFrame(*first)) << fileText(dir.path() / "first.log");
    auto second = start("second", "330,0");
    ASSERT_TRUE(waitForFirstFrame(*second)) << fileText(dir.path() / "second.log");

    // The second field is 330 points (660 pixels) right of the first.
    ASSERT_EQ(xdo({"mousemove", "910", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*second, "输入消息")) << "the click reaches the second window\n" << seen();
    ASSERT_EQ(xdo({"type", "--delay", "60", "right"}), 0);
    EXPECT_TRUE(waitForText(*second, "right")) << "the keys follow the click\n" << seen();
    ASSERT_EQ(xdo({"mousemove", "250", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*first, "输入消息")) << seen();
    ASSERT_EQ(xdo({"type", "--delay", "60", "left"}), 0);
    EXPECT_TRUE(waitForText(*first, "left")) << "and back to the first\n" << seen();
    second->stop();
    first->stop();
}

// A sanitized build checks for leaks at a clean exit, and libdbus (loaded by
// SDL) keeps blocks that it reports; this test is about the end itself.
std::string withoutLeakCheck()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") + "detect_leaks=0";
}

TEST(WindowScale, TheLargestScaleWhoseWindowFitsTheUsableHeight)
{
    struct Case {
        int usableHeight;
        double scale;
    };
    const Case cases[] = {{1136, 2}, {1440, 2}, {1135, 1.5}, {1080, 1.5}, {852, 1.5}, {851, 1}, {768, 1}, {400, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::fittingScale(568, c.usableHeight), c.scale) << c.usableHeight;
}

TEST_F(WindowTest, OnASmallScreenTheWholeWindowShowsAndClicksMapThroughItsScale)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool");
    ASSERT_TRUE(xvfb && xdotool) << "Xvfb and xdotool come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log", "1024x768x24");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    struct Case {
        std::vector<std::string> arguments;
        double scale;
    };
    // The choice that fits, then the option and the setting overriding it.
    const Case cases[] = {{{}, 1}, {{"--scale", "1.5"}, 1.5}, {{"--set", "window.scale=2"}, 2}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const auto home = dir.path() / std::to_string(++run);
        std::filesystem::create_directories(home);
        std::vector<std::string> arguments{kTovExecutable, "--sample", "--report-frames"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const std::vector<std::string> env{"DISPLAY=" + display.name(), "TOV_HOME=" + home.string()};
        ChildProcess tov(arguments, env, (home / "tov.log").string());
        ASSERT_TRUE(waitForFirstFrame(tov)) << fileText(home / "tov.log");
        const auto size = windowSize(display, "Tov");
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, static_cast<int>(320 * c.scale));
        EXPECT_EQ(size->height, static_cast<int>(568 * c.scale));
        // The field's centre is (125, 158) points.
        const std::string x = std::to_string(static_cast<int>(125 * c.scale)),
                          y = std::to_string(static_cast<int>(158 * c.scale));
        ASSERT_EQ(runProgram({*xdotool, "mousemove", x, y, "click", "1"}, env, std::chrono::seconds(10)).status, 0);
        EXPECT_TRUE(waitForText(tov, "输入消息")) << "the click focuses the field\n" << seen();
        tov.stop();
    }
}

TEST_F(WindowTest, TheLaunchPictureShowsFromTheFirstFrameThroughTheStartUpHold)
{
    const auto xvfb = tool("Xvfb"), xwd = tool("xwd"), convert = tool("convert");
    ASSERT_TRUE(xvfb && xwd && convert) << "Xvfb, xwd and convert come with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    // A hold far longer than the test waits: what shows is what shows during it.
    ChildProcess tov({kTovExecutable, "--report-frames", "--set", "launch.holdMilliseconds=600000"},
                     {"DISPLAY=" + display.name(), "TOV_HOME=" + dir.path().string(), withoutLeakCheck()},
                     (dir.path() / "tov.log").string());
    ASSERT_TRUE(waitForFirstFrame(tov)) << "a frame before the hold ends\n" << fileText(dir.path() / "tov.log");
    ASSERT_TRUE(captureScreen(display, dir.path() / "launch.png"));
    const auto shot = readPng(dir.path() / "launch.png");
    ASSERT_TRUE(shot);
    // The navigation blue above and below the name, no black.
    for (const std::uint32_t y : {100u, 1000u}) {
        const gfx::Rgba8 p = shot->bitmap().pixel(320, y);
        EXPECT_LE(std::abs(p.r - 0x00) + std::abs(p.g - 0x9B) + std::abs(p.b - 0xE6), 6) << y;
    }
    // Frames reach the window through shared memory: no OpenGL driver is loaded
    // (its software renderer alone held over 50 MB and took seconds to start).
    const std::string maps = fileText("/proc/" + std::to_string(tov.pid()) + "/maps");
    for (const char* gl : {"libGLX", "libEGL", "_dri.so", "libLLVM"})
        EXPECT_EQ(maps.find(gl), std::string::npos) << gl;
    // A termination signal during the hold ends the program, as anywhere else.
    ::kill(tov.pid(), SIGTERM);
    ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(60))) << "the program ends within the hold";
    EXPECT_EQ(tov.exitStatus(), 0) << fileText(dir.path() / "tov.log");
}

// How often the process's threads have gone to sleep and woken so far.
long voluntarySwitches(pid_t pid)
{
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream status(fileText(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// SDL's audio threads in a process: its open devices' ("SDLAudioP2", ...)
// and the one that looks for sound cards while SDL's audio runs
// ("SDLHotplugALSA", ten times a second).
std::vector<std::string> sdlAudioThreads(pid_t pid)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = fileText(task.path() / "comm");
        if (name.ends_with('\n'))
            name.pop_back();
        if (name.starts_with("SDLAudio") || name.starts_with("SDLHotplug"))
            names.push_back(name);
    }
    return names;
}

// A window nobody uses sleeps: besides its own one-second look at the push
// inbox, its threads wake less than three times a second. Nothing has
// sounded: SDL's audio, and its threads, are not started.
TEST_F(WindowTest, AnIdleWindowSleeps)
{
    const auto xvfb = tool("Xvfb");
    ASSERT_TRUE(xvfb) << "Xvfb comes with scripts/install-deps.sh";
    TempDir dir;
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    auto server = DevServerProcess::start();
    ASSERT_TRUE(server) << server.error().localizedDescription();
    ChildProcess tov({kTovExecutable, "--report-frames", "--set", "api.url=" + (*server)->apiUrl(), "--set",
                      "launch.holdMilliseconds=0"},
                     {"DISPLAY=" + display.name(), "TOV_HOME=" + dir.path().string()},
                     (dir.path() / "tov.log").string());
    ASSERT_TRUE(waitForFirstFrame(tov)) << fileText(dir.path() / "tov.log");
    // Once the launch's own work (version check, analytics) has ended, a
    // five-second stretch passes with fewer wake-ups; a busy loop never gets there.
    std::vector<double> rates;
    for (int stretch = 0; stretch < 12; ++stretch) {
        const long before = voluntarySwitches(tov.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rates.push_back((voluntarySwitches(tov.pid()) - before) / seconds);
        if (rates.back() < 1 + 3)
            break;
    }
    EXPECT_LT(*std::min_element(rates.begin(), rates.end()), 1 + 3) << "wake-ups a second, stretch by stretch: "
                                                                     << ::testing::PrintToString(rates);
    EXPECT_EQ(sdlAudioThreads(tov.pid()), std::vector<std::string>{});
    tov.stop();
}

// Closed as a window manager does, or ended by a termination signal: the same end.
TEST_F(WindowTest, ClosingTheSignedInWindowOrATerminationSignalExitsCleanly)
{
    const auto xvfb = tool("Xvfb");
    ASSERT_TRUE(xvfb) << "Xvfb comes with scripts/install-deps.sh";
    for (const char* ending : {"closed", "SIGTERM"}) {
        SCOPED_TRACE(ending);
        TempDir dir;
        VirtualDisplay display(*xvfb, dir.path() / "xvfb.log");
        ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
        DevServerProcess::Options options;
        options.testMode = false;
        options.filesDir = dir.path() / "files";
        std::filesystem::create_directories(options.filesDir);
        auto server = DevServerProcess::start(options);
        ASSERT_TRUE(server) << server.error().localizedDescription();
        const std::string base = (*server)->baseUrl();
        const auto home = dir.path() / "home", inbox = dir.path() / "inbox";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(inbox);
        // As scripts/demo.sh starts it.
        ChildProcess tov({kTovExecutable, "--set", "api.url=" + (*server)->apiUrl(), "--set",
                          "push.channel.restBase=" + base, "--set", "push.channel.statisticsUrl=" + base + "/pushlog",
                          "--set", "analytics.url=" + base, "--set", "analytics.registrationUrl=" + base, "--set",
                          "push.deviceToken=0123456789abcdef0123456789abcdef", "--set", "push.inbox=" + inbox.string(),
                          "--demo-sign-in", "13900000001", "123456", "--report-frames"},
                         {"DISPLAY=" + display.name(), "TOV_HOME=" + home.string(), withoutLeakCheck()},
                         (dir.path() / "tov.log").string());
        ASSERT_TRUE(waitForText(tov, "", std::chrono::seconds(60))) << "the window shows a frame\n"
                                                                     << fileText(dir.path() / "tov.log");
        // The account is typed into the login screen and its replies arrive.
        ASSERT_TRUE(waitForOutputLine(tov, "tov: 13900000001 signed in", std::chrono::seconds(60), seen_))
            << seen() << fileText(dir.path() / "tov.log");

        if (ending == std::string("closed"))
            ASSERT_TRUE(closeWindow(display, "Tov"));
        else
            ::kill(tov.pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(tov, std::chrono::seconds(30))) << "the program ends";
        EXPECT_EQ(tov.exitStatus(), 0) << fileText(dir.path() / "tov.log");
        std::vector<std::string> reports;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (entry.is_regular_file() && entry.path().string().find("crashreporter") != std::string::npos)
                reports.push_back(entry.path().string());
        }
        EXPECT_TRUE(reports.empty()) << "crash reports: " << reports.front();
    }
}

} // namespace
} // namespace tov::testing
