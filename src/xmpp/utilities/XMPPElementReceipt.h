// The signal that an element was written (or will never be): one waiter
// blocks on it with a time-out on the program clock.
#pragma once

#include "foundation/Object.h"

#include <atomic>
#include <cstdint>

namespace tov::dispatch {
class Semaphore;
}

namespace tov {

class XMPPElementReceipt : public fd::Object {
public:
    XMPPElementReceipt();
    ~XMPPElementReceipt() override;

    void signalSuccess();
    void signalFailure();
    // At once when already signalled; else blocks for the time-out in seconds
    // (negative: no limit). True only when signalled with success alone. Do
    // not call it on a queue the signalling side waits on.
    bool wait(double timeout);

private:
    static constexpr std::uint32_t kFailure = 1;
    static constexpr std::uint32_t kSuccess = 2;

    std::atomic<std::uint32_t> atomicFlags_{0};
    fd::Ref<dispatch::Semaphore> semaphore_;
};

} // namespace tov
