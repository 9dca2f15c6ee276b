// Timer sources, fired by a run-loop timer on the manager thread.
#include "dispatch/TimerSource.h"

#include "dispatch/ManagerThread.h"
#include "dispatch/Timer.h"

#include <algorithm>

namespace tov::dispatch {

fd::Ref<TimerSource> TimerSource::make(fd::Ref<Queue> queue)
{
    return std::make_shared<TimerSource>(std::move(queue));
}

TimerSource::TimerSource(fd::Ref<Queue> queue) : Source(std::move(queue)) {}

void TimerSource::setTimer(double start, double interval, double leeway)
{
    setTimerAt(toNanos(start), interval, leeway);
}

void TimerSource::setTimer(fd::Date start, double interval, double leeway)
{
    setTimerAt(Clock::monotonicNanosFromWall(start), interval, leeway);
}

void TimerSource::setTimerAt(Nanos start, double interval, double leeway)
{
    constexpr Nanos kMinInterval = 100'000; // 0.1 ms
    {
        std::lock_guard lock(mutex_);
        next_ = start;
        interval_ = std::max(toNanos(interval), kMinInterval);
        leeway_ = std::max(leeway, 0.0);
    }
    arm();
}

double TimerSource::leeway() const
{
    std::lock_guard lock(mutex_);
    return leeway_;
}

void TimerSource::listen(bool)
{
    arm();
}

// (Re)schedules the run-loop timer for the next firing, or drops it when the
// source does not listen. Whether it listens is read under the lock that
// orders the arms: read before it, a firing's re-arm could land after the
// handler suspended the source, leaving a timer that fires while suspended
// and a stale event delivered on the next resume.
void TimerSource::arm()
{
    fd::Ref<Timer> old;
    fd::Ref<Timer> fresh;
    {
        std::lock_guard lock(mutex_);
        const bool listening = isListening();
        old = std::move(timer_);
        timer_ = nullptr;
        if (listening && next_ < kForeverNanos) {
            std::weak_ptr<TimerSource> weak = std::static_pointer_cast<TimerSource>(shared_from_this());
            fresh = Timer::make(0, Repeats::No, [weak](Timer&) {
                if (auto self = weak.lock())
                    self->fired();
            });
            fresh->setDeadline(next_);
            timer_ = fresh;
        }
    }
    if (old)
        old->invalidate();
    if (fresh)
        detail::managerLoop()->addTimer(fresh, kDefaultMode);
}

void TimerSource::fired()
{
    unsigned long count = 1;
    {
        std::lock_guard lock(mutex_);
        Nanos now = Clock::nowNanos();
        if (next_ > now)
            return; // moved by setTimer since this firing was scheduled
        if (interval_ < kForeverNanos) {
            Nanos lag = addNanos(now, -next_);
            count = static_cast<unsigned long>(lag / interval_ + 1);
            next_ = addNanos(now - lag % interval_, interval_);
        } else {
            next_ = kForeverNanos;
        }
    }
    signalEvent(count);
    arm();
}

} // namespace tov::dispatch
