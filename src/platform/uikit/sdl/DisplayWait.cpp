// The wait for a named display.
#include "uikit/sdl/DisplayWait.h"

#include "uikit/TerminationSignals.h"

#include <algorithm>
#include <chrono>

namespace tov::ui {

// Picks the display by name and keeps trying to connect until it works, the time is up or the
// program is asked to end. The first name that is set and not empty wins, x11 before wayland; with
// no name, one failed try is final.
std::optional<std::string> namedDisplay(const char* x11, const char* wayland)
{
    for (const char* name : {x11, wayland}) {
        if (name && *name)
            return std::string(name);
    }
    return std::nullopt;
}

// The sleep answers false when a termination signal came, which connectToDisplay takes as the
// request to end.
DisplayWaitClock DisplayWaitClock::real()
{
    // Not the program clock: a test's virtual time would stand still while
    // this thread sleeps for real.
    return {[] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
            [](double seconds) { return !waitForTerminationSignal(seconds); }};
}

fd::ErrorOr<void> connectToDisplay(const std::optional<std::string>& display,
                                   const std::function<std::optional<std::string>()>& connect,
                                   const DisplayWaitClock& clock, const std::function<void(const std::string&)>& say)
{
    const double start = clock.now();
    bool said = false;
    while (true) {
        // An empty result means connected, otherwise it holds the reason. Trying before looking at
        // the time gives at least one attempt.
        const std::optional<std::string> reason = connect();
        if (!reason)
            return {};
        if (!display)
            return fd::Error::withDescription(kWindowErrorDomain, kNoDisplayErrorCode,
                                              "no display to show a window on (DISPLAY is not set)");
        const double waited = clock.now() - start;
        if (waited >= kDisplayWait)
            return fd::Error::withDescription(kWindowErrorDomain, kNoDisplayErrorCode,
                                              "cannot open display " + *display + ": " + *reason);
        if (waited >= kDisplayQuietWait && !said) {
            say("waiting for the display " + *display + " ...");
            said = true;
        }
        // The pause is cut to the time left: with 0.1 seconds remaining and a longer pause, it
        // sleeps 0.1 and then tries a last time.
        if (!clock.sleep(std::min(kDisplayRetryPause, kDisplayWait - waited)))
            return fd::Error::withDescription(kWindowErrorDomain, kDisplayWaitEndedErrorCode,
                                              "asked to end while waiting for the display " + *display);
    }
}

} // namespace tov::ui
