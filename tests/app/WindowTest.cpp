// The real window under Xvfb: a click and typed text (ASCII, then Chinese
// through xdotool) reach the text field, and the screen shows what the
// headless render of the same steps shows; text cut in one window pastes
// in another through the X clipboard.
#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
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
    bool waitForText(ChildProcess& tov, const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = tov.readLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line)
                return false;
            seen_.push_back(*line);
            const auto space = line->find(' ', 6);
            if (line->starts_with("frame ") && space != std::string::npos && line->substr(space + 1) == text)
                return true;
        }
        return false;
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
    ASSERT_TRUE(waitForText(tov, "")) << "the window shows its first frame\n" << fileText(dir.path() / "tov.log");
    // The field's centre is (125, 158) points: (250, 316) pixels.
    ASSERT_EQ(runProgram({*xdotool, "mousemove", "250", "316", "click", "1"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "输入消息")) << "focused: the field shows its placeholder\n" << seen();
    ASSERT_EQ(runProgram({*xdotool, "type", "--delay", "60", "Hello"}, env, std::chrono::seconds(10)).status, 0);
    ASSERT_TRUE(waitForText(tov, "Hello")) << seen();
    // Characters beyond the keyboard map: xdotool maps a spare key to each in turn.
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
    ASSERT_TRUE(waitForText(tov, "")) << fileText(dir.path() / "tov.log");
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
    const auto start = [&](const std::string& name) {
        std::filesystem::create_directories(dir.path() / name);
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{kTovExecutable, "--sample", "--report-frames"},
            std::vector<std::string>{"DISPLAY=" + display.name(), "TOV_HOME=" + (dir.path() / name).string()},
            (dir.path() / (name + ".log")).string());
    };
    const std::vector<std::string> env{"DISPLAY=" + display.name()};
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), *xdotool);
        return runProgram(args, env, std::chrono::seconds(10)).status;
    };

    auto copier = start("copier");
    ASSERT_TRUE(waitForText(*copier, "")) << fileText(dir.path() / "copier.log");
    ASSERT_EQ(xdo({"mousemove", "250", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*copier, "输入消息")) << seen();
    ASSERT_EQ(xdo({"type", "--delay", "60", "copy me"}), 0);
    ASSERT_TRUE(waitForText(*copier, "copy me")) << seen();
    ASSERT_EQ(xdo({"key", "--delay", "100", "ctrl+a", "ctrl+x"}), 0);
    ASSERT_TRUE(waitForText(*copier, "输入消息")) << "cut: the field is empty again\n" << seen();

    // The second window opens over the first; its field pastes what the first cut.
    auto paster = start("paster");
    ASSERT_TRUE(waitForText(*paster, "")) << fileText(dir.path() / "paster.log");
    ASSERT_EQ(xdo({"mousemove", "250", "316", "click", "1"}), 0);
    ASSERT_TRUE(waitForText(*paster, "输入消息")) << seen();
    ASSERT_EQ(xdo({"key", "--delay", "100", "ctrl+v", "ctrl+v"}), 0);
    EXPECT_TRUE(waitForText(*paster, "copy mecopy me")) << seen();
    paster->stop();
    copier->stop();
}

} // namespace
} // namespace tov::testing
