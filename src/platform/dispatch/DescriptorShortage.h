// What the layer does when the process is out of file descriptors for the
// epoll set, eventfd and timerfd a waiting thread blocks on: a run loop or
// the sources' poller without them still waits (on a condition variable, for
// posts, stops, timers and the virtual clock) but cannot wait on descriptors.
// When something asks it to (a watch, a read or write source), the layer
// reports it here, once per loop or poller, and the program decides whether
// to end (the default only writes a line on stderr).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tov::dispatch {

using DescriptorShortageHandler = std::function<void(std::string_view what)>;

// Replaces the handler; an empty one restores the default. Returns the previous.
DescriptorShortageHandler setDescriptorShortageHandler(DescriptorShortageHandler handler);

// Any thread, outside the layer's locks: `what` names what cannot wait, and why.
void reportDescriptorShortage(std::string_view what);

// The first report of the process, also one made before a handler was set;
// empty when none came.
std::string firstDescriptorShortage();

} // namespace tov::dispatch
