// What the window tests share: the X tools by name, an Xvfb display of the
// phone's pixel size on a free display number, and PNG screenshots read back.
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

// An X server of the phone's pixel size on a display nobody uses, stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log);
    bool ready() const { return server_ != nullptr; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    int number_ = -1;
    std::unique_ptr<ChildProcess> server_;
};

// Captures the display's screen into a PNG with xwd and convert; false when that fails.
bool captureScreen(const VirtualDisplay& display, const std::filesystem::path& png);

} // namespace tov::testing
