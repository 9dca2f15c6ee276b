// A burst of chat messages into the program on one core. The real
// application delegate runs headless, signed in as the demo parent, whose
// chat account is on a private prosody, and logs as the program does; a peer
// (this program again, run with --flood-peer, its own home, signed in through
// the chat centre as the demo teacher, answering receipts as the program
// does) sends the stanzas the chat centre makes for a text message, as fast
// as its stream writes them (at most 64 not yet written), through prosody.
// prosody and the peer run on the other cores; the devserver shares the
// program's, as in school_bench. Each body is "<run> <index> <send time>",
// the send time in nanoseconds of CLOCK_MONOTONIC, which the processes share.
// The program runs on the real clock: a virtual one moves only by draining
// the whole layer, which in a flood would wait out the flood with the
// clock standing still.
//
// Backlog: 1,500 messages sent while the program is not running (prosody keeps
// them), then the program starts signed in, on its first screen.
// Flood: 3,000 messages while the program is on its first tab, signed in.
// After the runs a table gives each figure beside its goal:
//   behind: from a message's send time to its row being stored (the moment
//   the chat posts that it stored it), for the last message and the worst;
//   taken in: (count - 1) over the time from the first message stored to the
//   last, beside the peer's (count - 1) over its first to its last send time;
//   the longest stall: the main thread's longest busy stretch, from its wake
//   out of the run loop's idle wait to its next one (a wait of the layer
//   inside a handler, such as a sync onto a queue, is not idle), seen
//   through the loop's block hook, within the run;
//   a frame's time: the main thread's busy time that ends in the frame's
//   presentation, from the later of its last wake out of the idle wait and
//   the previous frame's presentation; the 99th percentile over the run;
//   a tap: once half the messages are stored, a finger goes down on the
//   "更多" tab and comes up 50 ms later, each through a timer descriptor the
//   main loop watches as it watches the window's events; from the finger
//   going down to the first frame presented with that tab selected;
//   the main thread's busy time in total, the process's CPU time by thread,
//   the time until everything was stored, and until the main thread caught
//   up (the whole layer quiet again);
//   checks: each message stored once (by the chat's notification and in the
//   store), in the order sent as the chat orders them, each given its
//   delivery receipt at the peer; a failed check is printed at once and the
//   run exits with status 1.
//
// TOV_BENCH_FLOOD_MESSAGES and TOV_BENCH_BACKLOG_MESSAGES set the counts
// (3,000 and 1,500); TOV_BENCH_CPU picks the program's core (else its last).
#include "BenchProgram.h"

#include "xmpp/stream/StreamTestSupport.h"

#include "chat/VORTalkData.h"
#include "chat/VORTalkTransfersCenter.h"
#include "core/api/QandelClient.h"
#include "dispatch/Queue.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Waiting.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Settings.h"
#include "network/TrustStore.h"
#include "storage/VORDBHelper.h"
#include "support/ChildProcess.h"
#include "uikit/UIApplication.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStream.h"
#include "xmpp/utilities/XMPPElementReceipt.h"
#include "xmpp/xml/XMLElement.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

using namespace tov;
using namespace tov::bench;

constexpr const char* kPeerRole = "--flood-peer";
constexpr const char* kChatDomain = "localhost";
constexpr const char* kTeacherName = "王老师";
constexpr const char* kTappedTab = "更多";
// Stanzas the peer has handed to its stream and not yet seen written.
constexpr std::size_t kPeerWindow = 64;
// The finger's time on the glass, as the UI driver's tap holds it.
constexpr double kTapHold = 0.05;

int countFrom(const char* variable, int fallback)
{
    const char* set = std::getenv(variable);
    return set && *set ? std::max(2, std::atoi(set)) : fallback;
}

std::int64_t nanosOf(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::int64_t monotonicNanos()
{
    return nanosOf(Clock::now());
}

double nanosToMs(std::int64_t nanos)
{
    return static_cast<double>(nanos) / 1e6;
}

// "0,1,2": the cores of the set.
std::string coreList(const cpu_set_t& cores)
{
    std::string list;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &cores))
            list += (list.empty() ? "" : ",") + std::to_string(i);
    }
    return list;
}

cpu_set_t coresOf(const std::string& list)
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (std::size_t at = 0; at < list.size();) {
        CPU_SET(std::atoi(list.c_str() + at), &cores);
        const std::size_t comma = list.find(',', at);
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return cores;
}

// Every thread of the process onto the cores (threads it makes later follow their maker).
void moveProcess(pid_t pid, const cpu_set_t& cores)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof cores, &cores);
}

// The cores this process may use besides the program's, read before it pins itself.
cpu_set_t& otherCores()
{
    static cpu_set_t others = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        return allowed;
    }();
    return others;
}

