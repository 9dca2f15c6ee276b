// The program clock: one monotonic time that every timer, delay and time-out
// reads, plus the wall time. Inside it counts whole nanoseconds, so deadlines
// and repeat intervals add up exactly (virtual time advanced by 9 s and then
// 1 s meets a deadline set 10 s ahead); seconds as double are its interface
// and convert at the edge. Tests install a VirtualClock:
// time then stands still until advance(), which steps through every deadline
// on the way and lets the layer's threads finish what became runnable.
//
// Not done here: no time zones or calendars (foundation's Date does wall
// dates); leeway and tolerance never make anything fire early, and in real
// time they are not used to batch wake-ups.
#pragma once

#include "foundation/Date.h"

#include <cstdint>
#include <limits>

namespace tov::dispatch {

// "No limit" for deadlines and time-outs.
inline constexpr double kForever = std::numeric_limits<double>::infinity();

using Nanos = std::int64_t;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;
// kForever in nanoseconds; -kForeverNanos is the distant past.
inline constexpr Nanos kForeverNanos = std::numeric_limits<Nanos>::max();

// Seconds to the first nanosecond whose toSeconds() is not below them, so
// that comparisons in either unit agree; kForever, NaN and anything beyond the
// range give kForeverNanos (-kForeverNanos below it).
Nanos toNanos(double seconds);
// Nanoseconds to seconds; +-kForeverNanos give +-kForever. Exact to the
// nanosecond both ways for times below 2^22 s (48 days).
double toSeconds(Nanos nanos);
// time + span, held at +-kForeverNanos instead of overflowing.
Nanos addNanos(Nanos time, Nanos span);

class Clock {
public:
    // Seconds on the monotonic clock (virtual while a VirtualClock is installed).
    static double now();
    static Nanos nowNanos();
    // Wall time (virtual while a VirtualClock is installed).
    static fd::Date wallNow();
    static bool isVirtual();
    // The monotonic time `seconds` from now; kForever stays kForever.
    static double deadlineAfter(double seconds);
    static Nanos deadlineNanosAfter(double seconds);
    // Monotonic time of a wall date and back, at the current offset between the two clocks.
    static double monotonicFromWall(fd::Date date);
    static Nanos monotonicNanosFromWall(fd::Date date);
    static fd::Date wallFromMonotonic(double time);
    static fd::Date wallFromMonotonicNanos(Nanos time);
};

// Test seam. While an instance lives, Clock::now() and fd::Date::now() read
// virtual time, which moves only through advance(). Every blocking wait of the
// layer (run loops, semaphores, groups, sync calls) wakes at its virtual
// deadline. One instance at a time.
class VirtualClock {
public:
    // Starts at the current real monotonic and wall time.
    VirtualClock();
    // Starts at the current real monotonic time, with the given wall time.
    explicit VirtualClock(fd::Date wallStart);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Moves time forward by `seconds`. It stops at every deadline on the way
    // (timers, delayed work, time-outs), and at each one drains, so a
    // repeating 1 s timer fires five times in advance(5) and whatever its
    // handler queued has run when advance returns. Call it from the main thread.
    void advance(double seconds);
    double now() const;
};

// Waits until the layer is quiet: nothing queued on any dispatch queue, no
// thread of the layer running (threads blocked in a wait of the layer or idle
// in their run loop count as quiet), and, when called on the main thread,
// nothing ready on the main run loop in the default mode, which drain runs
// itself meanwhile. Works with the real and the virtual clock.
//
// Not covered: threads the layer did not create, and events that come from
// outside (bytes arriving on a socket): drain does not wait for those.
void drain();

} // namespace tov::dispatch
