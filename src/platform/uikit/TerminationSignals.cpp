// The self-pipe between the termination signals and the main run loop.
#include "uikit/TerminationSignals.h"

#include "dispatch/DescriptorShortage.h"
#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "uikit/UIApplication.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace tov::ui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the main loop; both ends live as long as the process.
int gPipe[2] = {-1, -1};
std::atomic<bool> gSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from the signal handler");

void onSignal(int)
{
    // The end has begun: a session's end sends SIGTERM and SIGHUP at once,
    // and the later one must not cut the end short.
    if (gSignalled.exchange(true))
        return;
    const int saved = errno;
    // A second interrupt from the terminal ends the program at once.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(SIGINT, &defaults, nullptr);
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    dispatch::RunLoop::serveMainDescriptorsSoon();
    errno = saved;
}

void drainPipe()
{
    char bytes[64];
    while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

void terminateOnSignals()
{
    TOV_ASSERT_MAIN();
    if (gPipe[0] >= 0)
        return;
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        // A shortage is said where shortages are: once, by whoever handles them.
        if (error == EMFILE || error == ENFILE) {
            dispatch::reportDescriptorShortage(std::string("the termination signals have no pipe (") +
                                               std::strerror(error) + ")");
            return;
        }
        fd::logError("signals: no pipe for the termination signals: %s", std::strerror(error));
        return;
    }
    // Kept for the process's life: the watch is never removed, so the descriptors stay open.
    static const fd::Ref<dispatch::FdWatch> watch =
        dispatch::RunLoop::main()->watchFd(gPipe[0], dispatch::IoEvents::Read, [](dispatch::IoEvents) {
            drainPipe();
            fd::log("signals: a termination signal came; ending");
            UIApplication::sharedApplication().terminate();
        }, dispatch::ModeList::common());
    struct sigaction action {};
    action.sa_handler = onSignal;
    // A second signal during the handler waits for it.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            fd::logError("signals: signal %d not handled: %s", signal, std::strerror(errno));
    }
}

void ignoreBrokenPipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
        fd::logError("signals: SIGPIPE not ignored: %s", std::strerror(errno));
}

bool waitForTerminationSignal(double seconds)
{
    if (gSignalled.load())
        return true;
    const auto milliseconds = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000));
    if (gPipe[0] < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return gSignalled.load();
    }
    // Only looked at: the main loop's watch reads the byte when it runs.
    pollfd ready{gPipe[0], POLLIN, 0};
    [[maybe_unused]] const int polled = ::poll(&ready, 1, milliseconds);
    return gSignalled.load();
}

} // namespace tov::ui
