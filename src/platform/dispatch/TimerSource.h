// Timer sources: fire at a start time on the program clock, then every
// interval (or once). Firings missed while suspended or busy are merged into
// one handler call whose data() is their number; a suspended timer whose time
// passed fires when resumed.
//
// Not done here: leeway is kept but never used to move a firing.
#pragma once

#include "dispatch/Clock.h"
#include "dispatch/Source.h"
#include "foundation/Date.h"

namespace tov::dispatch {

class Timer;

class TimerSource : public Source {
public:
    static fd::Ref<TimerSource> make(fd::Ref<Queue> queue);
    explicit TimerSource(fd::Ref<Queue> queue);

    // First firing at `start` (program clock; kForever: never), then every
    // `interval` seconds (kForever: once). Replaces any earlier setting.
    void setTimer(double start, double interval, double leeway = 0);
    // The same with a wall-clock start.
    void setTimer(fd::Date start, double interval, double leeway = 0);
    double leeway() const;

protected:
    void listen(bool on) override;

private:
    void setTimerAt(Nanos start, double interval, double leeway);
    void arm();
    void fired();

    mutable std::mutex mutex_;
    Nanos next_ = kForeverNanos;
    Nanos interval_ = kForeverNanos;
    double leeway_ = 0;
    fd::Ref<Timer> timer_;
};

} // namespace tov::dispatch
