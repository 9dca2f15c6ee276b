// Watches compared with their source's flags after every reported change.
#include "network/ReachabilityService.h"

#include "dispatch/RunLoop.h"
#include "foundation/Log.h"
#include "network/NetlinkReachabilitySource.h"

#include <algorithm>

namespace tov::net {

// Compares each watch's last known flags with what the source answers now, and posts differences
// to the watch's run loop. The source's change handler leads to reevaluate(), as does setSource().
// The service holds its watches weakly, so the caller's reference keeps a watch alive; cancelling
// or dropping it takes it off the list. The source is asked for change reports only while watches
// exist. Where both locks are needed, evaluation_ is taken before mutex_.
ReachabilityWatch::ReachabilityWatch(ReachabilityTarget target, fd::Ref<dispatch::RunLoop> loop, std::string mode,
                                     Callback callback, fd::Weak<ReachabilityService> service)
    : target_(std::move(target)), loop_(std::move(loop)), mode_(std::move(mode)), callback_(std::move(callback)),
      service_(std::move(service))
{
}

ReachabilityWatch::~ReachabilityWatch()
{
    cancel();
}

void ReachabilityWatch::cancel()
{
    // The exchange lets only the first call through, so an explicit cancel() followed by the
    // destructor removes the watch once.
    if (cancelled_.exchange(true))
        return;
    if (auto service = service_.lock())
        service->remove(this);
}

fd::Ref<ReachabilityService> ReachabilityService::shared()
{
    static const fd::Ref<ReachabilityService> service =
        std::make_shared<ReachabilityService>(NetlinkReachabilitySource::make());
    return service;
}

ReachabilityService::ReachabilityService(fd::Ref<ReachabilitySource> source) : source_(std::move(source)) {}

ReachabilityService::~ReachabilityService()
{
    std::lock_guard lock(mutex_);
    if (!watches_.empty() && source_)
        source_->setChangeHandler(nullptr);
}

std::function<void()> ReachabilityService::changeHandler()
{
    // A weak reference, so the handler stored in the source does not keep the service alive; a
    // report after its end does nothing.
    std::weak_ptr<ReachabilityService> weak = std::static_pointer_cast<ReachabilityService>(shared_from_this());
    return [weak] {
        if (auto self = weak.lock())
            self->reevaluate();
    };
}

fd::Ref<ReachabilitySource> ReachabilityService::setSource(fd::Ref<ReachabilitySource> source)
{
    fd::Ref<ReachabilitySource> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(source_, std::move(source));
        if (!watches_.empty()) {
            previous->setChangeHandler(nullptr);
            if (!source_->setChangeHandler(changeHandler()))
                fd::logWarning("Reachability: the new source cannot report changes; watches stay silent");
        }
    }
    // Runs after the block because reevaluate() locks mutex_ itself, and a std::mutex cannot be
    // locked twice by one thread.
    reevaluate();
    return previous;
}

fd::Ref<ReachabilitySource> ReachabilityService::source() const
{
    std::lock_guard lock(mutex_);
    return source_;
}

std::optional<ReachabilityFlags> ReachabilityService::flags(const ReachabilityTarget& target) const
{
    return source()->flags(target);
}

fd::Ref<ReachabilityWatch> ReachabilityService::watch(const ReachabilityTarget& target,
                                                      const fd::Ref<dispatch::RunLoop>& loop, std::string_view mode,
                                                      ReachabilityWatch::Callback callback)
{
    // Holding evaluation_ keeps reevaluate() out until last_ has its first value and the watch is
    // listed.
    std::lock_guard evaluation(evaluation_);
    std::lock_guard lock(mutex_);
    // The handler is installed before the flags are read, so a change in between is not lost: its
    // reevaluate() waits for evaluation_ and then compares.
    if (watches_.empty() && !source_->setChangeHandler(changeHandler()))
        return nullptr;
    auto watch = std::make_shared<ReachabilityWatch>(target, loop, std::string(mode), std::move(callback),
                                                     std::static_pointer_cast<ReachabilityService>(shared_from_this()));
    watch->last_ = source_->flags(target).value_or(0);
    watches_.push_back(watch);
    return watch;
}

void ReachabilityService::remove(const ReachabilityWatch* watch)
{
    std::lock_guard lock(mutex_);
    // A watch being destroyed can no longer be locked, so expired entries are erased as well as
    // the one named.
    std::erase_if(watches_, [watch](const fd::Weak<ReachabilityWatch>& w) {
        auto held = w.lock();
        return !held || held.get() == watch;
    });
    if (watches_.empty())
        source_->setChangeHandler(nullptr);
}

void ReachabilityService::reevaluate()
{
    std::lock_guard evaluation(evaluation_);
    fd::Ref<ReachabilitySource> source;
    // Strong references keep the watches alive through the loop, which reads flags without holding
    // mutex_.
    std::vector<fd::Ref<ReachabilityWatch>> watches;
    {
        std::lock_guard lock(mutex_);
        source = source_;
        for (const auto& weak : watches_)
            if (auto w = weak.lock())
                watches.push_back(std::move(w));
    }
    for (const auto& w : watches) {
        if (w->isCancelled())
            continue;
        ReachabilityFlags now = source->flags(w->target_).value_or(0);
        if (now == w->last_)
            continue;
        w->last_ = now;
        // The task holds the watch until it has run, and checks again for a cancel() that came
        // after posting.
        w->loop_->perform(
            [w, now] {
                if (!w->isCancelled())
                    w->callback_(now);
            },
            dispatch::Wait::No, {w->mode_});
    }
}

} // namespace tov::net
