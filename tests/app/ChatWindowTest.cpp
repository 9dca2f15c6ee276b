// Two people at the demo's windows: a parent signed in by the script's typed
// sign-in (--demo-sign-in), and the head teacher of the class in the second
// window the script opens beside it (--teacher).
// The parent opens the teacher from the contacts, types Chinese into the chat
// input with the computer's keyboard (xdotool) and sends it with the return
// key; the bubble shows on the parent's side, and the teacher's program
// receives the text: it is in its store, and its messages tab shows the new
// conversation with an unread count.
#include "DemoRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace tov::testing {
namespace {

constexpr const char* kChatWindowParent = "13900000001";
constexpr const char* kChatWindowTeacher = "13800000002";

// The parent's own bubble colour, in the parent's window: the left half of
// a screen two windows wide.
int chatWindowOwnBubblePixels(const gfx::Image& shot)
{
    // Between the navigation bar and the input bar, at 2 pixels a point.
    return countNear(shot, 0, 2 * 64, 640, 2 * 524, 184, 230, 143, 6);
}

// The bottom of the contacts list's last letter header (its colour across
// the parent's window), when there are `letters` of them; else -1. The
// fixed rows above them vary with the school's settings.
int chatWindowLastLetterBottom(const gfx::Image& shot, int letters)
{
    int bands = 0, bottom = -1;
    bool inBand = false;
    for (int y = 2 * 108; y < 1040; ++y) {
        const bool header = countNear(shot, 0, y, 640, y + 1, 197, 217, 229, 6) > 600;
        bands += header && !inBand;
        if (header)
            bottom = y + 1;
        inBand = header;
    }
    return bands == letters ? bottom : -1;
}

TEST(ChatWindow, ChineseTypedInOneWindowArrivesInTheOther)
{
    const auto xvfb = tool("Xvfb"), xdotool = tool("xdotool"), sqlite = tool("sqlite3");
    ASSERT_TRUE(xvfb && xdotool && sqlite && tool("xwd") && tool("convert") && tool("xmodmap"))
        << "Xvfb, xdotool, sqlite3, xwd, convert and xmodmap come with scripts/install-deps.sh";
    TempDir dir;
    // Room for both windows side by side, each at 2 pixels a point.
    VirtualDisplay display(*xvfb, dir.path() / "xvfb.log", "1280x1136x24");
    ASSERT_TRUE(display.ready()) << fileText(dir.path() / "xvfb.log");
    const std::vector<std::string> env{"DISPLAY=" + display.name()};
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), *xdotool);
        return runProgram(args, env, std::chrono::seconds(20));
    };

    RunningDemo run = startDemo(display, dir, {"--demo-sign-in", kChatWindowParent, "123456"}, {"--teacher"});
    ASSERT_TRUE(run.tov > 0) << run.seen << fileText(dir.path() / "demo.log");
    const pid_t teacher = printedPid(run.seen, "demo: the teacher's tov pid ");
    ASSERT_GT(teacher, 0) << run.seen;
    std::vector<std::string> seen;
    const auto lines = [&] {
        std::string out = run.seen;
        for (const std::string& s : seen)
            out += s + "\n";
        return out;
    };
    // Both windows print their sign-in on the script's output.
    // A window may sign in before the first frame, while the start was still being read.
    const std::string parentLine = std::string("tov: ") + kChatWindowParent + " signed in";
    const std::string teacherLine = std::string("tov: ") + kChatWindowTeacher + " signed in";
    bool parentIn = run.seen.find(parentLine + "\n") != std::string::npos;
    bool teacherIn = run.seen.find(teacherLine + "\n") != std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!(parentIn && teacherIn) && std::chrono::steady_clock::now() < deadline && !run.demo->exited()) {
        const auto line = run.demo->readLine(std::chrono::milliseconds(500));
        if (!line)
            continue;
        if (!line->starts_with("frame "))
            seen.push_back(*line);
        parentIn = parentIn || *line == parentLine;
        teacherIn = teacherIn || *line == teacherLine;
    }
    ASSERT_TRUE(parentIn && teacherIn) << lines() << fileText(dir.path() / "demo.log");

    // The demo's scratch folder: the chat server's log, the teacher's home.
    std::filesystem::path state;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("tov-demo-"))
            state = entry.path();
    }
    ASSERT_FALSE(state.empty());
    // A message to an account not signed in is bounced (the chat server keeps no offline store).
    const auto chatSignedIn = [&](const char* login) {
        return fileText(state / "chat" / "prosody.log").find(std::string("Authenticated as ") + login + "@localhost") !=
               std::string::npos;
    };
    const auto chatDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(chatSignedIn(kChatWindowParent) && chatSignedIn(kChatWindowTeacher)) &&
           std::chrono::steady_clock::now() < chatDeadline)
        run.demo->readLine(std::chrono::milliseconds(200));
    ASSERT_TRUE(chatSignedIn(kChatWindowParent) && chatSignedIn(kChatWindowTeacher))
        << fileText(state / "chat" / "prosody.log");

    // No window manager: the teacher's window is moved beside the parent's by hand.
    const RunResult found = xdo({"search", "--pid", std::to_string(teacher)});
    ASSERT_EQ(found.status, 0) << "the teacher's window";
    std::istringstream windows(found.output);
    for (std::string window; std::getline(windows, window);)
        ASSERT_EQ(xdo({"windowmove", window, "640", "0"}).status, 0);
    // The keyboard's focus goes to whichever window asked for it last: the parent's.
    const RunResult parentWindows = xdo({"search", "--onlyvisible", "--pid", std::to_string(run.tov)});
    ASSERT_EQ(parentWindows.status, 0) << "the parent's window";
    std::istringstream parentWindow(parentWindows.output);
    for (std::string window; std::getline(parentWindow, window);)
        ASSERT_EQ(xdo({"windowfocus", window}).status, 0);
    const auto full = dir.path() / "screen.png";
    const auto bothTabBars = [&](const gfx::Image& shot) {
        // The selected first tab of each window in orange.
        return shot.bitmap().width() == 1280 && countNear(shot, 0, 1040, 160, 1136, 229, 113, 30, 40) > 100 &&
               countNear(shot, 640, 1040, 800, 1136, 229, 113, 30, 40) > 100;
    };
    ASSERT_TRUE(screenShows(run, display, full, bothTabBars)) << "both windows show their tab bars: " << full;

    // A click now and then does nothing (the first after the sign-in, say):
    // each is repeated until the screen shows what it does.
    const auto clickUntil = [&](int x, int y, const std::function<bool(const gfx::Image&)>& shows, int shots = 10) {
        for (int i = 0; i < 8; ++i) {
            if (xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).status != 0)
                return false;
            if (screenShows(run, display, full, shows, shots))
                return true;
        }
        return false;
    };
    // The contacts tab; once the list has come (陈芳 under "C", 李静 under
    // "L"), the teacher's row opens the chat (its blue send button).
    int lastLetter = -1;
    ASSERT_TRUE(clickUntil(240, 1090,
                           [&](const gfx::Image& shot) {
                               lastLetter = chatWindowLastLetterBottom(shot, 2);
                               return countNear(shot, 160, 1040, 320, 1136, 229, 113, 30, 40) > 100 && lastLetter > 0;
                           }))
        << "the contacts list: " << full;
    // Its rows are 61 points high.
    ASSERT_TRUE(clickUntil(320, lastLetter + 61,
                           [](const gfx::Image& shot) {
                               return countNear(shot, 520, 1050, 640, 1136, 41, 140, 235, 10) > 3000 &&
                                      chatWindowOwnBubblePixels(shot) == 0;
                           }))
        << "the chat with no bubble yet: " << full;

    const std::string text = "明天几点放学";
    // Left to xdotool's own remapping, a character is lost now and then
    // ("明几点放学"): see the helper.
    mapCharactersOntoSpareKeys(text, env);
    // The input's centre is (113, 542) points; focused, it rides up with the
    // keyboard (whose space bar comes there: a second click waits longer).
    ASSERT_TRUE(clickUntil(
        226, 1084, [](const gfx::Image& shot) { return countNear(shot, 520, 600, 640, 720, 41, 140, 235, 10) > 3000; },
        40))
        << "the input bar above the keyboard: " << full;
    ASSERT_EQ(xdo({"type", "--delay", "120", text}).status, 0);
    ASSERT_TRUE(waitForFrameText(*run.demo, text, std::chrono::seconds(15), seen)) << "Chinese typed through xdotool\n"
                                                                                   << lines();
    ASSERT_EQ(xdo({"key", "Return"}).status, 0);
    ASSERT_TRUE(waitForFrameText(*run.demo, "", std::chrono::seconds(15), seen)) << "sent: the input is empty\n"
                                                                                 << lines();

    // The bubble on the parent's side; the new conversation with its red
    // unread count in the teacher's messages tab (its sixth row).
    EXPECT_TRUE(screenShows(run, display, full,
                            [](const gfx::Image& shot) {
                                return chatWindowOwnBubblePixels(shot) > 3000 &&
                                       countNear(shot, 640 + 2 * 250, 2 * 413, 1280, 2 * 474, 237, 66, 54, 10) > 200;
                            }))
        << "the bubble and the teacher's new row: " << full;

    // The text in both programs' stores: received by the teacher, and the
    // teacher's receipt on the parent's copy.
    const auto query = [&](const std::filesystem::path& home, const std::string& sql) {
        return runProgram({*sqlite, "-readonly", (home / "Documents" / "db" / "Orm.db").string(), sql}, {},
                          std::chrono::seconds(10))
            .output;
    };
    const std::string received = std::string(kChatWindowParent) + "|0|" + text + "\n";
    const std::string delivered = std::string(kChatWindowTeacher) + "|1|" + text + "|1\n";
    std::string teacherRows, parentRows;
    const auto storeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((teacherRows != received || parentRows != delivered) && std::chrono::steady_clock::now() < storeDeadline) {
        run.demo->readLine(std::chrono::milliseconds(200));
        teacherRows = query(state / "teacher-home", "select friendId, fromSelf, content from VORTalkData");
        parentRows = query(state / "home", "select friendId, fromSelf, content, receipts from VORTalkData");
    }
    EXPECT_EQ(teacherRows, received);
    EXPECT_EQ(parentRows, delivered);

    expectStoppedAndTidy(run, dir);
    EXPECT_FALSE(alive(teacher)) << "the teacher's tov is stopped";
}

} // namespace
} // namespace tov::testing
