// Waiting for the display the environment names. Its server may still be
// coming up when the program starts (a script that starts both, a loaded
// machine), so a display that is named but does not answer is tried again
// for a while, and only then is it said to be out of reach. A termination
// signal ends the wait at once.
#pragma once

#include "foundation/Error.h"

#include <functional>
#include <optional>
#include <string>

namespace tov::ui {

inline constexpr const char* kWindowErrorDomain = "SdlWindowErrorDomain";
// The window's error when there is no display to show it on.
inline constexpr long kNoDisplayErrorCode = 4;
// The window's error when the program was asked to end while it waited for
// its display: an end, not a failure.
inline constexpr long kDisplayWaitEndedErrorCode = 5;
// The window's error when the display's connection was lost while the window
// opened (the display's session ended): an end, not a failure.
inline constexpr long kDisplayLostErrorCode = 6;

// The whole wait for a named display, the first part of it spent quietly,
// and the most between two tries.
inline constexpr double kDisplayWait = 10;
inline constexpr double kDisplayQuietWait = 1;
inline constexpr double kDisplayRetryPause = 0.1;

// The display the environment names for a window: DISPLAY's, else
// WAYLAND_DISPLAY's; nothing when neither is set.
std::optional<std::string> namedDisplay(const char* x11, const char* wayland);

// The time the wait reads and how it pauses (a test gives one of its own).
struct DisplayWaitClock {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Pauses; false when the program is asked to end meanwhile.
    std::function<bool(double seconds)> sleep;

    // The steady clock and a real sleep of the thread that a termination
    // signal cuts short.
    static DisplayWaitClock real();
};

// Calls `connect` (nothing when connected, else why not) until it connects.
// With a named display it tries again for up to kDisplayWait seconds,
// sleeping at most kDisplayRetryPause between tries, and after the first
// kDisplayQuietWait seconds says once, through `say`, that it waits. It gives
// up with the display's name and the last reason; without a named display,
// after the first try; when a pause ends in a request to end, at once
// (kDisplayWaitEndedErrorCode).
fd::ErrorOr<void> connectToDisplay(const std::optional<std::string>& display,
                                   const std::function<std::optional<std::string>()>& connect,
                                   const DisplayWaitClock& clock, const std::function<void(const std::string&)>& say);

} // namespace tov::ui
