// SIGTERM, SIGINT and SIGHUP end the application as closing its window
// does: UIApplication::terminate() on the main thread, after which the
// program ends the usual way (pending saves written, exit status 0).
//
// The handler only writes a byte into a pipe that the main run loop watches;
// everything else runs on the main thread when the loop next runs. Not done
// here: a second signal while the program ends is not treated specially, and
// nothing is done for signals that arrive before the call.
#pragma once

namespace tov::ui {

// Installs the handlers and the main loop's watch; once per process, main thread.
void terminateOnSignals();

} // namespace tov::ui
