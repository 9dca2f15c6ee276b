// Run-loop timers on the virtual clock.
#include "dispatch/Clock.h"
#include "dispatch/RunLoop.h"
#include "dispatch/Timer.h"
#include "ReportedErrors.h"
#include "Seconds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tov::dispatch {
namespace {

using testing::operator""_s;

// Each test schedules timers and moves time by hand with clock.advance(). The clock is declared
// before start because members are initialised in that order, and start must be read from virtual
// time. The shared handler stores the offset from start, so expectations are exact nanosecond
// counts.
class TimerTest : public ::testing::Test {
protected:
    VirtualClock clock;
    Nanos start = Clock::nowNanos();
    std::vector<Nanos> firedAt;
    Timer::Handler record = [this](Timer&) { firedAt.push_back(Clock::nowNanos() - start); };
};

TEST_F(TimerTest, OneShotFiresOnceAtItsTimeAndIsThenInvalid)
{
    auto timer = Timer::scheduled(2.5, Repeats::No, record);
    EXPECT_TRUE(timer->isValid());
    // A one-shot timer reports interval 0, not the 2.5 second delay it was made with.
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 0);
    clock.advance(2);
    EXPECT_TRUE(firedAt.empty());
    clock.advance(10);
    // The clock goes from 2 to 12 in one step, yet the handler sees 2.5: time stops at each due
    // moment on the way.
    EXPECT_EQ(firedAt, (std::vector<Nanos>{2.5_s}));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, RepeatingFiresAtEveryIntervalUntilInvalidated)
{
    auto timer = Timer::scheduled(1, Repeats::Yes, record);
    clock.advance(5);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{1_s, 2_s, 3_s, 4_s, 5_s}));
    EXPECT_DOUBLE_EQ(timer->timeInterval(), 1);
    timer->invalidate();
    clock.advance(5);
    EXPECT_EQ(firedAt.size(), 5u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, HandlerCanInvalidateItsOwnTimer)
{
    int fired = 0;
    // Fires at 1, 2 and 3 seconds. The third call invalidates the timer from within its own
    // handler, so the seconds from 4 to 10 add nothing.
    auto timer = Timer::scheduled(1, Repeats::Yes, [&](Timer& t) {
        if (++fired == 3)
            t.invalidate();
    });
    clock.advance(10);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, FireDateIsWallTimeAndCanBeMoved)
{
    auto timer = Timer::scheduled(10, Repeats::No, record);
    fd::Date now = fd::Date::now();
    EXPECT_NEAR(timer->fireDate().timeIntervalSince(now), 10, 1e-6);
    timer->setFireDate(now.addingSeconds(3));
    // Stops short of the original 10 seconds, so a firing can only come from the moved date.
    clock.advance(4);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{3_s}));
}

TEST_F(TimerTest, FireRunsTheHandlerAtOnce)
{
    auto repeating = Timer::scheduled(5, Repeats::Yes, record);
    // fire() calls the handler before it returns, hence offset 0. The repeating timer keeps its
    // schedule and fires again at 5, while the one-shot is used up and adds nothing then.
    repeating->fire();
    EXPECT_EQ(firedAt, (std::vector<Nanos>{0}));
    EXPECT_TRUE(repeating->isValid());
    auto oneShot = Timer::scheduled(5, Repeats::No, record);
    oneShot->fire();
    EXPECT_FALSE(oneShot->isValid());
    clock.advance(5);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{0, 0, 5_s}));
    repeating->invalidate();
}

TEST_F(TimerTest, TimerFiresOnlyInItsModes)
{
    auto loop = RunLoop::main();
    auto custom = Timer::make(1, Repeats::No, record);
    loop->addTimer(custom, "custom");
    // Records -1, which no real offset can be, to tell this timer's firing from the custom one's.
    auto common = Timer::make(1, Repeats::No, [this](Timer&) { firedAt.push_back(-1); });
    loop->addTimer(common, kCommonModes);
    clock.advance(2); // drains the default mode only
    EXPECT_EQ(firedAt, (std::vector<Nanos>{-1}));
    EXPECT_TRUE(custom->isValid());
    // The custom timer was due at 1 second but fires only when its mode runs, with the clock
    // already at 2.
    loop->runOnce("custom");
    EXPECT_EQ(firedAt, (std::vector<Nanos>{-1, 2_s}));
}

