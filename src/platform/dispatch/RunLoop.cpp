// Run loops over epoll: an eventfd wakes a waiting loop, a timerfd carries
// the next real-time deadline; with the virtual clock the loop's wake record
// wakes it instead.
#include "dispatch/RunLoop.h"

#include "dispatch/DescriptorShortage.h"
#include "dispatch/Diagnostics.h"
#include "dispatch/FdWatch.h"
#include "dispatch/Immortal.h"
#include "dispatch/Main.h"
#include "dispatch/Shutdown.h"
#include "dispatch/Timer.h"
#include "dispatch/WakeDescriptors.h"
#include "dispatch/WeakRegistry.h"
#include "foundation/FileSaver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace tov::dispatch {

namespace {

// Runs each thread's event loop: a pass fires due timers, runs posted tasks, then polls or sleeps
// on epoll and calls the handlers of ready descriptors. Other threads add work under the loop's
// mutex and signal a wake if the loop is waiting; the loop sets its waiting flag under that same
// mutex after a last look for work, so no post slips between the check and the sleep. Runs nest as
// a stack of frames, each with its mode and deadline, and a mode decides which tasks, timers and
// watches are served. Blocks and handlers are called with the mutex released, as they may post,
// stop or run the loop again.
std::atomic<int> gMainTid{0};
// getpid() is a system call, and the main-thread check runs on every log
// statement made outside a queue; a forked child sets its own (see below).
std::atomic<int> gPid{0};
thread_local int tTid = 0;

// The id is asked for once per thread and then answered from thread-local storage. Zero is no
// valid thread id, so it can stand for "not asked yet".
int currentTid()
{
    if (!tTid)
        tTid = static_cast<int>(::syscall(SYS_gettid));
    return tTid;
}

// The child's one thread is the forking thread under a new id (its process
// id): no id may be answered from the parent's, and a forking main thread
// stays the main thread.
void refreshIdsInChild()
{
    const int parentTid = tTid;
    tTid = static_cast<int>(::syscall(SYS_gettid));
    gPid.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
    // parentTid is 0 when the forking thread never asked for its id; then there is nothing to
    // compare. Example: main thread 100 forks and the child's thread is 200, so gMainTid moves
    // from 100 to 200. A fork from thread 105 leaves it at 100.
    if (parentTid && gMainTid.load() == parentTid)
        gMainTid.store(tTid);
}

const bool gWatchingForks = ::pthread_atfork(nullptr, nullptr, &refreshIdsInChild) == 0;

// The saver answers whenSavesWritten() through the main queue, which the main run loop runs.
[[maybe_unused]] const bool gPostingSaves = (fd::detail::setMainPoster([](std::function<void()> work) { performOnMain(std::move(work)); }),
                            true);

// The cached id is stored only if the fork handler was installed. Without the handler a child
// would go on answering with its parent's process id, so every call then asks the system.
int processId()
{
    int pid = gPid.load(std::memory_order_relaxed);
    if (pid)
        return pid;
    pid = static_cast<int>(::getpid());
    if (gWatchingForks)
        gPid.store(pid, std::memory_order_relaxed);
    return pid;
}

// Until setMainThread() has run, the main thread is taken to be the one whose thread id equals the
// process id, which on Linux is the process's initial thread.
int mainTid()
{
    int tid = gMainTid.load();
    return tid ? tid : processId();
}

// Holds a reference, so a thread's loop lives at least until the thread ends or adopts another
// one.
thread_local fd::Ref<RunLoop> tCurrentLoop;

// A peer that shuts down its writing side counts as readable, so a Read watch is called and finds
// the end of the stream by reading.
std::uint32_t epollMask(IoEvents events)
{
    std::uint32_t mask = 0;
    if (any(events & IoEvents::Read))
        mask |= EPOLLIN | EPOLLRDHUP;
    if (any(events & IoEvents::Write))
        mask |= EPOLLOUT;
    return mask;
}

// The reverse of epollMask(), plus Error. epoll reports EPOLLERR and EPOLLHUP without being asked,
// which is why epollMask() never requests them.
IoEvents ioEvents(std::uint32_t mask)
{
    IoEvents e = IoEvents::None;
    if (mask & (EPOLLIN | EPOLLRDHUP))
        e = e | IoEvents::Read;
    if (mask & EPOLLOUT)
        e = e | IoEvents::Write;
    if (mask & (EPOLLERR | EPOLLHUP))
        e = e | IoEvents::Error;
    return e;
}

// Set from signal handlers, cleared by the main loop as it polls.
std::atomic<bool> gMainDescriptorsWanted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

// These share the epoll key space with descriptor numbers. Descriptors are non-negative ints, so
// the two largest 64-bit values cannot collide with one.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kTimerKey = ~std::uint64_t{0} - 1;

void wakeMainForDrain()
{
    RunLoop::main()->wakeUp();
}

// The interned mode names; an id is the position.
struct ModeTable {
    std::mutex mutex;
    std::vector<std::string> names{std::string(kDefaultMode), std::string(kCommonModes), std::string(kTrackingMode)};
};

ModeTable& modeTable()
{
    static detail::Immortal<ModeTable> t;
    return t.get();
}

// These ids are positions in ModeTable::names and must keep the order of its initial entries.
constexpr ModeId kDefaultModeId = 0;
constexpr ModeId kCommonModesId = 1;
constexpr ModeId kTrackingModeId = 2;
// No mode: matches nothing (a loop that is not running).
constexpr ModeId kNoMode = kMaxModes;

// The mode a run serves: running "common" means running the default mode.
ModeId servedMode(std::string_view name)
{
    return name == kCommonModes ? kDefaultModeId : internMode(name);
}

// Every loop made, for shutdown.
detail::WeakRegistry<RunLoop>& loopRegistry()
{
    static detail::Immortal<detail::WeakRegistry<RunLoop>> r;
    return r.get();
}

} // namespace

