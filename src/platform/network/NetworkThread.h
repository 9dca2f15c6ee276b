// The one network thread: every HTTP connection of the program (URL
// connections and stream requests) is driven from its run loop. It ends
// when the dispatch layer shuts down.
#pragma once

#include "foundation/Object.h"

namespace tov::dispatch {
class RunLoop;
class Thread;
} // namespace tov::dispatch

namespace tov::net {

// Started on first use.
const fd::Ref<dispatch::Thread>& networkThread();
const fd::Ref<dispatch::RunLoop>& networkLoop();

} // namespace tov::net
