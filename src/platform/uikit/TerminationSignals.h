// SIGTERM, SIGINT and SIGHUP end the application as closing its window
// does: UIApplication::terminate() on the main thread, after which the
// program ends the usual way (pending saves written, exit status 0).
//
// The handler only writes a byte into a pipe that the main run loop watches,
// and has the loop read it before any more queued work; everything else runs
// on the main thread when the loop next runs. The first signal begins the
// end; later SIGTERM and SIGHUP are taken in, since a session that ends
// sends both at once and the end has its own bounds. Only SIGINT gets its
// default action back: a second interrupt from the terminal ends the program
// at once, so that an end that is stuck (a save waiting on another program's
// lock) needs no SIGKILL. Without a pipe (the process out of descriptors:
// reported as in dispatch/DescriptorShortage.h) the signals keep their
// default action and end the program at once. Not done here: nothing is done
// for signals that arrive before the call.
#pragma once

namespace tov::ui {

// Installs the handlers and the main loop's watch; once per process, main thread.
void terminateOnSignals();

// A write to a pipe whose reader is gone (the terminal's log read through a
// pager or a journal that went away) fails with EPIPE instead of ending the
// process with SIGPIPE, which skips the orderly end. Programs spawned later
// must put SIGPIPE's default back for themselves (see UIApplication::openURL).
void ignoreBrokenPipes();

// Waits up to `seconds` of real time for a termination signal, for a wait
// that runs before the main loop does; whether one has come. Without
// terminateOnSignals() it only sleeps. Any thread.
bool waitForTerminationSignal(double seconds);

} // namespace tov::ui