// ---- Modes --------------------------------------------------------------------

ModeId internMode(std::string_view name)
{
    // Names are only ever appended, so an id once given out keeps its meaning. The lock ends
    // before the report below, which therefore runs without holding the table.
    ModeTable& t = modeTable();
    {
        std::lock_guard lock(t.mutex);
        for (std::size_t i = 0; i < t.names.size(); ++i) {
            if (t.names[i] == name)
                return static_cast<ModeId>(i);
        }
        if (t.names.size() < static_cast<std::size_t>(kMaxModes)) {
            t.names.emplace_back(name);
            return static_cast<ModeId>(t.names.size() - 1);
        }
    }
    reportProgrammingError("run loop: more than " + std::to_string(kMaxModes) + " mode names; \"" +
                           std::string(name) + "\" is served as the default mode");
    return kDefaultModeId;
}

std::string modeName(ModeId id)
{
    ModeTable& t = modeTable();
    std::lock_guard lock(t.mutex);
    // An id with no name, kNoMode among them, gives an empty string.
    return id < t.names.size() ? t.names[id] : std::string();
}

ModeList::ModeList(std::initializer_list<std::string_view> modes)
{
    for (std::string_view mode : modes)
        add(internMode(mode));
}

ModeList ModeList::of(ModeId id)
{
    ModeList list;
    list.add(id);
    return list;
}

ModeList ModeList::common()
{
    return of(kCommonModesId);
}

ModeList ModeList::defaultMode()
{
    return of(kDefaultModeId);
}

void ModeList::add(ModeId id)
{
    // One bit per mode: default (0) and tracking (2) together give binary 101. An id outside the
    // table is ignored, so kNoMode never gets into a list, and a loop synced with it matches no
    // watch.
    if (id < kMaxModes)
        bits_ |= std::uint64_t{1} << id;
}

// ---- Making and finding loops ---------------------------------------------

RunLoop::RunLoop(Key, int ownerTid) : ownerTid_(ownerTid)
{
    // Work posted in the common modes is served in these two from the start; addCommonMode()
    // extends the set.
    commonModes_.add(kDefaultModeId);
    commonModes_.add(kTrackingModeId);
    detail::WakeDescriptors descriptors;
    // Failure does not stop the loop from being made. The error is kept for the message in
    // watchFd(), and negative descriptors later select the condition-variable path in signalWake()
    // and waitWithoutDescriptors().
    openError_ = detail::openWakeDescriptors(descriptors, kWakeKey, kTimerKey);
    epollFd_ = descriptors.epoll;
    wakeFd_ = descriptors.wake;
    timerFd_ = descriptors.timer;
}

fd::Ref<RunLoop> RunLoop::make(int ownerTid)
{
    auto loop = std::make_shared<RunLoop>(Key(), ownerTid);
    // The record's callback takes a plain pointer because the loop owns the record: a counted
    // reference here would form a cycle and the loop would never be destroyed. The destructor
    // closes the record before it closes the descriptors that the callback writes to.
    RunLoop* raw = loop.get();
    loop->record_ = detail::WakeRecord::make(
        [raw] {
            {
                std::lock_guard lock(raw->mutex_);
                // waiting_ and the blocker's begin() and end() change together under mutex_, so
                // handOff() is called only between the two. The same pattern is used wherever work
                // is handed to a sleeping loop.
                if (raw->waiting_)
                    raw->blocker_.handOff();
            }
            raw->signalWake();
        },
        kForeverNanos);
    loopRegistry().add(loop);
    return loop;
}

void RunLoop::close()
{
    std::deque<Task> tasks;
    std::unordered_map<Timer*, fd::Ref<Timer>> timers;
    {
        std::lock_guard lock(mutex_);
        // Both flags are set in the same locked section that takes the work away. A later
        // perform() or addTimerIn() sees closed_ and refuses, so nothing can land in the emptied
        // containers.
        closed_ = true;
        stop_ = true;
        tasks.swap(tasks_);
        timers.swap(timers_);
        for (auto& heap : timerHeaps_)
            heap.clear();
        timerEntries_ = 0;
        if (waiting_)
            blocker_.handOff();
        updateRecordLocked();
    }
    // Called after the lock is released, because signalWake() takes mutex_ itself when the loop
    // has no eventfd.
    signalWake();
    // Dropped outside the lock: their destructors may post (and be refused).
    for (const auto& [raw, timer] : timers) {
        std::lock_guard tlock(timer->mutex_);
        timer->valid_ = false;
        timer->handler_ = nullptr;
    }
    tasks.clear();
}