TEST_F(TimerTest, ToleranceIsKeptAndDoesNotMoveTheFiring)
{
    auto timer = Timer::scheduled(1, Repeats::No, record);
    timer->setTolerance(0.5);
    EXPECT_DOUBLE_EQ(timer->tolerance(), 0.5);
    // A negative tolerance is stored as 0.
    timer->setTolerance(-1);
    EXPECT_DOUBLE_EQ(timer->tolerance(), 0);
    timer->setTolerance(0.5);
    clock.advance(1);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{1_s}));
}

TEST_F(TimerTest, ZeroRepeatIntervalIsClampedSoTimeStillMoves)
{
    int fired = 0;
    auto timer = Timer::scheduled(0, Repeats::Yes, [&](Timer&) { fired++; });
    // A zero interval is raised to 0.0001 s, so 0.001 s holds 10 firings. Without that floor the
    // next firing would always be due at the current time and advance() could never finish.
    clock.advance(0.001); // 0.1 ms steps
    EXPECT_EQ(fired, 10);
    timer->invalidate();
}

TEST_F(TimerTest, AddingATimerToASecondLoopIsReported)
{
    testing::ReportedErrors errors;
    auto timer = Timer::make(1, Repeats::No, record);
    RunLoop::main()->addTimer(timer);
    std::shared_ptr<RunLoop> other;
    // Asking for the current loop on another thread gives a loop other than main's, and the shared
    // pointer keeps it alive after that thread ends.
    std::thread([&] { other = RunLoop::current(); }).join();
    other->addTimer(timer);
    EXPECT_TRUE(errors.any("second run loop"));
    // The refused second loop leaves the timer in the main loop, where it still fires once.
    clock.advance(1);
    EXPECT_EQ(firedAt.size(), 1u);
}

// Many pending timers, scheduled out of order and some moved: each fires once,
// at its time, in the order of the times.
TEST_F(TimerTest, ManyTimersFireInTheOrderOfTheirTimes)
{
    std::vector<fd::Ref<Timer>> timers;
    for (int i = 0; i < 500; ++i) {
        // 7919 shares no factor with 500, so the remainders for i from 0 to 499 are all different:
        // i = 0 gives 1, i = 1 gives 420, i = 2 gives 339.
        double delay = 1 + (i * 7919) % 500; // every second from 1 to 500, shuffled
        timers.push_back(Timer::scheduled(delay, Repeats::No, record));
    }
    // Moved later, moved earlier, and gone.
    timers[1]->setFireTime(toSeconds(start + 600_s));
    timers[2]->setFireTime(toSeconds(start + 0.5_s));
    timers[3]->invalidate();
    clock.advance(700);
    // Of the 500 timers one was invalidated, and the two moved ones now mark the ends, at 0.5 and
    // 600 seconds.
    ASSERT_EQ(firedAt.size(), 499u);
    EXPECT_EQ(firedAt.front(), 0.5_s);
    EXPECT_EQ(firedAt.back(), 600_s);
    EXPECT_TRUE(std::is_sorted(firedAt.begin(), firedAt.end()));
}

// A timer of another mode that is due first does not hold back one of the mode that runs.
TEST_F(TimerTest, EarlierTimerOfAnotherModeDoesNotHoldBackTheRunningMode)
{
    auto loop = RunLoop::main();
    auto tracking = Timer::make(1, Repeats::No, [this](Timer&) { firedAt.push_back(-1); });
    loop->addTimer(tracking, kTrackingMode);
    auto repeating = Timer::scheduled(2, Repeats::Yes, record);
    clock.advance(6);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{2_s, 4_s, 6_s}));
    // The tracking timer has been overdue since second 1 and fires as soon as its own mode runs.
    loop->runOnce(kTrackingMode);
    EXPECT_EQ(firedAt, (std::vector<Nanos>{2_s, 4_s, 6_s, -1}));
    repeating->invalidate();
}

TEST(RunLoopModes, NamesAreInternedOnceAndSetsMatchByName)
{
    ModeId a = internMode("interned-a");
    EXPECT_EQ(internMode("interned-a"), a);
    EXPECT_NE(internMode("interned-b"), a);
    EXPECT_EQ(modeName(a), "interned-a");
    ModeList list{"interned-a", kDefaultMode};
    EXPECT_TRUE(list.contains(a));
    EXPECT_TRUE(list.contains(internMode(kDefaultMode)));
    EXPECT_FALSE(list.contains(internMode("interned-b")));
    // The common set also contains the common-modes name itself, not just the modes it stands for.
    EXPECT_TRUE(ModeList::common().contains(internMode(kCommonModes)));
}

} // namespace
} // namespace tov::dispatch
