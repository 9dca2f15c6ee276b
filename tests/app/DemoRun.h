// What the tests of scripts/demo.sh share: the script run on a virtual
// display until its window shows, the pids it prints, the pixels that tell
// the welcome screen and the tab bar apart, and the check that stopping it
// leaves nothing behind.
#pragma once

#include "ChildProcess.h"
#include "VirtualDisplay.h"

#include "graphics/Image.h"
#include "support/TestHome.h"
#include "tools/devserver/DevServerClient.h"
#include "tools/devserver/ReplyJson.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace tov::testing {

inline const std::string kDemoScript = std::string(TOV_SOURCE_DIR) + "/scripts/demo.sh";

bool near(gfx::Rgba8 pixel, int r, int g, int b, int tolerance = 24);
// How many pixels of the rectangle are near the colour.
int countNear(const gfx::Image& image, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance = 24);
// The blue navigation bar at the top, the white tab bar at the bottom with
// the selected first tab in orange. (A sign-in at the welcome screen shows no
// badges yet: the unread counts come with the next poll.)
bool showsTheTabBar(const gfx::Image& shot, std::string& why);
// The welcome screen's blue fills most of the screen.
bool showsTheWelcomeScreen(const gfx::Image& shot);
bool alive(pid_t pid);

struct RunningDemo {
    std::unique_ptr<ChildProcess> demo;
    pid_t server = -1, chat = -1, tov = -1;
    // Every line it printed so far.
    std::string seen;
};
// Runs the script (tov's arguments after --report-frames; the script's own
// options, as --teacher, before them) until its window shows a frame, noting
// the pids it prints.
RunningDemo startDemo(const VirtualDisplay& display, const TempDir& dir, std::vector<std::string> tovArguments,
                      const std::vector<std::string>& scriptOptions = {});
// Screenshots until `shows` answers true for one, within a bound of `shots` of them.
bool screenShows(RunningDemo& run, const VirtualDisplay& display, const std::filesystem::path& shot,
                 const std::function<bool(const gfx::Image&)>& shows, int shots = 50);
// Stops the script: everything it started goes, and its scratch folder.
void expectStoppedAndTidy(RunningDemo& run, const TempDir& dir);

// ---- typing beyond the keyboard map, the script's other pids

// xdotool maps a spare key to a character beyond the keyboard map just
// before its key event and takes the mapping back after it; a program slow
// to read its events then looks the key up in the map already restored, and
// the character is lost. Mapped beforehand, the characters stay on their
// keys, and xdotool types them as it types ASCII. The program has seen the
// new map once it has handled any event sent after it.
void mapCharactersOntoSpareKeys(const std::string& text, const std::vector<std::string>& env);
// The pid printed after `prefix` at the start of a line of `printed`, or -1.
pid_t printedPid(const std::string& printed, const std::string& prefix);

// ---- the demo's devserver, read back over its HTTP API

// The demo's devserver, read back over its HTTP API.
// The address the script printed for it ("http://127.0.0.1:PORT"), or "".
std::string demoServerUrl(const RunningDemo& run);
// A call of its API, signed with the server's default key as the demo's tov signs it.
DevServerClient::Answer demoServerCall(const std::string& serverUrl, std::string_view method, Fields params);
// A GET of a path it serves, or of a full address on it.
DevServerClient::Fetched demoServerFetch(const std::string& serverUrl, const std::string& pathOrUrl);

// ---- a person at the demo's window

// A signed GET of the demo devserver's API method with its parameters; the
// decoded reply (not ok() when none came).
ReplyJson demoApiCall(const RunningDemo& run, const std::string& method,
                      const std::vector<std::pair<std::string, std::string>>& params);
// The body of a path or full address the demo devserver serves; nothing
// unless it answered 200.
std::optional<std::string> demoFetch(const RunningDemo& run, const std::string& pathOrUrl);

// The demo's window at 2 pixels a point: xdotool clicks and typing, the
// frame texts the program reports, and screenshots of its settled screen.
class DemoWindow {
public:
    DemoWindow(RunningDemo& run, const VirtualDisplay& display, std::string xdotool, std::filesystem::path shots);

    // xdotool's exit status.
    int click(double x, double y);
    int type(const std::string& text);
    int key(const std::string& name);
    // Reads the frame reports until the first responder shows the text.
    bool shows(const std::string& text);
    // Screenshots into shot(name) until two in a row are the same (nothing
    // moves) and `wanted` answers true for it, within a bound; else a failure
    // naming the last screenshot, kept in the build's test-output folder.
    bool settlesOn(const std::string& name, const std::function<bool(const gfx::Image&)>& wanted);
    // Clicks until the screen settles on `wanted`; again, a few times at most,
    // while it settles on `before` (the program dropped the click, as a list
    // does when it reloads under the pointer).
    bool clickUntil(double x, double y, const std::string& name, const std::function<bool(const gfx::Image&)>& wanted,
                    const std::function<bool(const gfx::Image&)>& before);
    std::filesystem::path shot(const std::string& name) const { return shots_ / (name + ".png"); }
    // The frame reports read so far, a line each (for failure messages).
    std::string lines() const;
    // At the welcome screen: clicks the login row, types the account into the
    // form, presses return, and waits for the tab bar. Fails fatally on the way.
    void signIn(const std::string& login, const std::string& password);

private:
    // Reads the frame reports written so far (until 100 ms pass without one).
    void readReports();

    RunningDemo& run_;
    const VirtualDisplay& display_;
    std::string xdotool_;
    std::filesystem::path shots_;
    std::vector<std::string> seen_;
};

// What each window test of the demo starts from: Xvfb, the script on it
// with its window shown, and that window to drive.
class DemoWindowTest : public ::testing::Test {
protected:
    // Fails fatally when a tool is missing or either does not start.
    void startDemoWindow(std::vector<std::string> tovArguments = {});

    TempDir dir;
    std::unique_ptr<VirtualDisplay> display;
    RunningDemo run;
    std::unique_ptr<DemoWindow> window;
};

} // namespace tov::testing