// As the program sets its log at start: warnings on the terminal, the rest
// to the log file in its home (unset, every debug line goes to the terminal).
void logAsTheProgramDoes()
{
    if (const fd::ErrorOr<fd::LogOutputs> outputs = fd::programLogOutputs())
        (void)fd::setLogOutputs(*outputs);
}

// ---- the main thread, seen from its run loop ------------------------------------------------------------

// The main thread's busy stretches: from a wake out of the run loop's idle
// wait to the next such wait. The loop's block hook is told of every block
// of the thread but not which one; while the main thread is blocked in one of
// the layer's own waits the layer refuses a new waiter for it, which tells a
// wait inside a handler (busy: the screen is held) from the loop's idle wait.
class MainThreadBusy {
public:
    struct Window {
        Clock::time_point start;
        double longestMs = 0;
        double totalMs = 0;
        std::size_t stretches = 0;
        // Each wake out of the idle wait.
        std::vector<Clock::time_point> wakes;
    };

    // On the main thread, before the program runs.
    static void install() { dispatch::detail::threadRole().onBlock = &MainThreadBusy::onBlock; }
    // Starts a window; the stretch under way counts from now.
    static void begin()
    {
        State& s = state();
        s.window = Window{};
        s.window.start = Clock::now();
        s.measuring = true;
    }
    static Window end()
    {
        State& s = state();
        note(Clock::now());
        s.measuring = false;
        return s.window;
    }

private:
    struct State {
        Clock::time_point since = Clock::now();
        bool idle = false;
        bool measuring = false;
        Window window;
    };
    static State& state()
    {
        static State s;
        return s;
    }

    static bool loopIdles()
    {
        static const auto probe = std::make_shared<dispatch::detail::Event>();
        if (!dispatch::detail::registerMainWaiter(probe))
            return false;
        dispatch::detail::unregisterMainWaiter(probe.get());
        return true;
    }

    // The stretch under way, up to `now`.
    static void note(Clock::time_point now)
    {
        State& s = state();
        if (!s.measuring)
            return;
        const double ms = millisecondsBetween(std::max(s.since, s.window.start), now);
        s.window.longestMs = std::max(s.window.longestMs, ms);
        s.window.totalMs += ms;
        ++s.window.stretches;
    }

    static void onBlock(bool blocked)
    {
        State& s = state();
        const auto now = Clock::now();
        if (blocked) {
            if (!loopIdles())
                return;
            note(now);
            s.idle = true;
            return;
        }
        if (!s.idle)
            return;
        s.idle = false;
        s.since = now;
        if (s.measuring)
            s.window.wakes.push_back(now);
    }
};

// Each frame's time (see the top of the file) of the frames presented in the window.
std::vector<double> frameTimes(const std::vector<Clock::time_point>& presented, const MainThreadBusy::Window& busy)
{
    std::vector<double> times;
    Clock::time_point from = busy.start;
    auto wake = busy.wakes.begin();
    for (const Clock::time_point at : presented) {
        if (at < busy.start)
            continue;
        for (; wake != busy.wakes.end() && *wake <= at; ++wake)
            from = std::max(from, *wake);
        times.push_back(millisecondsBetween(from, at));
        from = at;
    }
    return times;
}

// A finger on the screen: goes down when pressed (from any thread), comes
// up `hold` seconds later, each handled by the main loop in a turn of its
// own, as the window's events are.
class Finger {
public:
    Finger(ui::Point at, double hold) : at_(at), hold_(hold), timer_([this] { step(); }, dispatch::ModeList::common())
    {}

    void press()
    {
        downAt_ = monotonicNanos();
        timer_.arm(0);
    }
    std::optional<Clock::time_point> downAt() const
    {
        const std::int64_t at = downAt_.load();
        return at < 0 ? std::nullopt : std::optional(Clock::time_point(std::chrono::nanoseconds(at)));
    }

private:
    void step()
    {
        ui::UIApplication& app = ui::UIApplication::sharedApplication();
        if (down_) {
            app.touchUp(at_);
            return;
        }
        app.touchDown(at_);
        down_ = true;
        timer_.arm(hold_);
    }

    const ui::Point at_;
    const double hold_;
    std::atomic<std::int64_t> downAt_{-1};
    bool down_ = false;
    TimerFdWatch timer_;
};

// The messages of one run as the chat posts them stored (on its store's queue).
class Arrivals {
public:
    Arrivals()
        : subscription_(fd::NotificationCenter::defaultCenter().subscribe(
              kVORTalkNewMenssageNotification, fd::Value(), [this](const fd::Notification& n) {
                  if (auto talk = n.object.objectAs<VORTalkData>())
                      arrived(talk->content());
              }))
    {}

