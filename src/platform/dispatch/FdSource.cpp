// Read and write sources over the pool's descriptor poller.
#include "dispatch/FdSource.h"

#include "dispatch/FdPoller.h"

#include <sys/ioctl.h>

namespace tov::dispatch {

fd::Ref<FdSource> FdSource::make(int fd, Kind kind, fd::Ref<Queue> queue)
{
    auto source = std::make_shared<FdSource>(fd, kind, std::move(queue));
    std::weak_ptr<FdSource> weak = source;
    source->registration_ = detail::FdPoller::shared().add(fd, kind == Kind::Write, [weak] {
        if (auto self = weak.lock())
            self->ready();
    });
    return source;
}

FdSource::FdSource(int fd, Kind kind, fd::Ref<Queue> queue) : Source(std::move(queue)), fd_(fd), kind_(kind) {}

FdSource::~FdSource()
{
    detail::FdPoller::shared().remove(registration_);
}

// On the polling worker; the poller has disabled the registration.
void FdSource::ready()
{
    if (isCancelled())
        return; // the descriptor may be closed already
    unsigned long data = 1;
    if (kind_ == Kind::Read) {
        int available = 0;
        data = ::ioctl(fd_, FIONREAD, &available) == 0 && available > 0 ? static_cast<unsigned long>(available) : 0;
    }
    signalEvent(data);
}

void FdSource::listen(bool on)
{
    if (!on && isCancelled()) {
        detail::FdPoller::shared().remove(registration_);
        return;
    }
    detail::FdPoller::shared().setEnabled(registration_, on);
}

void FdSource::handlerReturned()
{
    if (isListening())
        detail::FdPoller::shared().setEnabled(registration_, true);
}

} // namespace tov::dispatch
