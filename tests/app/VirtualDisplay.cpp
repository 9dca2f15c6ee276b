// The window tests' display and screenshots.
#include "VirtualDisplay.h"

#include "foundation/FileUtil.h"
#include "graphics/Image.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <span>
#include <thread>

#include <fcntl.h>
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

std::string lockPath(int display)
{
    return "/tmp/.X" + std::to_string(display) + "-lock";
}

std::string socketPath(int display)
{
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

bool ownsLock(int display, pid_t pid)
{
    const auto text = fd::readFile(lockPath(display));
    if (!text)
        return false;
    try {
        return std::stol(*text) == pid;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes the display's lock file for this process, as a server does: false
// when it exists.
bool takeLock(int display)
{
    const int fd = open(lockPath(display).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    close(fd);
    if (!written)
        unlink(lockPath(display).c_str());
    return written;
}

// Starts Xvfb on the display and waits for its socket, with the lock file
// naming `lockOwner` (the server itself, or the test that holds the lock for
// it); nothing when the server ended first.
std::unique_ptr<ChildProcess> startServer(int display, const std::vector<std::string>& arguments,
                                          const std::filesystem::path& log,
                                          const std::function<pid_t(const ChildProcess&)>& lockOwner)
{
    auto server = std::make_unique<ChildProcess>(arguments, std::vector<std::string>{}, log.string());
    // The server is outside the program: wait for its socket (or its end, when
    // another server took the number first). The socket alone does not say
    // whose it is: a window test started alongside may have won the number,
    // so the lock file must name our server.
    for (int i = 0; i < 500 && server->started(); ++i) {
        if (std::filesystem::exists(socketPath(display)) && ownsLock(display, lockOwner(*server)))
            return server;
        if (server->exited())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

} // namespace

VirtualDisplay::VirtualDisplay(const std::string& xvfb, const std::filesystem::path& log, const std::string& screen,
                               ServerStart when)
    : xvfb_(xvfb), log_(log), screen_(screen)
{
    for (int n = 90; n < 400 && !server_ && !heldLock_; ++n) {
        if (std::filesystem::exists(lockPath(n)) || std::filesystem::exists(socketPath(n)))
            continue;
        if (when == ServerStart::Later) {
            heldLock_ = takeLock(n);
        } else {
            server_ =
                startServer(n, {xvfb, ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                            log, [](const ChildProcess& server) { return server.pid(); });
        }
        if (server_ || heldLock_)
            number_ = n;
    }
}

VirtualDisplay::~VirtualDisplay()
{
    server_.reset();
    if (heldLock_ && ownsLock(number_, getpid()))
        unlink(lockPath(number_).c_str());
}

bool VirtualDisplay::start()
{
    if (!heldLock_ || server_)
        return false;
    // The lock file stays the test's: the server runs without one.
    server_ = startServer(number_, {xvfb_, name(), "-screen", "0", screen_, "-nolisten", "tcp", "-noreset", "-nolock"},
                          log_, [](const ChildProcess&) { return getpid(); });
    return server_ != nullptr;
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
