// The program, its devserver and the figures the benchmarks of the whole program share.
#include "BenchProgram.h"

#include "chat/VORTalkTransfersCenter.h"
#include "core/api/QandelClient.h"
#include "core/session/UserSessionManager.h"
#include "dispatch/OperationQueue.h"
#include "foundation/Settings.h"
#include "model/user/UserLoginResponse.h"
#include "push/channel/PushChannelUtility.h"
#include "startup/LocalPushService.h"
#include "startup/ProgramParts.h"
#include "uikit/UIApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sched.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tov::bench {

double millisecondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double millisecondsSince(Clock::time_point start)
{
    return millisecondsBetween(start, Clock::now());
}

double cpuSeconds()
{
    // Covers user and system time of the process's threads, ended ones included, but not of child
    // processes such as the devserver.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::map<std::string, double> cpuByThread()
{
    std::map<std::string, double> seconds;
    // The stat fields count clock ticks: at 100 ticks a second, 150 ticks are 1.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name stands in parentheses and may itself contain spaces or a parenthesis, so the
        // last ')' ends it. A thread that ended after the listing leaves no line to parse and is
        // skipped.
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        // After the name: state is field 3, utime 14 and stime 15.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                user = std::strtod(field.c_str(), nullptr);
            if (i == 15)
                system = std::strtod(field.c_str(), nullptr);
        }
        // Threads that share a name are added together.
        seconds[line.substr(open + 1, close - open - 1)] += (user + system) / tick;
    }
    return seconds;
}

std::string cpuSplitSince(const std::map<std::string, double>& before)
{
    // Threads that ended meanwhile count in the total only.
    std::string split;
    for (const auto& [name, seconds] : cpuByThread()) {
        const auto earlier = before.find(name);
        // A name not seen in the earlier snapshot counts from zero.
        const double spent = seconds - (earlier == before.end() ? 0 : earlier->second);
        if (spent >= 0.005)
            split += format(" %.2f s", spent) + " " + name + ",";
    }
    // The last comma becomes the closing parenthesis; the opening one is left to the caller's
    // text.
    if (!split.empty())
        split.back() = ')';
    return split;
}

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Rounds to the nearest rank without interpolating: for five samples and 0.95, 0.95 * 4 + 0.5
    // = 4.3 picks index 4, the largest. Four samples at 0.5 give index 2, the upper middle one.
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

std::vector<Figure>& figures()
{
    static std::vector<Figure> all;
    return all;
}

std::string format(const char* pattern, double a, double b, double c)
{
    // Longer text is cut to 159 characters. The pattern may use only floating-point conversions,
    // at most three, since doubles are what is passed.
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

void printFigures(const std::string& title)
{
    std::printf("\n%s\n", title.c_str());
    std::printf("%-58s | %-58s | %s\n", "work", "goal", "measured");
    for (const Figure& f : figures())
        std::printf("%-58s | %-58s | %s%s\n", f.work.c_str(), f.goal.c_str(), f.measured.c_str(),
                    !f.met   ? ""
                    : *f.met ? ": met"
                             : ": NOT MET");
}

int pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        throw std::runtime_error("sched_getaffinity");
    int cpu = -1;
    if (const char* chosen = std::getenv("TOV_BENCH_CPU"); chosen && *chosen)
        cpu = std::atoi(chosen);
    // Runs only if the environment chose no core, from the highest number down. With 1024 possible
    // cores and 0 to 7 allowed, it stops at i = 1016 with core 7.
    for (int i = 0; cpu < 0 && i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(CPU_SETSIZE - 1 - i, &allowed))
            cpu = CPU_SETSIZE - 1 - i;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        throw std::runtime_error("sched_setaffinity to CPU " + std::to_string(cpu));
    return cpu;
}

void setSetting(std::string_view key, const std::string& value)
{
    setenv(fd::Settings::environmentName(key).c_str(), value.c_str(), 1);
}