    void expect(std::string run, int count)
    {
        std::lock_guard lock(mutex_);
        run_ = std::move(run);
        stored_.assign(static_cast<std::size_t>(count), -1);
        sent_.assign(static_cast<std::size_t>(count), -1);
        distinct_ = 0;
        repeated_ = 0;
    }
    // Calls `reached` on the store's queue as the `count`th message is stored (none: no call).
    void whenStored(int count, std::function<void()> reached)
    {
        std::lock_guard lock(mutex_);
        reachedAt_ = count;
        reached_ = std::move(reached);
    }
    int distinct() const { return distinct_.load(); }

    struct Taken {
        std::vector<std::int64_t> stored;
        std::vector<std::int64_t> sent;
        int repeated = 0;
    };
    Taken taken() const
    {
        std::lock_guard lock(mutex_);
        return {stored_, sent_, repeated_};
    }

private:
    void arrived(const std::string& content)
    {
        const std::int64_t now = monotonicNanos();
        char run[32] = {};
        int index = -1;
        long long sent = -1;
        if (std::sscanf(content.c_str(), "%31s %d %lld", run, &index, &sent) != 3)
            return;
        std::lock_guard lock(mutex_);
        if (run != run_ || index < 0 || static_cast<std::size_t>(index) >= stored_.size())
            return;
        auto& at = stored_[static_cast<std::size_t>(index)];
        if (at >= 0) {
            ++repeated_;
            return;
        }
        at = now;
        sent_[static_cast<std::size_t>(index)] = sent;
        if (++distinct_ == reachedAt_ && reached_)
            reached_();
    }

    mutable std::mutex mutex_;
    std::string run_;
    std::vector<std::int64_t> stored_;
    std::vector<std::int64_t> sent_;
    std::atomic<int> distinct_{0};
    int repeated_ = 0;
    int reachedAt_ = 0;
    std::function<void()> reached_;
    fd::Subscription subscription_;
};

// What the store holds of a run, in the chat's order.
struct StoreCheck {
    int rows = 0;
    int distinct = 0;
    bool inOrder = true;
};

StoreCheck checkStore(const std::string& run, int count)
{
    VORTalkData::writeQueue()->sync([] {});
    const OrmWhere fromTeacher("friendId=? and loginId=?", {fd::Value(kTeacherLogin), fd::Value(kParentLogin)});
    // The chat pages newest first by "time desc, talkId desc": this is its order, oldest first.
    const auto rows =
        VORDBHelper::shareDBHelper()->search(VORTalkData::staticClass(), fromTeacher, "time, talkId", 0, -1);
    StoreCheck check;
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    int previous = -1;
    for (const auto& row : rows) {
        const std::string& content = std::static_pointer_cast<VORTalkData>(row)->content();
        char label[32] = {};
        int index = -1;
        if (std::sscanf(content.c_str(), "%31s %d", label, &index) != 2 || label != run)
            continue;
        ++check.rows;
        check.inOrder = check.inOrder && index > previous;
        previous = index;
        if (index < 0 || index >= count || seen[static_cast<std::size_t>(index)])
            continue;
        seen[static_cast<std::size_t>(index)] = true;
        ++check.distinct;
    }
    return check;
}

// ---- the peer, in a process of its own ------------------------------------------------------------------

void say(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The delivery receipts the peer's stream reads, and the answer to its ping.
class ReceiptCounter : public XMPPStreamDelegate {
public:
    static constexpr const char* kPingId = "flood-caught-up";

    ReceiptCounter(std::uint32_t firstId, int count) : firstId_(firstId), got_(static_cast<std::size_t>(count), 0) {}

    bool respondsTo(Method method) const override
    {
        return method == Method::xmppStreamDidReceiveMessage || method == Method::xmppStreamDidReceiveIQ;
    }
    void xmppStreamDidReceiveMessage(XMPPStream&, const fd::Ref<XMPPMessage>& message) override
    {
        auto received = message ? message->elementForNameXmlns("received", kChatReceiptsNamespace) : nullptr;
        if (!received)
            return;
        const std::uint32_t id = static_cast<std::uint32_t>(
            std::strtoul(received->attributeStringValueForName("id").value_or("0").c_str(), nullptr, 10));
        {
            std::lock_guard lock(mutex_);
            if (id < firstId_ || id - firstId_ >= got_.size()) {
                ++unknown_;
            } else if (got_[id - firstId_]++ == 0) {
                ++distinct_;
            } else {
                ++repeated_;
            }
        }
        changed_.notify_all();
    }
    bool xmppStreamDidReceiveIQ(XMPPStream&, const fd::Ref<XMPPIQ>& iq) override
    {
        if (!iq || iq->elementID() != kPingId)
            return false;
        {
            std::lock_guard lock(mutex_);
            caughtUp_ = true;
        }
        changed_.notify_all();
        return true;
    }

    bool waitCaughtUp()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return caughtUp_; });
    }
    // Until every message has its receipt, or none came for `quiet`.
    std::string waitAll(std::chrono::seconds quiet)
    {
        std::unique_lock lock(mutex_);
        for (int before = -1; distinct_ < static_cast<int>(got_.size()) && before != distinct_ + repeated_;) {
            before = distinct_ + repeated_;
            changed_.wait_for(lock, quiet, [&] { return distinct_ + repeated_ != before; });
        }
        return "RECEIPTS " + std::to_string(distinct_) + " " + std::to_string(repeated_) + " " +
               std::to_string(unknown_);
    }

