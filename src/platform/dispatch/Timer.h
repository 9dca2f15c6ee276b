// Run-loop timers: one-shot or repeating, fired by the loop they are added to
// while it runs in one of the timer's modes. A repeating timer that fell
// behind fires once and moves on to its next time after now.
//
// Not done here: tolerance is kept and reported but never makes a timer fire
// early or late on purpose; a timer belongs to one run loop.
#pragma once

#include "dispatch/RunLoop.h"
#include "foundation/Date.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tov::dispatch {

enum class Repeats { No, Yes };

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    // A timer that fires `interval` seconds from now once added to a run
    // loop. A repeating interval of 0 or less becomes 0.1 ms.
    static fd::Ref<Timer> make(double interval, Repeats repeats, Handler handler);
    // The same, added to the calling thread's run loop in the default mode.
    static fd::Ref<Timer> scheduled(double interval, Repeats repeats, Handler handler);

    Timer(double interval, Repeats repeats, Handler handler);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs the handler now. A one-shot timer is invalidated; a repeating one
    // keeps its schedule.
    void fire();
    // Removes the timer from its loop and drops the handler. Safe from any thread.
    void invalidate();
    bool isValid() const;

    fd::Date fireDate() const;
    void setFireDate(fd::Date date);
    // The fire time on the program clock.
    double fireTime() const;
    void setFireTime(double time);
    double timeInterval() const;
    bool repeats() const { return repeats_; }
    double tolerance() const;
    void setTolerance(double seconds);

private:
    friend class RunLoop;
    friend class TimerSource;

    // Called by the loop when the timer is due; reschedules or invalidates it.
    void fireFromLoop(Nanos now);
    void setDeadline(Nanos time);

    mutable std::mutex mutex_;
    Nanos deadline_;
    Nanos interval_;
    double tolerance_ = 0;
    const bool repeats_;
    bool valid_ = true;
    Handler handler_;
    std::weak_ptr<RunLoop> loop_;
    ModeList modes_;
    // The generation of its current heap entries; guarded by its loop's mutex.
    std::uint64_t heapGeneration_ = 0;
};

} // namespace tov::dispatch
