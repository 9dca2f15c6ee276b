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

// An X server on a display nobody uses, stopped with the object; `screen`
// is Xvfb's WIDTHxHEIGHTxDEPTH.
class VirtualDisplay {
public:
    VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log,
                   const std::string& screen = "640x1136x24");
    bool ready() const { return server_ != nullptr; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    int number_ = -1;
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
