// One run of tov at a time for a home (the folders TOV_HOME, or the user's
// own, name). Two runs on one home each took the chat's messages into the
// same store, so every message was stored and counted twice, and both wrote
// the same defaults and keychain. A run holds an advisory lock on the
// configuration folder itself for its life: a folder can be locked where no
// file can be made in it (a read-only disk) or where something unusable
// stands in a lock file's place, and the kernel lets go of it however the
// run ends. A second start waits a moment for a run that is ending, then
// says so and ends.
#pragma once

#include <chrono>

namespace tov::app {

// How long a start waits for the run that holds the home to end.
inline constexpr std::chrono::milliseconds kEndingRunWait{3000};

// Before the run opens anything of the home (its log included). False when
// another run holds it: it has said so on standard error.
bool holdTheHome();

} // namespace tov::app
