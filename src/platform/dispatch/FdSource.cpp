// Read and write sources over a watch on the manager thread's run loop.
#include "dispatch/FdSource.h"

#include "dispatch/FdWatch.h"
#include "dispatch/ManagerThread.h"

#include <sys/ioctl.h>

namespace tov::dispatch {

fd::Ref<FdSource> FdSource::make(int fd, Kind kind, fd::Ref<Queue> queue)
{
    auto source = std::make_shared<FdSource>(fd, kind, std::move(queue));
    std::weak_ptr<FdSource> weak = source;
    source->watch_ = detail::managerLoop()->watchFd(
        fd, kind == Kind::Read ? IoEvents::Read : IoEvents::Write,
        [weak](IoEvents) {
            if (auto self = weak.lock())
                self->ready();
        },
        ModeList::defaultMode(), WatchStart::Disabled);
    return source;
}

FdSource::FdSource(int fd, Kind kind, fd::Ref<Queue> queue) : Source(std::move(queue)), fd_(fd), kind_(kind) {}

FdSource::~FdSource()
{
    if (watch_)
        watch_->remove();
}

void FdSource::ready()
{
    watch_->setEnabled(false);
    unsigned long data = 1;
    if (kind_ == Kind::Read) {
        int available = 0;
        data = ::ioctl(fd_, FIONREAD, &available) == 0 && available > 0 ? static_cast<unsigned long>(available) : 0;
    }
    signalEvent(data);
}

void FdSource::listen(bool on)
{
    if (!watch_)
        return;
    if (!on && isCancelled()) {
        watch_->remove();
        return;
    }
    watch_->setEnabled(on);
}

void FdSource::handlerReturned()
{
    if (watch_ && isListening())
        watch_->setEnabled(true);
}

} // namespace tov::dispatch
