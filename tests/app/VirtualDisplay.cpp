// The window tests' display and screenshots.
#include "VirtualDisplay.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"

#include <chrono>
#include <exception>
#include <span>
#include <thread>

#include <unistd.h>

namespace tov::testing {

std::optional<std::string> tool(const char* name)
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

fd::Ref<gfx::Image> readPng(const std::filesystem::path& path)
{
    auto bytes = fd::readFile(path);
    if (!bytes)
        return nullptr;
    auto image = gfx::Image::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return image ? *image : nullptr;
}

namespace {

bool ownsLock(int display, pid_t pid)
{
    const auto text = fd::readFile("/tmp/.X" + std::to_string(display) + "-lock");
    if (!text)
        return false;
    try {
        return std::stol(*text) == pid;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

VirtualDisplay::VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log)
{
    for (int n = 90; n < 400 && !server_; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{xvfb, ":" + std::to_string(n), "-screen", "0", "640x1136x24", "-nolisten",
                                     "tcp", "-noreset"},
            std::vector<std::string>{}, log.string());
        // The server is outside the program: wait for its socket (or its end, when
        // another server took the number first). The socket alone does not say
        // whose it is: a window test started alongside may have won the number,
        // so the lock file must name our server.
        for (int i = 0; i < 500 && server->started(); ++i) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) && ownsLock(n, server->pid())) {
                number_ = n;
                server_ = std::move(server);
                break;
            }
            if (server->exited())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool captureScreen(const VirtualDisplay& display, const std::filesystem::path& png)
{
    const auto xwd = tool("xwd"), convert = tool("convert");
    if (!xwd || !convert)
        return false;
    const std::string capture =
        *xwd + " -root -silent -display " + display.name() + " | " + *convert + " xwd:- png:" + png.string();
    return runProgram({"/bin/sh", "-c", capture}, {"DISPLAY=" + display.name()}, std::chrono::seconds(20)).status == 0;
}

} // namespace tov::testing