void RunLoop::closeAll()
{
    for (const auto& loop : loopRegistry().take())
        loop->close();
}

RunLoop::~RunLoop()
{
    if (record_)
        record_->close();
    for (int fd : {timerFd_, wakeFd_, epollFd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

fd::Ref<RunLoop> RunLoop::main()
{
    // Made once, by whichever thread asks first, and owned by the main thread rather than by that
    // caller.
    static detail::Immortal<fd::Ref<RunLoop>> loop(make(mainTid()));
    return loop.get();
}

fd::Ref<RunLoop> RunLoop::current()
{
    // A loop is made on a thread's first request. The main thread gets the shared main loop, so
    // tasks posted to main() and a run of current() meet in the same object.
    if (!tCurrentLoop)
        tCurrentLoop = isMainThread() ? main() : make(currentTid());
    return tCurrentLoop;
}

void RunLoop::setMainThread()
{
    // Stored before main() is called, so that a loop created by this call already belongs to the
    // caller. If the loop existed before, the locked assignment below moves it to this thread.
    gMainTid.store(currentTid());
    fd::Ref<RunLoop> loop = main();
    {
        std::lock_guard lock(loop->mutex_);
        loop->ownerTid_ = currentTid();
    }
    tCurrentLoop = loop;
}

bool RunLoop::isMainThread()
{
    return currentTid() == mainTid();
}

void RunLoop::adopt(const fd::Ref<RunLoop>& loop)
{
    {
        std::lock_guard lock(loop->mutex_);
        loop->ownerTid_ = currentTid();
    }
    tCurrentLoop = loop;
}

bool RunLoop::isCurrent() const
{
    // The owner can change through adopt() or setMainThread() while other threads ask, so it is
    // read under the lock.
    std::lock_guard lock(mutex_);
    return ownerTid_ == currentTid();
}

// ---- Posting ----------------------------------------------------------------

void RunLoop::perform(Block block, Wait wait, ModeList modes)
{
    if (!block)
        return;
    // Queuing and then waiting here would block the one thread that could run the task. The block
    // runs at once instead, whatever its modes, and after shutdown it is dropped.
    if (wait == Wait::Yes && isCurrent()) {
        if (!isShutDown())
            block();
        return;
    }
    std::shared_ptr<detail::Event> done;
    if (wait == Wait::Yes) {
        if (this == main().get()) {
            block = detail::prepareMainWait(std::move(block), done);
        } else {
            done = std::make_shared<detail::Event>();
            block = [inner = std::move(block), done] {
                inner();
                done->set();
            };
        }
    }
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            // Shut down: the block is dropped (outside the lock) and nobody waits.
            lock.unlock();
            // The task will never run, so the waiter is taken off the books and its event set;
            // anyone waiting on that event would otherwise stay blocked.
            if (done) {
                detail::unregisterMainWaiter(done.get());
                done->set();
            }
            return;
        }
        // The sequence number is the order of posting. runTasks() compares it with a snapshot to
        // tell tasks that were there when its pass began from later ones.
        tasks_.push_back(Task{std::move(block), std::move(modes), nextSeq_++});
        // No wake is needed when the loop is not waiting: it looks at tasks_ under this lock
        // before it sets waiting_. So either it sees this task and does not sleep, or this code
        // sees waiting_ and wakes it.
        if (waiting_) {
            blocker_.handOff();
            wake = true;
        }
    }
    if (wake)
        signalWake();
    if (done)
        done->wait();
}

fd::Ref<Timer> RunLoop::performAfter(double delay, Block block, ModeList modes)
{
    // A one-shot timer carries the block, so a delayed block follows the same modes, deadline and
    // removal rules as other timers. An empty block still gives a timer, which does nothing when
    // it fires.
    auto timer = Timer::make(delay, Repeats::No, [block = std::move(block)](Timer&) {
        if (block)
            block();
    });
    addTimerIn(timer, modes);
    return timer;
}

void RunLoop::addTimer(const fd::Ref<Timer>& timer, std::string_view mode)
{
    addTimerIn(timer, ModeList{mode});
}

void RunLoop::addTimerIn(const fd::Ref<Timer>& timer, ModeList modes)
{
    // A timer without modes could never be served, so it is not taken in.
    if (!timer || modes.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        {
            // The loop's mutex is taken first and the timer's second, as in pushEntriesLocked()
            // and dueTimerLocked(). Taking them the other way round anywhere would risk a
            // deadlock.
            std::lock_guard tlock(timer->mutex_);
            if (!timer->valid_)
                return;
            // The link to the loop is weak: once the first loop is gone, the timer may join
            // another.
            auto owner = timer->loop_.lock();
            if (owner && owner.get() != this) {
                reportProgrammingError("a timer was added to a second run loop; it stays on its first");
                return;
            }
            timer->loop_ = weak_from_this();
            // Modes add up. Adding a timer again in a second mode keeps the first; the map entry
            // stays as it is, and the new push gives the timer entries for all its modes.
            for (int id = 0; id < kMaxModes; ++id) {
                if (modes.contains(static_cast<ModeId>(id)))
                    timer->modes_.add(static_cast<ModeId>(id));
            }
        }
        timers_.emplace(timer.get(), timer);
        pushTimerLocked(*timer);
        updateRecordLocked();
        // A sleeping loop has armed the timerfd for the timers it knew, so it must wake to take an
        // earlier deadline into account.
        wake = waiting_;
    }
    if (wake)
        signalWake();
}

fd::Ref<FdWatch> RunLoop::watchFd(int fd, IoEvents events, std::function<void(IoEvents)> handler, ModeList modes,
                                  WatchStart start)
{
    auto watch = std::make_shared<FdWatch>(fd, events, std::move(handler), std::move(modes), weak_from_this());
    watch->enabled_ = start == WatchStart::Enabled;
    bool unserved = false;
    bool isMain = false;
    {
        std::lock_guard lock(mutex_);
        FdSlot& slot = slots_[fd];
        slot.watches.push_back(watch);
        // With a run in progress the descriptor is registered at once, which takes effect even if
        // the loop is already asleep in epoll_wait(). Otherwise the next pass registers it, for
        // the mode it serves.
        if (!frames_.empty())
            syncSlotLocked(fd, slot, frames_.back().mode);
        // The flag limits the report to one per loop. It is decided under the lock, but the report
        // itself is made after the lock is released.
        unserved = epollFd_ < 0 && !shortageReported_;
        shortageReported_ = shortageReported_ || unserved;
        isMain = ownerTid_ == mainTid();
    }
    if (unserved) {
        reportDescriptorShortage(std::string(isMain ? "the main run loop" : "a thread's run loop") +
                                 " cannot wait on descriptors (" + std::strerror(openError_) + ")");
    }
    return watch;
}

void RunLoop::addCommonMode(std::string_view mode)
{
    ModeId id = internMode(mode);
    std::lock_guard lock(mutex_);
    // Modes are matched at the moment work is looked for, so tasks, timers and watches already
    // added in the common modes are served in the new mode too.
    commonModes_.add(id);
}

void RunLoop::stop()
{
    // A loop that is not waiting sees the flag before it next blocks: a
    // request ending on the loop's own thread writes no wake.
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (waiting_) {
            blocker_.handOff();
            wake = true;
        }
    }
    if (wake)
        signalWake();
}