private:
    const std::uint32_t firstId_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> got_;
    int distinct_ = 0;
    int repeated_ = 0;
    int unknown_ = 0;
    bool caughtUp_ = false;
};

// Sends the run's messages, the stanzas the chat centre makes, as fast as
// the stream writes them; then waits until the server has handled them all.
std::string sendRun(const std::string& run, int count, std::uint32_t firstId, ReceiptCounter& counter)
{
    auto center = VORTalkTransfersCenter::shareCenter();
    const fd::Ref<XMPPStream> stream = center->xmppStream();
    std::deque<fd::Ref<XMPPElementReceipt>> unwritten;
    std::int64_t first = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        auto talk = fd::make<VORTalkData>();
        talk->talkId = firstId + static_cast<std::uint32_t>(i);
        talk->type = VORTalkTypeText;
        talk->loginId = kTeacherLogin;
        talk->friendId = kParentLogin;
        talk->friendJid = std::string(kParentLogin) + "@" + kChatDomain;
        talk->friendName = kTeacherName;
        last = monotonicNanos();
        first = i == 0 ? last : first;
        talk->setContent(run + " " + std::to_string(i) + " " + std::to_string(last));
        fd::Ref<XMPPElementReceipt> receipt = stream->sendElementAndGetReceipt(center->messageStanza(*talk));
        if (!receipt)
            return "FAILED the stream took no stanza " + std::to_string(i);
        unwritten.push_back(receipt);
        if (unwritten.size() < kPeerWindow)
            continue;
        if (!unwritten.front()->wait(60))
            return "FAILED stanza " + std::to_string(i + 1 - static_cast<int>(kPeerWindow)) + " was not written";
        unwritten.pop_front();
    }
    for (const auto& receipt : unwritten) {
        if (!receipt->wait(60))
            return "FAILED the last stanzas were not written";
    }
    // The server handles a session's stanzas in order: its answer to a ping
    // sent after them comes once it has passed on or kept every one.
    stream->sendElement(XMPPIQ::iqWithType("get", XMPPJID::jidWithString(kChatDomain), ReceiptCounter::kPingId,
                                           XMLElement::elementWithNameXmlns("ping", "urn:xmpp:ping")));
    if (!counter.waitCaughtUp())
        return "FAILED the server did not answer the ping";
    return "SENT " + std::to_string(first) + " " + std::to_string(last);
}

// The peer: signs in through the chat centre, says READY; on "go" sends,
// says SENT; on "receipts" says what receipts came, signs out and ends.
int runPeer(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const std::string run = argv[2];
    const int count = std::atoi(argv[3]);
    const auto firstId = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if (const char* cores = std::getenv("TOV_BENCH_PEER_CPUS"); cores && *cores) {
        const cpu_set_t set = coresOf(cores);
        sched_setaffinity(0, sizeof set, &set);
    }
    std::signal(SIGPIPE, SIG_IGN);
    logAsTheProgramDoes();
    if (const char* certificate = std::getenv("TOV_BENCH_CHAT_CERT"))
        (void)net::TrustStore::addCertificates(certificate);
    QandelClient::registerFromSettings(fd::Settings::shared());
    auto center = VORTalkTransfersCenter::shareCenter();
    center->LoginChatServer(kTeacherLogin, kPassword);
    const auto signInBound = Clock::now() + std::chrono::seconds(60);
    while (!center->isReady() && Clock::now() < signInBound)
        dispatch::RunLoop::main()->runUntil(dispatch::Clock::deadlineAfter(0.05));
    if (!center->isReady()) {
        say("FAILED the peer did not sign in");
        return 1;
    }
    auto counter = std::make_shared<ReceiptCounter>(firstId, count);
    center->xmppStream()->addDelegate(counter, dispatch::Queue::serial("flood.peer.receipts"));
    say("READY");

    // The main loop serves the centre (it answers each receipt, as the
    // program does) while another thread sends.
    std::atomic<bool> finished{false};
    std::thread control([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "go")
                say(sendRun(run, count, firstId, *counter));
            if (line == "receipts") {
                say(counter->waitAll(std::chrono::seconds(60)));
                break;
            }
        }
        finished = true;
        dispatch::RunLoop::main()->wakeUp();
    });
    while (!finished)
        dispatch::RunLoop::main()->runUntil(dispatch::Clock::deadlineAfter(0.1));
    control.join();
    center->disconnect();
    const auto signOutBound = Clock::now() + std::chrono::seconds(5);
    while (center->isConnect() && Clock::now() < signOutBound)
        dispatch::RunLoop::main()->runUntil(dispatch::Clock::deadlineAfter(0.05));
    center->connectToServer(std::nullopt, std::nullopt, std::nullopt);
    dispatch::shutdown();
    return 0;
}

