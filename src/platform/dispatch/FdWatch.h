// A file descriptor watched by a run loop: the handler runs on the loop's
// thread while the descriptor is ready and the loop runs in one of the
// watch's modes. Level-triggered.
#pragma once

#include "dispatch/RunLoop.h"

#include <atomic>
#include <functional>
#include <memory>

namespace tov::dispatch {

class FdWatch : public std::enable_shared_from_this<FdWatch> {
public:
    FdWatch(int fd, IoEvents events, std::function<void(IoEvents)> handler, ModeList modes,
            std::weak_ptr<RunLoop> loop);
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;

    int fd() const { return fd_; }
    IoEvents events() const { return events_; }
    // A disabled watch stays registered but is not polled. Safe from any thread.
    void setEnabled(bool enabled);
    bool isEnabled() const;
    // Stops watching for good and drops the handler. Safe from any thread;
    // once it returns from the loop's own thread the handler is not called again.
    void remove();
    bool isRemoved() const;

private:
    friend class RunLoop;

    const int fd_;
    const IoEvents events_;
    const ModeList modes_;
    const std::weak_ptr<RunLoop> loop_;
    // Guarded by the loop's mutex.
    std::function<void(IoEvents)> handler_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> removed_{false};
};

} // namespace tov::dispatch
