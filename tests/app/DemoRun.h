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

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

} // namespace tov::testing
