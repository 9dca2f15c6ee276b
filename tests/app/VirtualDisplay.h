// What the window tests share: the X tools by name, an Xvfb display (of the
// phone's pixel size unless told) on a free display number, PNG screenshots
// read back, and the window manager's part: a window's size, and closing it.
#pragma once

#include "ChildProcess.h"

#include "foundation/Object.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tov::gfx {
class Image;
}

namespace tov::testing {

// The program's path in the usual folders, or nothing.
std::optional<std::string> tool(const char* name);

fd::Ref<gfx::Image> readPng(const std::filesystem::path& path);

// Whether the display's server starts with the object or when start() is called.
enum class ServerStart { Now, Later };

// An X server on a display nobody uses, stopped with the object; `screen`
// is Xvfb's WIDTHxHEIGHTxDEPTH. A display whose server starts later has its
// number from the start: its lock file is held by the test until then, so
// that no other server takes the number.
class VirtualDisplay {
public:
    VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log, const std::string& screen = "640x1136x24",
                   ServerStart when = ServerStart::Now);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts the server kept for later; true once it takes connections.
    bool start();
    bool ready() const { return server_ != nullptr; }
    // Whether it has a number (a server started later has one before it is ready).
    bool named() const { return number_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    std::string xvfb_;
    std::filesystem::path log_;
    std::string screen_;
    int number_ = -1;
    // The lock file is the test's (the server kept for later runs without its own).
    bool heldLock_ = false;
    std::unique_ptr<ChildProcess> server_;
};

// Captures the display's screen into a PNG with xwd and convert; false when that fails.
bool captureScreen(const VirtualDisplay& display, const std::filesystem::path& png);

struct WindowSize {
    int width = 0;
    int height = 0;
};
// The size of the shown top-level window with this title, or nothing.
std::optional<WindowSize> windowSize(const VirtualDisplay& display, const std::string& title);
// Asks the shown top-level window with this title to close, as a window
// manager's close button does (a WM_DELETE_WINDOW message); false without one.
bool closeWindow(const VirtualDisplay& display, const std::string& title);

} // namespace tov::testing
