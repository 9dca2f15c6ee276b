// Xlib stays in this file: its macros (None, Status, ...) would clash with
// the other test files in one unity batch.
#include "XWindows.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace tov::testing {

namespace {

// Destroys the root's children with the title; how many.
int destroyNamed(::Display* display, const std::string& title)
{
    ::Window root = DefaultRootWindow(display), parent = 0, rootReturn = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return 0;
    int destroyed = 0;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) {
                XDestroyWindow(display, children[i]);
                ++destroyed;
            }
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    XSync(display, False);
    return destroyed;
}

} // namespace

bool destroyTopLevelWindow(const std::string& displayName, const std::string& title, std::string& why)
{
    ::Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        why = "cannot open display " + displayName;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int destroyed = 0;
    while ((destroyed = destroyNamed(display, title)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XCloseDisplay(display);
    if (destroyed == 0)
        why = "no window \"" + title + "\" on " + displayName;
    return destroyed > 0;
}

} // namespace tov::testing
