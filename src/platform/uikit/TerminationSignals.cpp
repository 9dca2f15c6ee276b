// The self-pipe between the termination signals and the main run loop.
#include "uikit/TerminationSignals.h"

#include "dispatch/FdWatch.h"
#include "dispatch/Main.h"
#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "uikit/UIApplication.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tov::ui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the main loop; both ends live as long as the process.
int gPipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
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
        fd::logError("signals: no pipe for the termination signals: %s", std::strerror(errno));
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
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            fd::logError("signals: signal %d not handled: %s", signal, std::strerror(errno));
    }
}

} // namespace tov::ui