TimerFdWatch::TimerFdWatch(std::function<void()> expired, dispatch::ModeList modes)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    // The handler captures this, which is why the class cannot be copied and removes the watch in
    // its destructor.
    watch_ = dispatch::RunLoop::main()->watchFd(
        fd_, dispatch::IoEvents::Read,
        [this, expired = std::move(expired)](dispatch::IoEvents) {
            std::uint64_t expirations = 0;
            // The read takes the expiry count and leaves the descriptor unreadable until the next
            // expiry. Several expiries missed while the loop was busy arrive as one count, so
            // expired() runs once for them.
            if (read(fd_, &expirations, sizeof expirations) > 0)
                expired();
        },
        modes);
}

TimerFdWatch::~TimerFdWatch()
{
    // Removed before the close, so that the loop never watches a descriptor number that is closed
    // or already reused.
    watch_->remove();
    close(fd_);
}

void TimerFdWatch::arm(double after, double interval)
{
    const auto spec = [](double seconds) {
        // Split into whole seconds and a remainder, as timespec requires: 1.0 / 60 gives 0 s and
        // 16,666,666 ns.
        const auto nanos = static_cast<long long>(seconds * 1e9);
        return timespec{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
    };
    // A zero expiry would disarm it: "at once" is the next nanosecond.
    const itimerspec when{spec(interval), after > 0 ? spec(after) : timespec{0, 1}};
    // Flags of 0 make the first expiry relative to now. Arming again replaces the previous
    // setting.
    timerfd_settime(fd_, 0, &when, nullptr);
}

Ticker::Ticker() : timer_([this] { ticked_ = true; }, dispatch::ModeList::defaultMode())
{
    timer_.arm(1.0 / 60, 1.0 / 60);
}

FrameWatch::FrameWatch(ui::FramePresenter* next, std::function<bool()> shown) : next_(next), shown_(std::move(shown))
{
    ui::Display::shared().setPresenter(this);
}

FrameWatch::~FrameWatch()
{
    // Puts back the presenter given to the constructor, so nested watches must end in reverse
    // order.
    ui::Display::shared().setPresenter(next_);
}

void FrameWatch::present(const ui::Compositor& compositor, std::span<const ui::PixelRect> damage)
{
    if (next_)
        next_->present(compositor, damage);
    // Taken after next_ has presented, so the window's share is included, and before shown_ runs,
    // so the cost of that test is not. Once shownAt_ is set, shown_ is not called again.
    const auto now = Clock::now();
    presented_.push_back(now);
    if (!shownAt_ && shown_())
        shownAt_ = now;
}

namespace {

dispatch::VirtualClock* clockFor(std::optional<dispatch::VirtualClock>& clock, BenchProgram::Time time)
{
    // The virtual clock is created inside the program's own member, so the pointer the driver
    // receives lasts as long as the program. Null selects the real clock.
    return time == BenchProgram::Time::Virtual ? &clock.emplace() : nullptr;
}

} // namespace

// Members are initialised in declaration order, which matters here: cpu pins the thread before the
// other members are made, and clock exists before clockFor fills it for driver.
BenchProgram::BenchProgram(Options options) : cpu(pinnedCpu()), driver(clockFor(clock, options.time))
{
    setenv("TOV_HOME", home.path().c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto started = testing::DevServerProcess::start({.testMode = false, .extraArgs = options.devserverArgs});
    if (!started)
        throw std::runtime_error("the devserver did not start: " + started.error().localizedDescription());
    server = std::move(*started);
    if (options.seed)
        options.seed(server->dbPath());
    // The addresses are known only once the devserver runs, and signIn() builds its client from
    // the settings, so they are written in between.
    setSetting(QandelClient::kApiUrlSetting, server->apiUrl());
    setSetting(QandelClient::kAppKeySetting, server->appKey());
    setSetting(QandelClient::kAppSecretSetting, server->appSecret());
    setSetting(kPushRestBaseKey, server->baseUrl());
    setSetting(kPushStatisticsUrlKey, server->baseUrl() + "/pushlog");
    setSetting(kChatHostSetting, options.chatHost);
    setSetting(kChatPortSetting, std::to_string(options.chatPort));
    setenv("TOV_ANALYTICS_URL", server->baseUrl().c_str(), 1);
    setenv("TOV_ANALYTICS_REGISTRATIONURL", server->baseUrl().c_str(), 1);
    setenv("TOV_RESOURCES", (std::string(TOV_SOURCE_DIR) + "/resources").c_str(), 1);
    signIn();
}

BenchProgram::~BenchProgram()
{
    close();
}

void BenchProgram::start()
{
    TovAppParts parts = programAppParts();
    parts.launchBlockSeconds = 0;
    delegate = std::make_shared<TovAppDelegate>(std::move(parts));
    ui::UIApplication::sharedApplication().setDelegate(delegate);
    ui::UIApplication::sharedApplication().launch(LocalPushService::launchOptions());
}

void BenchProgram::close()
{
    // Makes a second call, or one without start(), do nothing, so the destructor can call close()
    // unconditionally.
    if (!delegate)
        return;
    delegate->timerStop();
    // Pending work runs while the delegate still exists; the drain at the end takes what the
    // shutdown itself has queued.
    driver.drain();
    ui::UIApplication::sharedApplication().reset();
    delegate.reset();
    VORTalkTransfersCenter::shareCenter()->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    driver.drain();
}

bool BenchProgram::waitFor(const std::function<bool()>& done, std::chrono::seconds bound)
{
    const auto deadline = Clock::now() + bound;
    auto last = Clock::now();
    while (!done() && Clock::now() < deadline) {
        // The wait has no timeout of its own: the ticker's descriptor wakes it about every 17 ms,
        // so done and the deadline are tested again even when nothing else happens.
        dispatch::RunLoop::main()->runMode(dispatch::kDefaultMode, dispatch::kForever, dispatch::ReturnAfter::Source);
        // ticked() comes first so that its flag is cleared with either clock; with the real clock
        // there is nothing to advance.
        if (!ticker.ticked() || !clock)
            continue;
        const auto now = Clock::now();
        // Advances by the real time since the last step, not by a fixed frame: if handlers kept
        // the loop busy for 50 ms, the program clock moves 0.05 s.
        driver.advance(std::chrono::duration<double>(now - last).count());
        last = now;
    }
    driver.drain();
    // Asked again because the drain may have changed the answer, so work finished there still
    // counts after the deadline.
    return done();
}

void BenchProgram::settle()
{
    driver.drain();
    if (const fd::Ref<QandelClient> client = QandelClient::getDefaultiOSClient())
        waitFor([&] { return client->queue()->operationCount() == 0; });
    // Comes after the queue is empty, so that timers set by the last replies up to a second ahead
    // can fall due.
    driver.advance(1.0);
}

ui::UINavigationController* BenchProgram::selectedNavigation()
{
    // Needs a delegate, so start() must have run. The result is null when the selected tab holds
    // another kind of controller.
    return dynamic_cast<ui::UINavigationController*>(delegate->tabBarController()->selectedViewController());
}

int BenchProgram::pinnedCpu()
{
    // The static initialiser pins on the first call only; later calls return the same core.
    static const int cpu = pinToOneCore();
    return cpu;
}

// The session a finished sign-in of the demo parent leaves.
void BenchProgram::signIn()
{
    const fd::Ref<QandelClient> client = QandelClient::registerFromSettings(fd::Settings::shared());
    const QandelResult result = client->api(
        HTTPVerb::GET, "User.Login", {{"loginName", kParentLogin}, {"pwd", kPassword}},
        UserLoginResponse::staticClass(), ErrorAlert::Silent, QandelClient::kRequestTimeout, std::nullopt, 0);
    // Null when the call failed or the reply has another type; a reply without a user object is
    // refused as well.
    auto reply = result ? std::dynamic_pointer_cast<UserLoginResponse>(*result) : nullptr;
    if (!reply || !reply->Obj)
        throw std::runtime_error("the devserver refused the demo parent");
    const fd::Ref<UserSessionManager> session = UserSessionManager::GetInstance();
    session->setCurrentUser(reply->Obj);
    session->setIsLoggedIn(true);
    session->setIsAutoLogin(true);
    // Saved last, so that the stored session includes the user and both flags.
    UserSessionManager::SaveInstance();
}

} // namespace tov::bench