void RunLoop::wakeUp()
{
    signalWake();
}

// Callers must not hold mutex_, since the path without an eventfd locks it. There wakePending_
// remembers a wake that arrives before the loop waits, as the eventfd's counter does on the other
// path.
void RunLoop::signalWake()
{
    if (wakeFd_ < 0) {
        {
            std::lock_guard lock(mutex_);
            wakePending_ = true;
        }
        wakeCv_.notify_all();
        return;
    }
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n; // a full counter already wakes the loop
}

void RunLoop::serveMainDescriptorsSoon()
{
    // Only a lock-free store, because signal handlers call this. It does not wake the loop; the
    // flag makes runTasks() stop early so that the descriptors get their turn.
    gMainDescriptorsWanted.store(true);
}

bool RunLoop::mainDescriptorsWanted()
{
    return gMainDescriptorsWanted.load(std::memory_order_relaxed);
}

// ---- Running ----------------------------------------------------------------

void RunLoop::run()
{
    runLoop(kDefaultMode, kForeverNanos, Exit::AtDeadline);
}

RunResult RunLoop::runUntil(double deadline)
{
    return runLoop(kDefaultMode, toNanos(deadline), Exit::AtDeadline);
}

RunResult RunLoop::runMode(std::string_view mode, double deadline, ReturnAfter returnAfter)
{
    return runLoop(mode, toNanos(deadline), returnAfter == ReturnAfter::Source ? Exit::AfterSource : Exit::AtDeadline);
}

bool RunLoop::runOnce(std::string_view mode)
{
    if (!isCurrent()) {
        reportProgrammingError("a run loop was run from a thread other than its own");
        return false;
    }
    ModeId m = servedMode(mode);
    {
        std::lock_guard lock(mutex_);
        // The frame makes currentMode() and watchFd() see this mode while the pass runs. Its
        // deadline lies in the endless past, as this run never sleeps. A pending stop is not
        // consumed here and stays for the next runLoop().
        frames_.push_back(Frame{m, -kForeverNanos});
    }
    PassResult r = pass(m, false, -kForeverNanos, false);
    {
        std::lock_guard lock(mutex_);
        frames_.pop_back();
        updateRecordLocked();
    }
    return r.timers || r.sources;
}

std::string RunLoop::currentMode() const
{
    std::lock_guard lock(mutex_);
    // With nested runs this is the innermost one's mode; outside a run it is empty.
    return frames_.empty() ? std::string() : modeName(frames_.back().mode);
}

bool RunLoop::hasReadyWork(std::string_view mode) const
{
    // Looks at tasks and timers only. A ready descriptor is found only by polling.
    ModeId id = servedMode(mode);
    std::lock_guard lock(mutex_);
    return hasReadyWorkLocked(id, Clock::nowNanos());
}