// ---- the program's side ---------------------------------------------------------------------------------

// prosody with the two accounts, then the program over its devserver.
struct Servers {
    Servers()
    {
        prosody = std::make_unique<testing::Prosody>(testing::Prosody::Options{});
        if (!prosody->started())
            throw std::runtime_error("prosody did not start: " + prosody->output());
        for (const char* user : {kParentLogin, kTeacherLogin}) {
            if (!prosody->registerUser(user, kChatDomain, kPassword))
                throw std::runtime_error(std::string("prosody did not take the account ") + user);
        }
        moveProcess(prosody->process()->pid(), otherCores());
        program = std::make_unique<BenchProgram>(BenchProgram::Options{
            .time = BenchProgram::Time::Real, .chatHost = kChatDomain, .chatPort = prosody->port()});
        logAsTheProgramDoes();
        MainThreadBusy::install();
    }
    ~Servers()
    {
        program.reset();
        prosody.reset();
    }
    Servers(const Servers&) = delete;
    Servers& operator=(const Servers&) = delete;

    std::unique_ptr<testing::Prosody> prosody;
    std::unique_ptr<BenchProgram> program;
    Arrivals arrivals;
    testing::TempDir peerHome;
    bool failed = false;
};

void fail(Servers& s, const std::string& what)
{
    std::fprintf(stderr, "\n*** FAILED: %s ***\n\n", what.c_str());
    s.failed = true;
}

std::unique_ptr<testing::ChildProcess> startPeer(Servers& s, const std::string& run, int count, std::uint32_t firstId)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::error_code ignored;
    std::filesystem::remove_all(s.peerHome.path() / run, ignored);
    std::filesystem::create_directories(s.peerHome.path() / run, ignored);
    return testing::ChildProcess::start({"env", "TOV_HOME=" + (s.peerHome.path() / run).string(),
                                         "TOV_BENCH_PEER_CPUS=" + coreList(otherCores()),
                                         "TOV_BENCH_CHAT_CERT=" + s.prosody->certificate().string(), self, kPeerRole,
                                         run, std::to_string(count), std::to_string(firstId)});
}

// The peer's line that starts with `word`, once it has said it (the main loop turns meanwhile).
std::optional<std::string> peerSays(BenchProgram& program, const testing::ChildProcess& peer, const std::string& word,
                                    std::chrono::seconds bound)
{
    const auto said = [&]() -> std::optional<std::string> {
        std::istringstream out(peer.output());
        for (std::string line; std::getline(out, line);) {
            if (line == word || line.starts_with(word + " ") || line.starts_with("FAILED "))
                return line;
        }
        return std::nullopt;
    };
    program.waitFor([&] { return said().has_value(); }, bound);
    return said();
}

// A peer signed in for the run, else nothing (and the run failed).
std::unique_ptr<testing::ChildProcess> readyPeer(Servers& s, const std::string& run, int count, std::uint32_t firstId)
{
    auto peer = startPeer(s, run, count, firstId);
    if (peer && peerSays(*s.program, *peer, "READY", std::chrono::seconds(60)) == "READY")
        return peer;
    fail(s, run + ": the peer did not sign in: " + (peer ? peer->output() : std::string()));
    return nullptr;
}

// The tab bar button of the tab whose title is `title`, and its index.
std::optional<std::pair<ui::Point, int>> tabButton(BenchProgram& program, const std::string& title)
{
    const auto& tabs = program.delegate->tabBarController()->viewControllers();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i]->tabBarItem().title() != title)
            continue;
        ui::UIView* button = program.driver.find(ui::testing::Finder::text(title));
        if (!button)
            return std::nullopt;
        return std::pair{ui::testing::UIDriver::screenCenter(*button), static_cast<int>(i)};
    }
    return std::nullopt;
}

