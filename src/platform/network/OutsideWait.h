// Marks a blocking call that waits on the outside world (a DNS server, a
// resolver) on a thread of the dispatch layer: while it lasts the thread does
// not count as running, so drain() does not wait for the network and the
// worker pool may start another thread meanwhile.
#pragma once

#include "dispatch/Waiting.h"

namespace tov::net {

class OutsideWait {
public:
    OutsideWait() { blocker_.begin(); }
    ~OutsideWait() { blocker_.end(); }
    OutsideWait(const OutsideWait&) = delete;
    OutsideWait& operator=(const OutsideWait&) = delete;

private:
    dispatch::detail::Blocker blocker_;
};

} // namespace tov::net
