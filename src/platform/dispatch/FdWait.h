// A blocking wait for a descriptor to become ready, bounded by a deadline on
// the program clock. The waiting thread counts as waiting in the layer, so
// drain() does not wait for it, and a virtual clock that reaches the deadline
// wakes it. When the process is out of descriptors for the eventfd that
// virtual time wakes it by, a wait with a deadline on the virtual clock
// only looks at the descriptor once.
#pragma once

#include "dispatch/RunLoop.h"

namespace tov::dispatch {

// Waits until `fd` is ready for one of `events` (Read, Write) or reports an
// error condition (Error), or until `deadline`. Answers what it is ready for,
// None when the deadline came first.
IoEvents waitForDescriptor(int fd, IoEvents events, double deadline);

} // namespace tov::dispatch