// What one run measured.
struct RunFigures {
    MainThreadBusy::Window busy;
    std::vector<double> frames;
    std::optional<double> tapMs;
    Clock::time_point caughtUp;
    Arrivals::Taken taken;
    std::string cpuSplit;
    bool complete = false;
};

// Turns the program's main loop until the run's messages are stored, with a
// finger on another tab once half of them are; measures from now, and then
// calls `begin` (nothing for none).
RunFigures takeIn(Servers& s, int count, std::chrono::seconds bound, const std::function<void()>& begin)
{
    BenchProgram& program = *s.program;
    RunFigures run;
    const auto target = tabButton(program, kTappedTab);
    if (!target)
        fail(s, std::string("no tab \"") + kTappedTab + "\" to tap");
    Finger finger(target ? target->first : ui::Point{}, kTapHold);
    FrameWatch frames(nullptr, [&] {
        return target && finger.downAt() && program.delegate->tabBarController()->selectedIndex() == target->second;
    });
    // Pressed from the store's queue: the finger goes down whatever the main thread is doing.
    if (target)
        s.arrivals.whenStored(count / 2, [&finger] { finger.press(); });
    const std::map<std::string, double> threadsBefore = cpuByThread();
    MainThreadBusy::begin();
    if (begin)
        begin();
    // Then until the layer is quiet: the main thread has caught up.
    run.complete = program.waitFor(
        [&] {
            // A tap whose frame never comes is a figure too.
            const std::optional<Clock::time_point> down = finger.downAt();
            return s.arrivals.distinct() >= count &&
                   (!target || frames.shownAt() || (down && millisecondsSince(*down) > 30000));
        },
        bound);
    run.busy = MainThreadBusy::end();
    run.caughtUp = Clock::now();
    s.arrivals.whenStored(0, {});
    run.cpuSplit = cpuSplitSince(threadsBefore);
    run.frames = frameTimes(frames.presented(), run.busy);
    if (finger.downAt() && frames.shownAt())
        run.tapMs = millisecondsBetween(*finger.downAt(), *frames.shownAt());
    run.taken = s.arrivals.taken();
    return run;
}

// The stall, frame, tap and checks rows of a run.
void reportRun(Servers& s, const std::string& name, const RunFigures& run, int count, const std::string& peerReceipts,
               const StoreCheck& store)
{
    figures().push_back(
        {name + ": the main thread's longest stall", "< 50 ms",
         format("%.1f ms (of %.0f busy stretches)", run.busy.longestMs, static_cast<double>(run.busy.stretches)),
         run.busy.longestMs < 50});
    const double p99 = percentile(run.frames, 0.99);
    figures().push_back({name + ": frames, 99th percentile", "< 16 ms",
                         run.frames.empty()
                             ? std::string("no frame was presented")
                             : format("%.1f ms (median %.1f ms, worst %.1f ms", p99, percentile(run.frames, 0.5),
                                      *std::max_element(run.frames.begin(), run.frames.end())) +
                                   format(", %.0f frames)", static_cast<double>(run.frames.size())),
                         !run.frames.empty() && p99 < 16});
    figures().push_back({name + ": a tap on another tab, to its frame", "< 100 ms, half of them stored",
                         run.tapMs ? format("%.1f ms", *run.tapMs) : std::string("no frame showed the tab"),
                         run.tapMs && *run.tapMs < 100});
    figures().push_back({name + ": the main thread, busy in total", "-",
                         format("%.1f s (%.1f ms a message)", run.busy.totalMs / 1000, run.busy.totalMs / count) +
                             (run.cpuSplit.empty() ? "" : "; CPU (" + run.cpuSplit.substr(1)),
                         std::nullopt});

    // Checks, not times.
    std::vector<std::string> wrong;
    int receiptsDistinct = -1, receiptsRepeated = -1, receiptsUnknown = -1;
    if (std::sscanf(peerReceipts.c_str(), "RECEIPTS %d %d %d", &receiptsDistinct, &receiptsRepeated,
                    &receiptsUnknown) != 3)
        wrong.push_back("the peer did not report its receipts (" + peerReceipts + ")");
    const int stored = static_cast<int>(
        std::count_if(run.taken.stored.begin(), run.taken.stored.end(), [](std::int64_t at) { return at >= 0; }));
    if (!run.complete || stored != count)
        wrong.push_back(std::to_string(stored) + " of " + std::to_string(count) + " told stored");
    if (run.taken.repeated > 0)
        wrong.push_back(std::to_string(run.taken.repeated) + " told stored again");
    if (store.rows != count || store.distinct != count)
        wrong.push_back(std::to_string(store.rows) + " rows in the store for " + std::to_string(store.distinct) +
                        " of " + std::to_string(count) + " messages");
    if (!store.inOrder)
        wrong.push_back("the chat's order is not the order sent");
    if (receiptsDistinct >= 0 && receiptsDistinct != count)
        wrong.push_back(std::to_string(receiptsDistinct) + " of " + std::to_string(count) + " receipted at the peer");
    if (receiptsRepeated > 0)
        wrong.push_back(std::to_string(receiptsRepeated) + " receipts more than once");
    if (receiptsUnknown > 0)
        wrong.push_back(std::to_string(receiptsUnknown) + " receipts for no message sent");
    std::string measured;
    for (const std::string& w : wrong)
        measured += (measured.empty() ? "" : "; ") + w;
    if (!wrong.empty())
        fail(s, name + ": " + measured);
    figures().push_back({name + ": every message stored once, in order, receipted", "all",
                         wrong.empty() ? format("all %.0f", count) : measured, wrong.empty()});
}

