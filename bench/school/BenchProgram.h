// What the benchmarks of the whole program share: the real application
// delegate headless over a tov-devserver child, signed in as the demo
// parent, on one core; the main loop turned with the program clock following
// the real one; frames watched as presented; and the closing table that gives
// each figure beside its goal.
#pragma once

#include "tools/devserver/DevServerProcess.h"

#include "dispatch/Clock.h"
#include "dispatch/FdWatch.h"
#include "dispatch/RunLoop.h"
#include "startup/TovAppDelegate.h"
#include "support/TestHome.h"
#include "uikit/Display.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"
#include "uikit/testing/UIDriver.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tov::bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kParentLogin = "13900000001";
inline constexpr const char* kTeacherLogin = "13800000002";
inline constexpr const char* kPassword = "123456";

double millisecondsBetween(Clock::time_point start, Clock::time_point end);
double millisecondsSince(Clock::time_point start);
// CPU seconds of this process so far.
double cpuSeconds();
// CPU seconds of this process's threads so far, by thread name.
std::map<std::string, double> cpuByThread();
// " 1.20 s name, 0.30 s other)": the threads that spent at least 5 ms since `before`.
std::string cpuSplitSince(const std::map<std::string, double>& before);
double percentile(std::vector<double> samples, double fraction);

// One line of the closing table.
struct Figure {
    std::string work;
    std::string goal;
    std::string measured;
    // Nothing to meet: a figure without a goal.
    std::optional<bool> met;
};

std::vector<Figure>& figures();
std::string format(const char* pattern, double a, double b = 0, double c = 0);
// The table of every figure, under its title.
void printFigures(const std::string& title);

// One T for the run, made on first use; resetting the slot ends it.
template <class T> std::unique_ptr<T>& onceSlot()
{
    static std::unique_ptr<T> made;
    return made;
}
template <class T> T& madeOnce()
{
    std::unique_ptr<T>& made = onceSlot<T>();
    if (!made)
        made = std::make_unique<T>();
    return *made;
}

// Pins this thread, and every thread and child made after it, to one core:
// the last one it may run on, or the one TOV_BENCH_CPU names.
int pinToOneCore();
void setSetting(std::string_view key, const std::string& value);

// A timer descriptor watched by the main loop, as the window's events are:
// its handler runs in the loop's turn after it expires.
class TimerFdWatch {
public:
    TimerFdWatch(std::function<void()> expired, dispatch::ModeList modes);
    ~TimerFdWatch();
    TimerFdWatch(const TimerFdWatch&) = delete;
    TimerFdWatch& operator=(const TimerFdWatch&) = delete;

    // Expires `after` seconds from now (at once for 0), then every `interval` (none for 0).
    void arm(double after, double interval = 0);

private:
    int fd_;
    fd::Ref<dispatch::FdWatch> watch_;
};

// Wakes the main loop 60 times a second, as a display's frames would.
class Ticker {
public:
    Ticker();
    // Whether it ticked since the last call.
    bool ticked() { return std::exchange(ticked_, false); }

private:
    bool ticked_ = false;
    TimerFdWatch timer_;
};

// The time of the first frame presented that shows what is asked for, and of
// every frame; the frames go on to `next` (the window), when there is one.
class FrameWatch : public ui::FramePresenter {
public:
    FrameWatch(ui::FramePresenter* next, std::function<bool()> shown);
    ~FrameWatch() override;
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    void present(const ui::Compositor& compositor, std::span<const ui::PixelRect> damage) override;
    const std::optional<Clock::time_point>& shownAt() const { return shownAt_; }
    const std::vector<Clock::time_point>& presented() const { return presented_; }

private:
    ui::FramePresenter* next_;
    std::function<bool()> shown_;
    std::optional<Clock::time_point> shownAt_;
    std::vector<Clock::time_point> presented_;
};

// The program over its devserver: a fresh home, the demo parent's finished
// sign-in saved, the program made by start().
class BenchProgram {
public:
    // How the program clock moves: a virtual clock that follows the real one
    // at each tick, the waits between draining the whole layer; or the real
    // clock, which keeps moving while the program is busy.
    enum class Time { Virtual, Real };
    struct Options {
        Time time = Time::Virtual;
        std::vector<std::string> devserverArgs{};
        std::string chatHost = "127.0.0.1";
        int chatPort = 0;
        // Runs on the devserver's database before the sign-in.
        std::function<void(const std::filesystem::path& db)> seed{};
    };
    explicit BenchProgram(Options options);
    virtual ~BenchProgram();
    BenchProgram(const BenchProgram&) = delete;
    BenchProgram& operator=(const BenchProgram&) = delete;

    // Makes and launches the application delegate; the first screen's frame is asked for.
    void start();
    // Ends the program: its application, its delegate, its chat stream.
    void close();

    // Runs the main loop until `done` (false after `bound`); with the virtual
    // clock, the clock follows the real one at each tick of a 60 Hz timer.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120));
    // Until no call to the devserver is outstanding and the main loop is quiet.
    void settle();

    ui::UINavigationController* selectedNavigation();
    template <class Screen> Screen* top()
    {
        ui::UINavigationController* navigation = selectedNavigation();
        return navigation ? dynamic_cast<Screen*>(navigation->topViewController()) : nullptr;
    }

    // The core of this process, pinned once, before any thread is made.
    static int pinnedCpu();

    const int cpu;
    std::optional<dispatch::VirtualClock> clock;
    ui::testing::UIDriver driver;
    Ticker ticker;
    testing::TempDir home;
    std::unique_ptr<testing::DevServerProcess> server;
    std::shared_ptr<TovAppDelegate> delegate;

private:
    void signIn();
};

} // namespace tov::bench
