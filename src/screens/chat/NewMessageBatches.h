// New chat messages as a screen takes them: a batch a main-loop turn. The
// store announces each message on its own queue; the first of a batch queues
// one call on the main queue, which takes every message announced by then,
// so a burst costs the screen one update a turn, not one a message.
#pragma once

#include "foundation/Object.h"
#include "foundation/Subscription.h"

#include <functional>
#include <vector>

namespace tov {

class VORTalkData;

// `accept` runs on the announcing thread: it picks the messages the screen
// shows and may prepare them there. `take` runs on the main thread with the
// accepted ones, in the order they were announced. The announcing thread
// holds neither callable's captures beyond the call, so `take` should reach
// its screen through a weak reference.
using NewMessageFilter = std::function<bool(VORTalkData&)>;
using NewMessageBatch = std::function<void(std::vector<fd::Ref<VORTalkData>>)>;
[[nodiscard]] fd::Subscription subscribeNewMessageBatches(NewMessageFilter accept, NewMessageBatch take);

} // namespace tov