// Intake from the first stored to the last; nothing when fewer than two were stored.
std::optional<double> intakeRate(const std::vector<std::int64_t>& stored)
{
    std::int64_t first = -1, last = -1;
    int counted = 0;
    for (std::int64_t at : stored) {
        if (at < 0)
            continue;
        first = first < 0 ? at : std::min(first, at);
        last = std::max(last, at);
        ++counted;
    }
    if (counted < 2 || last <= first)
        return std::nullopt;
    return (counted - 1) / (static_cast<double>(last - first) / 1e9);
}

std::int64_t lastStored(const std::vector<std::int64_t>& stored)
{
    return stored.empty() ? -1 : *std::max_element(stored.begin(), stored.end());
}

// The peer's receipts, once everything is stored; the peer then ends.
std::string finishPeer(Servers& s, testing::ChildProcess& peer)
{
    peer.write("receipts\n");
    const std::optional<std::string> receipts = peerSays(*s.program, peer, "RECEIPTS", std::chrono::seconds(120));
    peer.closeInput();
    if (peer.wait() != 0)
        fail(s, "the peer ended badly: " + peer.output());
    return receipts.value_or("");
}

std::chrono::seconds boundFor(int count)
{
    return std::chrono::seconds(120 + count / 4);
}

constexpr std::uint32_t kBacklogFirstId = 1;
constexpr std::uint32_t kFloodFirstId = 100001;

