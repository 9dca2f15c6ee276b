// The window tests' display and screenshots.
#include "VirtualDisplay.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"

#include <chrono>
#include <exception>
#include <span>
#include <thread>

#include <unistd.h>

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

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

VirtualDisplay::VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log, const std::string& screen)
{
    for (int n = 90; n < 400 && !server_; ++n) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{xvfb, ":" + std::to_string(n), "-screen", "0", screen, "-nolisten",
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


namespace {

// An X connection for the length of a call.
struct XConnection {
    explicit XConnection(const VirtualDisplay& display) : x(XOpenDisplay(display.name().c_str())) {}
    ~XConnection()
    {
        if (x)
            XCloseDisplay(x);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* x;
};

// The first mapped child of the root window named `title` (no window manager
// reparents it on Xvfb), or 0.
Window topLevelWindow(Display* x, const std::string& title)
{
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(x, children[i], &name) && name) {
            if (title == name && XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

std::optional<WindowSize> windowSize(const VirtualDisplay& display, const std::string& title)
{
    XConnection c(display);
    if (!c.x)
        return std::nullopt;
    const Window window = topLevelWindow(c.x, title);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(c.x, window, &attributes))
        return std::nullopt;
    return WindowSize{attributes.width, attributes.height};
}

bool closeWindow(const VirtualDisplay& display, const std::string& title)
{
    XConnection c(display);
    if (!c.x)
        return false;
    const Window window = topLevelWindow(c.x, title);
    if (!window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(c.x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(c.x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(c.x, window, False, NoEventMask, &event) != 0;
    XSync(c.x, False);
    return sent;
}

} // namespace tov::testing