RunResult RunLoop::runLoop(std::string_view modeView, Nanos deadline, Exit exit)
{
    if (!isCurrent()) {
        reportProgrammingError("a run loop was run from a thread other than its own");
        return RunResult::Stopped;
    }
    ModeId mode = servedMode(modeView);
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(Frame{mode, deadline});
        updateRecordLocked();
    }
    RunResult result = RunResult::TimedOut;
    for (;;) {
        // Checked before the pass so that a stop requested before the run ends it with no work
        // done, and again after the pass so that a handler's stop outranks the other results.
        // takeStop() consumes the request, so it ends only the innermost run; the outer one goes
        // on unless the loop is closed.
        if (takeStop()) {
            result = RunResult::Stopped;
            break;
        }
        PassResult r = pass(mode, true, deadline, exit == Exit::AtDeadline);
        if (takeStop()) {
            result = RunResult::Stopped;
            break;
        }
        if (r.sources && exit == Exit::AfterSource) {
            result = RunResult::HandledSource;
            break;
        }
        // Any activity ends this kind of run, even a bare wake that brought no work. drain() uses
        // it to look at its own conditions again.
        if (exit == Exit::AfterWake && (r.sources || r.timers || r.woken)) {
            result = RunResult::HandledSource;
            break;
        }
        // Tested after the pass, so a run whose deadline has already passed still makes one pass
        // without blocking.
        if (Clock::nowNanos() >= deadline) {
            result = RunResult::TimedOut;
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        frames_.pop_back();
        updateRecordLocked();
    }
    return result;
}

// One round: timers, then tasks, then descriptors, with at most one sleep just before the
// descriptor handlers. `woken` reports wakes that carried no work of their own.
RunLoop::PassResult RunLoop::pass(ModeId mode, bool mayBlock, Nanos deadline, bool sleepAfterWork)
{
    PassResult r;
    r.timers = fireDueTimers(mode);
    r.sources = runTasks(mode);
    // A run that goes on to its deadline may sleep right after its work: the
    // wait itself does not sleep past new tasks, due timers or a stop, and
    // the empty poll of one more pass is saved.
    bool block = mayBlock && (sleepAfterWork || (!r.timers && !r.sources));
    if (waitAndHandleDescriptors(mode, block, deadline, r.woken))
        r.sources = true;
    return r;
}

// Reads and clears the stop request in one locked step, so one stop() ends one run.
bool RunLoop::takeStop()
{
    std::lock_guard lock(mutex_);
    if (!stop_)
        return false;
    // A closed loop stays stopped: every later run returns at once.
    stop_ = closed_;
    return true;
}

bool RunLoop::fireDueTimers(ModeId mode)
{
    // The time is read once for the whole pass. A repeating timer that moves its deadline past
    // this value is not fired again in the same pass, even if its handler took longer than the
    // interval.
    Nanos now = Clock::nowNanos();
    bool fired = false;
    for (;;) {
        fd::Ref<Timer> timer;
        {
            std::lock_guard lock(mutex_);
            timer = dueTimerLocked(mode, now);
        }
        if (!timer)
            return fired;
        // Called without mutex_, since the handler may add, remove or reschedule timers of this
        // loop. The due entry has not been popped: the loop moves on because firing reschedules or
        // ends the timer, which makes that entry stale.
        timer->fireFromLoop(now);
        fired = true;
    }
}

bool RunLoop::runTasks(ModeId mode)
{
    std::uint64_t limit;
    {
        std::lock_guard lock(mutex_);
        // Only tasks posted before this point run in this pass. With nextSeq_ at 5, tasks 3 and 4
        // run; one posted by task 4 gets number 5 and waits. Otherwise a block that keeps
        // reposting itself would starve the timers and descriptors.
        limit = nextSeq_;
    }
    bool ran = false;
    for (;;) {
        // The rest waits for the next pass, after the descriptors.
        if (mainDescriptorsWanted() && this == main().get())
            return ran;
        Block block;
        {
            std::lock_guard lock(mutex_);
            // Takes the oldest task that the mode serves. Tasks of other modes stay in place and
            // keep their order for a later run.
            auto it = std::find_if(tasks_.begin(), tasks_.end(),
                                   [&](const Task& t) { return t.seq < limit && matchesLocked(t.modes, mode); });
            if (it == tasks_.end())
                return ran;
            // The task leaves the list before it runs. A nested run inside the block can then
            // neither run it a second time nor upset an iterator held here.
            block = std::move(it->block);
            tasks_.erase(it);
        }
        block();
        ran = true;
    }
}