void BM_Backlog(benchmark::State& state)
{
    Servers& s = madeOnce<Servers>();
    BenchProgram& program = *s.program;
    for (auto _ : state) {
        if (program.delegate) {
            state.SkipWithError("the backlog needs a program that has not started yet");
            return;
        }
        const int count = countFrom("TOV_BENCH_BACKLOG_MESSAGES", 1500);
        auto peer = readyPeer(s, "backlog", count, kBacklogFirstId);
        if (!peer) {
            state.SkipWithError("no peer");
            return;
        }
        s.arrivals.expect("backlog", count);
        peer->write("go\n");
        const std::optional<std::string> sent = peerSays(program, *peer, "SENT", boundFor(count));
        if (!sent || !sent->starts_with("SENT ")) {
            fail(s, "backlog: the peer did not send: " + peer->output());
            state.SkipWithError("not sent");
            return;
        }
        // The program starts, signed in: its chat signs in, and the server hands over what it kept.
        const auto started = Clock::now();
        program.start();
        auto center = VORTalkTransfersCenter::shareCenter();
        program.waitFor([&] { return center->isReady() || s.arrivals.distinct() > 0; }, std::chrono::seconds(60));
        const auto signedIn = Clock::now();
        RunFigures run = takeIn(s, count, boundFor(count), {});
        const std::string receipts = finishPeer(s, *peer);
        const StoreCheck store = checkStore("backlog", count);
        const std::int64_t last = lastStored(run.taken.stored);
        const double allMs = last >= 0 ? nanosToMs(last - nanosOf(started)) : millisecondsSince(started);
        const std::optional<double> rate = intakeRate(run.taken.stored);
        state.SetIterationTime(allMs / 1000);
        figures().push_back({"backlog: taken in after the sign-in", ">= 1,000 a second",
                             (rate ? format("%.0f a second", *rate) : std::string("fewer than two stored")) +
                                 format("; all %.0f stored %.1f s after the program started", count, allMs / 1000) +
                                 format(" (%.1f s after its chat signed in); its main thread caught up after %.1f s",
                                        (allMs - millisecondsBetween(started, signedIn)) / 1000,
                                        millisecondsBetween(started, run.caughtUp) / 1000),
                             rate && *rate >= 1000});
        reportRun(s, "backlog", run, count, receipts, store);
        // Back to the first tab for the flood.
        (void)program.driver.tap(ui::testing::Finder::text("消息"));
        program.settle();
    }
}
BENCHMARK(BM_Backlog)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Flood(benchmark::State& state)
{
    Servers& s = madeOnce<Servers>();
    BenchProgram& program = *s.program;
    for (auto _ : state) {
        auto center = VORTalkTransfersCenter::shareCenter();
        if (!program.delegate) {
            program.start();
            program.settle();
        }
        if (!program.waitFor([&] { return center->isReady(); }, std::chrono::seconds(60))) {
            fail(s, "flood: the program's chat did not sign in");
            state.SkipWithError("not signed in");
            return;
        }
        if (program.delegate->tabBarController()->selectedIndex() != 0) {
            (void)program.driver.tap(ui::testing::Finder::text("消息"));
            program.settle();
        }
        const int count = countFrom("TOV_BENCH_FLOOD_MESSAGES", 3000);
        auto peer = readyPeer(s, "flood", count, kFloodFirstId);
        s.arrivals.expect("flood", count);
        if (!peer) {
            state.SkipWithError("no peer");
            return;
        }
        RunFigures run = takeIn(s, count, boundFor(count), [&] { peer->write("go\n"); });
        const std::optional<std::string> sent = peerSays(program, *peer, "SENT", std::chrono::seconds(60));
        const std::string receipts = finishPeer(s, *peer);
        const StoreCheck store = checkStore("flood", count);

        long long firstSent = -1, lastSent = -1;
        if (!sent || std::sscanf(sent->c_str(), "SENT %lld %lld", &firstSent, &lastSent) != 2)
            fail(s, "flood: the peer did not say what it sent: " + peer->output());
        const Arrivals::Taken& taken = run.taken;
        double worstMs = 0;
        for (std::size_t i = 0; i < taken.stored.size(); ++i) {
            if (taken.stored[i] >= 0)
                worstMs = std::max(worstMs, nanosToMs(taken.stored[i] - taken.sent[i]));
        }
        const std::size_t lastIndex = taken.stored.size() - 1;
        const bool lastIn = taken.stored[lastIndex] >= 0;
        const double lastMs = lastIn ? nanosToMs(taken.stored[lastIndex] - taken.sent[lastIndex]) : 0;
        figures().push_back({"flood: behind, send to stored", "the last within 1 s",
                             lastIn ? format("the last %.0f ms, the worst %.0f ms", lastMs, worstMs)
                                    : std::string("the last was not stored"),
                             lastIn && lastMs < 1000});

        const std::optional<double> rate = intakeRate(taken.stored);
        const double peerRate =
            lastSent > firstSent ? (count - 1) / (static_cast<double>(lastSent - firstSent) / 1e9) : 0;
        // Where the peer sends slower, keeping up with it is the goal.
        const double goal = std::min(1000.0, peerRate * 0.95);
        figures().push_back({"flood: taken in", ">= 1,000 a second (or the peer's rate)",
                             (rate ? format("%.0f a second", *rate) : std::string("fewer than two stored")) +
                                 format("; the peer sent %.0f a second", peerRate),
                             rate && *rate >= goal});
        const std::int64_t last = lastStored(taken.stored);
        const double allMs = last >= 0 && firstSent >= 0 ? nanosToMs(last - firstSent) : 0;
        state.SetIterationTime(allMs / 1000);
        figures().push_back(
            {"flood: time to take in everything", "-",
             format("%.1f s from the first send to the last stored, %.1f s to the main thread caught up", allMs / 1000,
                    firstSent >= 0 ? nanosToMs(nanosOf(run.caughtUp) - firstSent) / 1000 : 0) +
                 format(" (the peer sent for %.1f s)", nanosToMs(lastSent - firstSent) / 1000),
             std::nullopt});
        reportRun(s, "flood", run, count, receipts, store);
    }
}
BENCHMARK(BM_Flood)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == kPeerRole)
        return runPeer(argc, argv);
    // Before any thread is made: they all inherit the core; prosody and the peer go to the others.
    cpu_set_t& others = otherCores();
    const int cpu = BenchProgram::pinnedCpu();
    if (CPU_COUNT(&others) > 1)
        CPU_CLR(cpu, &others);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const bool failed = onceSlot<Servers>() && onceSlot<Servers>()->failed;
    // The program ends before its servers; prosody and the devserver stop by their process ids.
    onceSlot<Servers>().reset();
    printFigures(format("A burst of chat messages, the program on CPU %.0f alone", cpu) +
                 (CPU_COUNT(&others) > 0 && !CPU_ISSET(cpu, &others) ? ", prosody and the peer on " + coreList(others)
                                                                     : ", everything on it (one core only)"));
    benchmark::Shutdown();
    dispatch::shutdown();
    return failed ? 1 : 0;
}
