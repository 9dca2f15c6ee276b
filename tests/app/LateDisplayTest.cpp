// tov started before its display's server: the window opens once the server
// comes up (after one line that it waits), and on a display that never comes
// it gives up within fifteen seconds, naming the display; with no display
// named it says so at once; a termination signal while it waits ends it at
// once, as a normal end.
#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

namespace tov::testing {
namespace {

const std::string kLateDisplayTov = std::string(TOV_BINARY_DIR) + "/app/tov";

// Waits until `done` holds, or `tov` ends, or the bound passes; whether it holds.
bool waitWhileRunning(ChildProcess& tov, const std::function<bool()>& done, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (tov.exited() || std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits for `tov` to end; whether it did within the bound.
bool waitForEnd(ChildProcess& tov, std::chrono::seconds bound)
{
    return waitWhileRunning(
               tov, [] { return false; }, bound) ||
           tov.exited();
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class LateDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        xvfb_ = tool("Xvfb");
        ASSERT_TRUE(xvfb_) << "Xvfb comes with scripts/install-deps.sh";
        display_ =
            std::make_unique<VirtualDisplay>(*xvfb_, dir_.path() / "xvfb.log", "640x1136x24", ServerStart::Later);
        ASSERT_TRUE(display_->named()) << "a free display number";
    }
    std::unique_ptr<ChildProcess> startTov(const std::string& display, const std::string& wayland = {})
    {
        started_ = std::chrono::steady_clock::now();
        return std::make_unique<ChildProcess>(std::vector<std::string>{kLateDisplayTov, "--sample", "--report-frames"},
                                              std::vector<std::string>{"DISPLAY=" + display,
                                                                       "WAYLAND_DISPLAY=" + wayland,
                                                                       "TOV_HOME=" + dir_.path().string()},
                                              log().string());
    }
    std::filesystem::path log() const { return dir_.path() / "tov.log"; }
    std::string waitingLine() const { return "tov: waiting for the display " + display_->name() + " ...\n"; }
    // Until tov says it waits (it has tried the display for a second), or ends.
    bool waitForTheWaitingLine(ChildProcess& tov)
    {
        return waitWhileRunning(
            tov, [&] { return fileText(log()).find(waitingLine()) != std::string::npos; }, std::chrono::seconds(60));
    }

    TempDir dir_;
    std::optional<std::string> xvfb_;
    std::unique_ptr<VirtualDisplay> display_;
    std::chrono::steady_clock::time_point started_;
};

TEST_F(LateDisplay, TheWindowOpensWhenTheServerComesUpAfterTheProgram)
{
    auto tov = startTov(display_->name());
    ASSERT_TRUE(waitForTheWaitingLine(*tov)) << fileText(log());
    // The server comes up two seconds after the program (or now, when its
    // start took longer): a display still starting, as in a script that starts both.
    std::this_thread::sleep_until(started_ + std::chrono::seconds(2));
    ASSERT_TRUE(display_->start()) << fileText(dir_.path() / "xvfb.log");

    std::vector<std::string> seen;
    ASSERT_TRUE(waitForFrameText(*tov, "", std::chrono::seconds(120), seen)) << "the window shows its first frame\n"
                                                                             << fileText(log());
    EXPECT_TRUE(waitWhileRunning(
        *tov, [&] { return windowSize(*display_, "Tov").has_value(); }, std::chrono::seconds(60)))
        << "the window is on the display";
    const std::string said = fileText(log());
    EXPECT_EQ(occurrences(said, "waiting for the display"), 1u) << said;
    EXPECT_EQ(said.find("cannot open display"), std::string::npos) << said;
    tov->stop();
}

TEST_F(LateDisplay, ADisplayThatNeverComesIsNamedWithinFifteenSeconds)
{
    auto tov = startTov(display_->name());
    ASSERT_TRUE(waitForTheWaitingLine(*tov)) << fileText(log());
    // The line comes a second into the wait: the program's own start, slow on
    // a loaded machine, is not part of what is judged.
    const auto waiting = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForEnd(*tov, std::chrono::seconds(120))) << "tov gave up\n" << fileText(log());
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(tov->exitStatus(), 1);
    // It tried for the ten seconds, then said so and ended.
    EXPECT_GE(ended - started_, std::chrono::seconds(10));
    EXPECT_LT(ended - waiting, std::chrono::seconds(14));
    const std::string said = fileText(log());
    EXPECT_EQ(occurrences(said, "waiting for the display"), 1u) << said;
    EXPECT_NE(said.find(waitingLine() + "tov: cannot open display " + display_->name() + ": "), std::string::npos)
        << said;
    EXPECT_EQ(said.find("DISPLAY is not set"), std::string::npos) << said;
}

TEST_F(LateDisplay, WithNoDisplayNamedItSaysSoAtOnce)
{
    auto tov = startTov("");
    ASSERT_TRUE(waitForEnd(*tov, std::chrono::seconds(120))) << fileText(log());
    EXPECT_EQ(tov->exitStatus(), 1);
    const std::string said = fileText(log());
    EXPECT_NE(said.find("tov: no display to show a window on (DISPLAY is not set)\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("waiting for the display"), std::string::npos) << said;
}

TEST_F(LateDisplay, ATerminationSignalWhileItWaitsEndsItWithStatusZero)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        auto tov = startTov(display_->name());
        ASSERT_TRUE(waitForTheWaitingLine(*tov)) << fileText(log());
        ::kill(tov->pid(), signal);
        // Only a wait that goes on to its ten seconds, or longer, reaches the bound's end.
        ASSERT_TRUE(waitForEnd(*tov, std::chrono::seconds(60))) << fileText(log());
        EXPECT_EQ(tov->exitStatus(), 0) << fileText(log());
        EXPECT_EQ(fileText(log()).find("cannot open display"), std::string::npos) << fileText(log());
    }
}

} // namespace
} // namespace tov::testing