bool RunLoop::waitAndHandleDescriptors(ModeId mode, bool mayBlock, Nanos deadline, bool& woken)
{
    bool block = mayBlock;
    Nanos wakeAt = kForeverNanos;
    {
        std::lock_guard lock(mutex_);
        // Registrations are brought up to date on each pass, because a nested run may have left
        // them set for another mode.
        syncDescriptorsLocked(mode);
        Nanos now = Clock::nowNanos();
        // The last look before sleeping, in the same locked section that sets waiting_. Anything
        // posted later finds waiting_ set and sends a wake.
        if (stop_ || hasReadyWorkLocked(mode, now) || now >= deadline)
            block = false;
        // Under the virtual clock no real timer is armed; the wake record carries the deadline and
        // its callback ends the wait.
        if (block && !Clock::isVirtual()) {
            wakeAt = std::min(deadline, earliestTimerLocked(mode));
            armTimerFd(wakeAt);
        }
        if (block) {
            waiting_ = true;
            blocker_.begin(detail::BlockKind::LoopIdle);
        }
    }
    // Cleared before the poll: a handler writes its pipe before it sets the flag.
    if (mainDescriptorsWanted() && this == main().get())
        gMainDescriptorsWanted.store(false);
    if (epollFd_ < 0) {
        woken = waitWithoutDescriptors(block, wakeAt) || woken;
        std::lock_guard lock(mutex_);
        if (block) {
            blocker_.end();
            waiting_ = false;
        }
        return false;
    }
    epoll_event events[32];
    // No time-out is passed to epoll: a blocking wait ends through the timerfd, the eventfd or a
    // watched descriptor.
    int n = ::epoll_wait(epollFd_, events, 32, block ? -1 : 0);
    if (n < 0)
        n = 0; // EINTR: the caller re-checks everything
    // Each entry owns its watch and a copy of the handler, so a handler may remove its own watch
    // while it is running.
    struct Ready {
        fd::Ref<FdWatch> watch;
        std::function<void(IoEvents)> handler;
        IoEvents events;
    };
    std::vector<Ready> ready;
    {
        std::lock_guard lock(mutex_);
        if (block) {
            blocker_.end();
            waiting_ = false;
        }
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[i].data.u64;
            if (key == kWakeKey || key == kTimerKey) {
                std::uint64_t count;
                // Reading resets the counter. Without it the descriptor would stay ready and each
                // later wait would return at once.
                ssize_t got = ::read(key == kWakeKey ? wakeFd_ : timerFd_, &count, sizeof count);
                (void)got;
                if (key == kTimerKey)
                    armedTimerFd_ = kForeverNanos; // expired, so disarmed
                woken = true;
                continue;
            }
            // The slot may have been erased between the return of epoll_wait() and this lock; its
            // event is then dropped.
            auto it = slots_.find(static_cast<int>(key));
            if (it == slots_.end())
                continue;
            IoEvents got = ioEvents(events[i].events);
            for (const auto& watch : it->second.watches) {
                if (!watch->enabled_ || watch->removed_ || !matchesLocked(watch->modes_, mode))
                    continue;
                // Error is delivered to each matching watch even if it did not ask for it. A watch
                // for Write on a descriptor that is only readable gets nothing.
                IoEvents mine = got & (watch->events_ | IoEvents::Error);
                if (any(mine))
                    ready.push_back(Ready{watch, watch->handler_, mine});
            }
        }
    }
    bool handled = false;
    for (auto& r : ready) {
        // Checked again just before the call, because an earlier handler of this batch may have
        // removed or disabled this watch.
        if (r.watch->removed_ || !r.watch->enabled_ || !r.handler)
            continue;
        r.handler(r.events);
        handled = true;
    }
    return handled;
}

// Blocks (when asked) until signalWake() or, in real time, `until`; whether
// it was woken. The virtual clock wakes it through the loop's record.
bool RunLoop::waitWithoutDescriptors(bool block, Nanos until)
{
    std::unique_lock lock(mutex_);
    if (block) {
        // The flag makes the wait immune to spurious wake-ups, and to a wake sent before the wait
        // began, which makes it return at once.
        const auto woken = [this] { return wakePending_; };
        if (until >= kForeverNanos)
            wakeCv_.wait(lock, woken);
        else
            wakeCv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)), woken);
    }
    // Takes the wake while reporting it, so one wake ends one wait.
    return std::exchange(wakePending_, false);
}

// ---- Book-keeping (under mutex_) --------------------------------------------

bool RunLoop::matchesLocked(ModeList modes, ModeId mode) const
{
    // Work listed in the common modes matches any mode that this loop counts as common at this
    // moment.
    return modes.contains(mode) || (modes.contains(kCommonModesId) && commonModes_.contains(mode));
}

bool RunLoop::hasReadyWorkLocked(ModeId mode, Nanos now) const
{
    for (const auto& t : tasks_) {
        if (matchesLocked(t.modes, mode))
            return true;
    }
    return dueTimerLocked(mode, now) != nullptr;
}

void RunLoop::pushTimerLocked(Timer& timer) const
{
    // Adds fresh entries without searching the heaps for the old ones; those become stale and are
    // dropped when they reach a top or when the heaps are rebuilt.
    pushEntriesLocked(timer);
    compactTimersLocked();
}

