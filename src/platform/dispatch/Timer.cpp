// Run-loop timers.
#include "dispatch/Timer.h"

#include <algorithm>

namespace tov::dispatch {

namespace {

// Keeps a deadline and a handler that a run loop fires once or repeatedly. State changes under the
// timer's mutex, while the handler and the calls into the loop run after it is released, so a
// handler may invalidate or move its own timer. fireFromLoop() sets the next deadline before it
// calls the handler; setDeadline() and invalidate() tell the loop of changes made elsewhere.
constexpr Nanos kMinRepeat = 100'000; // 0.1 ms

} // namespace

fd::Ref<Timer> Timer::make(double interval, Repeats repeats, Handler handler)
{
    return std::make_shared<Timer>(interval, repeats, std::move(handler));
}

fd::Ref<Timer> Timer::scheduled(double interval, Repeats repeats, Handler handler)
{
    auto timer = make(interval, repeats, std::move(handler));
    RunLoop::current()->addTimer(timer, kDefaultMode);
    return timer;
}

// A repeating interval is at least kMinRepeat, so the remainder taken in fireFromLoop() does not
// divide by zero. A negative one-shot interval becomes 0, due at once.
Timer::Timer(double interval, Repeats repeats, Handler handler)
    : interval_(std::max(toNanos(interval), repeats == Repeats::Yes ? kMinRepeat : 0)),
      repeats_(repeats == Repeats::Yes), handler_(std::move(handler))
{
    deadline_ = addNanos(Clock::nowNanos(), interval_);
}

void Timer::fire()
{
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!valid_)
            return;
        handler = handler_;
    }
    if (handler)
        handler(*this);
    if (!repeats_)
        invalidate();
}

void Timer::fireFromLoop(Nanos now)
{
    Handler handler;
    bool oneShot = false;
    {
        std::lock_guard lock(mutex_);
        // The deadline is checked again because it may have moved after the loop chose this timer.
        if (!valid_ || deadline_ > now)
            return;
        handler = handler_;
        if (repeats_) {
            // The first time of its schedule after now.
            Nanos lag = addNanos(now, -deadline_);
            // With deadline 100, interval 30 and now 170, the lag is 70 and its remainder 10, so
            // the next deadline is 190; the times 130 and 160 are merged into this firing.
            deadline_ = addNanos(now - lag % interval_, interval_);
        } else {
            oneShot = true;
            // Invalid before its handler runs, so a fire() or invalidate() from the handler
            // returns at once.
            valid_ = false;
        }
    }
    auto loop = loop_.lock();
    if (oneShot && loop)
        loop->removeTimer(this);
    else if (loop)
        loop->timersChanged(this);
    if (handler)
        handler(*this);
    if (oneShot) {
        // invalidate() returns early for this timer by now, so the handler is dropped here.
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
}

void Timer::invalidate()
{
    // Declared outside the locked block, so the handler's captures are destroyed after the mutex
    // is released.
    Handler dropped;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_)
            return;
        valid_ = false;
        dropped = std::move(handler_);
        handler_ = nullptr;
        loop = loop_.lock();
    }
    if (loop)
        loop->removeTimer(this);
}

bool Timer::isValid() const
{
    std::lock_guard lock(mutex_);
    return valid_;
}

fd::Date Timer::fireDate() const
{
    Nanos deadline;
    {
        std::lock_guard lock(mutex_);
        deadline = deadline_;
    }
    return Clock::wallFromMonotonicNanos(deadline);
}

void Timer::setFireDate(fd::Date date)
{
    setDeadline(Clock::monotonicNanosFromWall(date));
}

double Timer::fireTime() const
{
    std::lock_guard lock(mutex_);
    return toSeconds(deadline_);
}

void Timer::setFireTime(double time)
{
    setDeadline(toNanos(time));
}

void Timer::setDeadline(Nanos time)
{
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_)
            return;
        deadline_ = time;
        loop = loop_.lock();
    }
    if (loop)
        loop->timersChanged(this);
}

double Timer::timeInterval() const
{
    return repeats_ ? toSeconds(interval_) : 0;
}

double Timer::tolerance() const
{
    std::lock_guard lock(mutex_);
    return tolerance_;
}

void Timer::setTolerance(double seconds)
{
    std::lock_guard lock(mutex_);
    tolerance_ = std::max(0.0, seconds);
}

} // namespace tov::dispatch
