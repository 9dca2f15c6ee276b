// Read and write sources: the handler runs on the target queue when the
// descriptor is readable (data(): bytes ready, 0 at end of file) or writable
// (data(): 1). The descriptor is not watched again until the handler has
// returned, so a handler reads at its own pace. An idle worker of the pool
// waits on the descriptor and runs the handler itself when its queue is free.
//
// Not done here: the source never closes the descriptor (do it in the cancel
// handler); the writable estimate is not a buffer size.
#pragma once

#include "dispatch/Source.h"

#include <cstdint>

namespace tov::dispatch {

class FdSource : public Source {
public:
    enum class Kind { Read, Write };

    static fd::Ref<FdSource> make(int fd, Kind kind, fd::Ref<Queue> queue);
    FdSource(int fd, Kind kind, fd::Ref<Queue> queue);
    ~FdSource() override;

    int fd() const { return fd_; }
    Kind kind() const { return kind_; }

protected:
    void listen(bool on) override;
    void handlerReturned() override;

private:
    void ready();

    const int fd_;
    const Kind kind_;
    std::uint64_t registration_ = 0; // in the descriptor poller
};

} // namespace tov::dispatch