void RunLoop::pushEntriesLocked(Timer& timer) const
{
    Nanos deadline;
    ModeList modes;
    {
        std::lock_guard tlock(timer.mutex_);
        deadline = timer.deadline_;
        modes = timer.modes_;
    }
    // A new generation makes all earlier entries of this timer stale at once. Example: an entry
    // for time 10 has generation 7; after a move to time 20 the new entry has generation 8, and
    // the old one no longer matches the timer.
    timer.heapGeneration_ = nextTimerGeneration_++;
    for (int id = 0; id < kMaxModes; ++id) {
        if (!modes.contains(static_cast<ModeId>(id)))
            continue;
        auto& heap = timerHeaps_[static_cast<std::size_t>(id)];
        heap.push_back(TimerEntry{deadline, timer.heapGeneration_, &timer});
        // std::greater turns the standard max-heap into one with the earliest entry in front.
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
        ++timerEntries_;
    }
}

// The earliest current entry of one mode's heap; stale entries on top are dropped.
const RunLoop::TimerEntry* RunLoop::topTimerLocked(ModeId heapId) const
{
    auto& heap = timerHeaps_[heapId];
    while (!heap.empty()) {
        const TimerEntry& top = heap.front();
        // The entry's pointer serves only as a key until the map confirms it, because the timer
        // may have been destroyed since. The returned pointer refers into the heap's vector and is
        // good only until that heap changes.
        auto it = timers_.find(top.timer);
        if (it != timers_.end() && it->second->heapGeneration_ == top.generation)
            return &top;
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        heap.pop_back();
        --timerEntries_;
    }
    return nullptr;
}

// The earliest entry a run in `mode` serves: its own heap's or the common one's.
const RunLoop::TimerEntry* RunLoop::earliestEntryLocked(ModeId mode) const
{
    // kNoMode has no heap, so it must not be used as an index.
    if (mode >= kMaxModes)
        return nullptr;
    const TimerEntry* own = topTimerLocked(mode);
    const TimerEntry* common = commonModes_.contains(mode) ? topTimerLocked(kCommonModesId) : nullptr;
    if (!own || (common && *own > *common))
        return common;
    return own;
}

// Stale entries that never reach a top (a timer rescheduled again and again)
// are dropped by rebuilding the heaps from the timers.
void RunLoop::compactTimersLocked() const
{
    // With 10 timers the heaps may hold 104 entries; the 105th triggers a rebuild. The 64 spare
    // entries keep small loops from rebuilding over and over.
    if (timerEntries_ <= 4 * timers_.size() + 64)
        return;
    for (auto& heap : timerHeaps_)
        heap.clear();
    timerEntries_ = 0;
    // Uses pushEntriesLocked() and not pushTimerLocked(), which would call back into this method.
    for (const auto& [raw, timer] : timers_)
        pushEntriesLocked(*timer);
}

Nanos RunLoop::earliestTimerLocked(ModeId mode) const
{
    const TimerEntry* entry = earliestEntryLocked(mode);
    return entry ? entry->deadline : kForeverNanos;
}

fd::Ref<Timer> RunLoop::dueTimerLocked(ModeId mode, Nanos now) const
{
    for (;;) {
        const TimerEntry* entry = earliestEntryLocked(mode);
        if (!entry || entry->deadline > now)
            return nullptr;
        // Copied out of the entry, because pushTimerLocked() below may move the heap's storage and
        // leave `entry` dangling.
        Timer* timer = entry->timer;
        bool valid;
        bool current;
        {
            std::lock_guard tlock(timer->mutex_);
            valid = timer->valid_;
            // A timer rescheduled from another thread whose loop has not heard yet.
            current = timer->deadline_ == entry->deadline;
        }
        if (valid && current)
            return timers_.at(timer);
        // Puts the timer back under its present deadline and looks again; the old entry is now
        // stale and the next look drops it. For a cancelled timer, the new generation below has
        // the same effect without adding an entry.
        if (valid)
            pushTimerLocked(*timer);
        else
            timer->heapGeneration_ = nextTimerGeneration_++; // out of every heap; removed soon
    }
}

// The record's deadline is the next point in time at which this loop may have
// something to do: the earliest timer of the mode it runs, or, when it is not
// running, the earliest timer still to come of any mode (one already due in a
// mode that does not run must not hide the later ones); and each nested run's
// deadline.
void RunLoop::updateRecordLocked()
{
    Nanos best = kForeverNanos;
    if (!frames_.empty()) {
        best = earliestTimerLocked(frames_.back().mode);
    } else {
        const Nanos now = Clock::nowNanos();
        for (int id = 0; id < kMaxModes; ++id) {
            const TimerEntry* entry = topTimerLocked(static_cast<ModeId>(id));
            if (entry && entry->deadline > now)
                best = std::min(best, entry->deadline);
        }
    }
    for (const auto& frame : frames_)
        best = std::min(best, frame.deadline);
    if (record_)
        record_->setDeadline(best);
}

void RunLoop::syncDescriptorsLocked(ModeId mode)
{
    // Slots whose last watch is gone are erased here, hence the loop that steps the iterator by
    // hand.
    for (auto it = slots_.begin(); it != slots_.end();) {
        syncSlotLocked(it->first, it->second, mode);
        if (it->second.watches.empty())
            it = slots_.erase(it);
        else
            ++it;
    }
}

