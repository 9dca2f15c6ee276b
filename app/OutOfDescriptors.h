// The program out of file descriptors. Short of them at the start, before the
// first window, it says so and ends with a failure status; when a part of the
// dispatch layer cannot wait on descriptors later, it ends the usual way
// (UIApplication::terminate on the main thread), says why, and its status is
// a failure too. A few descriptors are held back from the start and let go
// then, so that the end can still write its saves and its log.
#pragma once

namespace tov::app {

// What the program asks of `ulimit -n`: a signed-in run holds about 35
// descriptors at rest, and below this limit it ran out of them for its
// database, its keychain or its loops. Counted beside any it inherits other
// than the three standard ones.
inline constexpr long kLeastDescriptors = 64;
inline constexpr long kStandardDescriptors = 3;
// How far the start raises a lower soft limit when the hard one allows.
inline constexpr long kRaisedDescriptorLimit = 4096;

// First thing in main(), before anything opens a descriptor: raises the soft
// limit toward the hard one, then counts what is free. False when fewer than
// kLeastDescriptors are: it has said so on standard error. From here until
// startHasDescriptors a shortage the dispatch layer meets is kept for that
// one to say.
bool descriptorLimitSuffices();

// Once the main run loop and the termination signals are set up, before the
// first window. False when the start lacks descriptors (a part that could not
// wait, none left to hold back): it has said so on standard error and shut
// the dispatch layer down.
bool startHasDescriptors();

// The program's exit status: a failure when it ended for lack of descriptors.
int exitStatus(int status);

} // namespace tov::app