void RunLoop::syncSlotLocked(int fd, FdSlot& slot, ModeId mode)
{
    std::erase_if(slot.watches, [](const fd::Ref<FdWatch>& w) { return w->removed_.load(); });
    // epoll holds one registration per descriptor, so this is the union of what the slot's watches
    // want in this mode. A Read watch and a Write watch together ask for EPOLLIN, EPOLLRDHUP and
    // EPOLLOUT.
    std::uint32_t want = 0;
    for (const auto& watch : slot.watches) {
        if (watch->enabled_ && matchesLocked(watch->modes_, mode))
            want |= epollMask(watch->events_);
    }
    // Skips the system call when nothing changed. A descriptor whose add failed has `added` still
    // false, so it does not pass this test and the add is tried again at the next sync.
    if (want == slot.registered && (slot.added || want == 0))
        return;
    if (epollFd_ < 0) {
        slot.registered = want; // never served: reported when the watch was added
        return;
    }
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = static_cast<std::uint64_t>(fd);
    if (want == 0) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ev);
        slot.added = false;
    } else if (slot.added) {
        ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
    } else if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) == 0) {
        slot.added = true;
    } else {
        reportProgrammingError("run loop: cannot watch descriptor " + std::to_string(fd) + ": " + std::strerror(errno));
    }
    slot.registered = want;
}

// Only ever brought forward: a timer removed, or a pass that does not block,
// leaves the timerfd as it is, and an early expiry costs one wake that finds
// nothing due. A request's time-out set and cleared on every round trip then
// costs no system call.
void RunLoop::armTimerFd(Nanos deadline)
{
    // Example: armed for 500, a request for 800 returns here. The timer expires at 500, the loop
    // resets armedTimerFd_ as it reads the expiry, and the next blocking pass arms it for 800.
    if (timerFd_ < 0 || deadline >= armedTimerFd_)
        return;
    armedTimerFd_ = deadline;
    itimerspec spec{};
    if (deadline < kForeverNanos) {
        // An all-zero time would disarm the timer instead.
        Nanos t = std::max(deadline, Nanos{1});
        // The deadline is absolute. 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(t / kNanosPerSecond);
        spec.it_value.tv_nsec = static_cast<long>(t % kNanosPerSecond);
    }
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void RunLoop::removeTimer(Timer* timer)
{
    fd::Ref<Timer> removed; // released outside the lock
    {
        std::lock_guard lock(mutex_);
        // Only the map entry goes. Entries left in the heaps no longer find their timer in the map
        // and are dropped when they reach a top.
        auto it = timers_.find(timer);
        if (it == timers_.end())
            return;
        removed = std::move(it->second);
        timers_.erase(it);
        updateRecordLocked();
    }
}

void RunLoop::timersChanged(Timer* timer)
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // A timer that has already left the loop gets no new entries, as the heaps hold plain
        // pointers and the map is what keeps a timer alive.
        if (timers_.count(timer))
            pushTimerLocked(*timer);
        updateRecordLocked();
        // Wakes a sleeping loop so that it works out its deadline anew; a timer brought forward
        // would otherwise fire late.
        wake = waiting_;
    }
    if (wake)
        signalWake();
}

void RunLoop::watchChanged(FdWatch* watch, bool removed)
{
    std::lock_guard lock(mutex_);
    auto it = slots_.find(watch->fd());
    if (it == slots_.end())
        return;
    // Cleared under the lock that also guards the copy made for dispatch, so the loop never copies
    // a half-cleared handler. It also lets go of what the handler captured.
    if (removed)
        watch->handler_ = nullptr;
    if (!frames_.empty()) {
        syncSlotLocked(it->first, it->second, frames_.back().mode);
    } else if (removed) {
        // No run is active, so the slot is synced with a mode that matches nothing. This takes the
        // descriptor out of epoll now instead of at the next run. Merely enabling or disabling a
        // watch can wait for that run.
        syncSlotLocked(it->first, it->second, kNoMode);
    }
    if (it->second.watches.empty())
        slots_.erase(it);
}

// ---- Draining -----------------------------------------------------------------

void drain()
{
    if (isShutDown())
        return;
    // Another thread can only wait until the work has settled. The main thread must run its loop
    // meanwhile, because work meant for it would otherwise never finish.
    if (!RunLoop::isMainThread()) {
        detail::beginDrain(nullptr);
        detail::waitQuiet();
        detail::endDrain();
        return;
    }
    fd::Ref<RunLoop> loop = RunLoop::main();
    detail::beginDrain(&wakeMainForDrain);
    for (;;) {
        // Repeats passes without sleeping until one finds nothing to do, since each piece of work
        // may have posted more.
        if (loop->runOnce(kDefaultMode))
            continue;
        // Both must hold: nothing outstanding elsewhere, and nothing posted to this loop since its
        // last pass.
        if (detail::isQuiet() && !loop->hasReadyWork(kDefaultMode))
            break;
        // Sleeps until something happens. wakeMainForDrain() ends this sleep with a bare wake,
        // after which the conditions above are tested again.
        loop->runLoop(kDefaultMode, kForeverNanos, RunLoop::Exit::AfterWake);
    }
    detail::endDrain();
}

} // namespace tov::dispatch
