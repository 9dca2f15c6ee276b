// Thread listing by getdents64 and register capture by a real-time signal.
#include "device/ThreadContexts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace tov::device {

namespace {

// Lists the process's threads and collects their registers through a fixed table of slots, shared
// without locks by the capturing thread and the signal handler. prepareThreadContexts() has to
// come first, since a capture finds no table without it. One thread then becomes owner in
// captureThreadContexts(), reads results with capturedThreadContext() and hands the table back
// with releaseThreadContexts(). The atomic state of each slot decides who may write its context.
// Threads that leave the signal unanswered are looked up in /proc instead.
constexpr const char* kRegisterNames[kCpuRegisterCount] = {
    "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8",     "r9", "r10",
    "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs",
};

// A capture sets kRequested; the handler moves that to kWriting and then kReady. When sending
// fails or time runs out, the capturing thread moves kRequested to kAbandoned, which it may then
// claim as kWriting itself to fill the slot from /proc. Both sides enter kWriting by
// compare-exchange, so just one of them wins the right to fill the context.
enum SlotState : int { kFree, kRequested, kWriting, kReady, kAbandoned };

struct Slot {
    std::atomic<int> tid{0};
    std::atomic<int> state{kFree};
    CpuContext context;
};

// Null until the table is ready. It is stored last in prepareThreadContexts(), so a thread that
// loads a non-null pointer with acquire also sees the slot count and the signal number.
std::atomic<Slot*> gSlots{nullptr};
std::atomic<int> gSlotCount{0};
// Slots in use by the capture in progress.
std::atomic<int> gUsed{0};
// Thread that owns the capture, 0 when none.
std::atomic<int> gOwner{0};
std::atomic<int> gSignal{0};

std::int64_t nowNanoseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void pause(long nanoseconds)
{
    timespec ts{0, nanoseconds};
    ::nanosleep(&ts, nullptr);
}

void onContextSignal(int, siginfo_t* info, void* ucontext)
{
    // The handler can interrupt code that is about to read errno, so the value is put back at the
    // end.
    const int savedErrno = errno;
    Slot* slots = gSlots.load(std::memory_order_acquire);
    // Only our own capture asks; a signal sent from elsewhere is ignored.
    if (slots && info && info->si_code == SI_TKILL && info->si_pid == ::getpid()) {
        const int me = currentThreadId();
        const int used = gUsed.load(std::memory_order_acquire);
        for (int i = 0; i < used; ++i) {
            if (slots[i].tid.load(std::memory_order_acquire) != me)
                continue;
            int expected = kRequested;
            // Fails once the capture has given up on the slot, so a late handler leaves the
            // context untouched.
            if (slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
                // The slot may have been handed to another thread since the id was read.
                if (slots[i].tid.load(std::memory_order_acquire) != me) {
                    slots[i].state.store(kRequested, std::memory_order_release);
                    break;
                }
                cpuContextFromUcontext(ucontext, slots[i].context);
                slots[i].state.store(kReady, std::memory_order_release);
            }
            break;
        }
    }
    errno = savedErrno;
}

std::uint64_t parseHex(const char*& at, const char* end)
{
    while (at < end && *at == ' ')
        ++at;
    if (end - at >= 2 && at[0] == '0' && at[1] == 'x')
        at += 2;
    std::uint64_t value = 0;
    for (; at < end; ++at) {
        const char c = *at;
        // Takes lower-case digits only, and any other character ends the number: "1f" gives 1,
        // then 1 << 4 | 15 = 31.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// A thread that cannot take the capture signal (it blocks it) is mostly
// waiting in a system call: the kernel tells its stack pointer and program
// counter ("nr arg1 .. arg6 sp pc"), enough for a walk by call-frame information.
bool contextFromSyscall(int tid, CpuContext& out)
{
    char path[64] = "/proc/self/task/";
    // 16 is the length of "/proc/self/task/". The digits come out lowest first and are copied back
    // in reverse, so id 1234 gives "/proc/self/task/1234/syscall". Building the path by hand
    // avoids the printf family, which is not async-signal-safe.
    std::size_t at = 16;
    char digits[16];
    int n = 0;
    for (int v = tid; v > 0 && n < 16; v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0)
        path[at++] = digits[--n];
    for (const char* tail = "/syscall"; *tail;)
        path[at++] = *tail++;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[256];
    const long length = ::read(fd, text, sizeof text);
    ::close(fd);
    // The kernel writes "running", or a line starting with -1, for a thread that is not blocked in
    // a system call; the test of the first character rejects both.
    if (length <= 0 || text[0] < '0' || text[0] > '9')
        return false;
    const char* cursor = text;
    const char* end = text + length;
    std::uint64_t fields[9];
    int count = 0;
    for (; count < 9 && cursor < end && *cursor != '\n'; ++count)
        fields[count] = parseHex(cursor, end);
    // Fields 0 to 6 are the call number and its arguments, 7 the stack pointer and 8 the program
    // counter. A shorter line or a zero in either of the last two is no use for a stack walk.
    if (count != 9 || fields[7] == 0 || fields[8] == 0)
        return false;
    out = CpuContext{};
    out.registers[kRegRsp] = fields[7];
    out.registers[kRegRip] = fields[8];
    return true;
}

// Waits for a slot that is being written to settle, for at most `limit` ns.
void settle(Slot& slot, std::int64_t limit)
{
    const std::int64_t end = nowNanoseconds() + limit;
    while (slot.state.load(std::memory_order_acquire) == kWriting && nowNanoseconds() < end)
        pause(100000);
}

} // namespace

const char* cpuRegisterName(int reg)
{
    if (reg < 0 || reg >= kCpuRegisterCount)
        return nullptr;
    return kRegisterNames[reg];
}

void cpuContextFromUcontext(const void* ucontext, CpuContext& out)
{
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    const greg_t* g = uc->uc_mcontext.gregs;
    // Entry i is the gregs index for register number i, so this list must keep the order of
    // CpuRegister from kRegRax to kRegRflags.
    static constexpr int kOrder[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP,
                                     REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                                     REG_RIP, REG_EFL};
    for (int i = 0; i <= kRegRflags; ++i)
        out.registers[i] = static_cast<std::uint64_t>(g[kOrder[i]]);
    // cs, gs and fs share one word, 16 bits each.
    const auto segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    out.registers[kRegCs] = segments & 0xffff;
    out.registers[kRegGs] = (segments >> 16) & 0xffff;
    // The word holds gs before fs, unlike the enum: 0x002b00000033 gives cs 0x33, gs 0 and fs
    // 0x2b.
    out.registers[kRegFs] = (segments >> 32) & 0xffff;
}

int currentThreadId()
{
    return static_cast<int>(::syscall(SYS_gettid));
}

int listThreads(int* tids, int capacity)
{
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(8) char buffer[2048];
    int count = 0;
    for (;;) {
        // Raw system call because opendir() allocates memory, which a crash handler must not do.
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) {
            // close() may overwrite errno, which the caller reads after -1.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short length;
            __builtin_memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            int tid = 0;
            bool digits = *name != '\0';
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    digits = false;
                    break;
                }
                tid = tid * 10 + (*c - '0');
            }
            // Names such as "." and ".." are not numbers and drop out here. Ids beyond the
            // capacity are dropped too, so a full array may mean that more threads exist.
            if (digits && count < capacity)
                tids[count++] = tid;
            // A zero length would leave the loop at the same record for ever.
            if (length == 0)
                break;
            at += length;
        }
    }
    ::close(fd);
    return count;
}

int threadContextSignal()
{
    const int stored = gSignal.load(std::memory_order_acquire);
    return stored ? stored : SIGRTMAX - 4;
}

bool prepareThreadContexts(int slots)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // A later call succeeds whatever number it passes, and the table keeps its first size.
    if (gSlots.load(std::memory_order_acquire))
        return true;
    if (slots <= 0)
        return false;
    // Lives for the process: a late answer may still reach it.
    Slot* table = new Slot[static_cast<std::size_t>(slots)];
    const int signal = SIGRTMAX - 4;
    struct sigaction action{};
    action.sa_sigaction = onContextSignal;
    // SA_ONSTACK uses a thread's alternate stack if it has one; SA_RESTART resumes many of the
    // system calls the signal interrupts, as those threads go on running.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) != 0) {
        // The table can be deleted here because gSlots does not point to it yet.
        delete[] table;
        return false;
    }
    gSignal.store(signal, std::memory_order_release);
    gSlotCount.store(slots, std::memory_order_release);
    gSlots.store(table, std::memory_order_release);
    return true;
}

int captureThreadContexts(const int* tids, int count, int timeoutMs)
{
    Slot* slots = gSlots.load(std::memory_order_acquire);
    if (!slots)
        return 0;
    const int me = currentThreadId();
    const std::int64_t deadline = nowNanoseconds() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    // A failed exchange writes the current owner into expected, hence the reset to 0 for each
    // round. Finding its own id means this thread has not released its last capture, and waiting
    // for itself would be pointless.
    for (int expected = 0; !gOwner.compare_exchange_strong(expected, me, std::memory_order_acq_rel); expected = 0) {
        if (expected == me || nowNanoseconds() >= deadline)
            return 0;
        pause(1000000);
    }
    const int capacity = gSlotCount.load(std::memory_order_acquire);
    const pid_t pid = ::getpid();
    const int signal = gSignal.load(std::memory_order_acquire);
    int used = 0;
    // The caller takes up no slot: with two slots, ids 10, 11, 12 and caller 11, the slots go to
    // 10 and 12.
    for (int i = 0; i < count && used < capacity; ++i) {
        if (tids[i] == me)
            continue;
        Slot& slot = slots[used++];
        // The id goes in before the state, so a handler that finds kRequested also sees the new
        // id.
        slot.tid.store(tids[i], std::memory_order_release);
        slot.state.store(kRequested, std::memory_order_release);
    }
    // Must precede the signals, or a handler could find no slots in use and leave without
    // answering.
    gUsed.store(used, std::memory_order_release);
    const int savedErrno = errno;
    for (int i = 0; i < used; ++i) {
        if (::syscall(SYS_tgkill, pid, slots[i].tid.load(std::memory_order_relaxed), signal) != 0) {
            // Sending fails if the thread has ended, for example; giving up the slot now keeps the
            // wait below from running to the deadline for it.
            int expected = kRequested;
            slots[i].state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
        }
    }
    errno = savedErrno;
    for (;;) {
        bool waiting = false;
        for (int i = 0; i < used && !waiting; ++i)
            waiting = slots[i].state.load(std::memory_order_acquire) == kRequested;
        if (!waiting || nowNanoseconds() >= deadline)
            break;
        pause(200000);
    }
    int ready = 0;
    for (int i = 0; i < used; ++i) {
        int expected = kRequested;
        // Closes the slot to late handlers, then gives one already writing up to 50 ms to finish.
        // This can add to timeoutMs for each slot.
        slots[i].state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
        settle(slots[i], 50000000);
        expected = kAbandoned;
        // Claims an abandoned slot for the /proc lookup; a slot filled by its handler fails the
        // exchange and keeps its full registers.
        if (slots[i].state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel))
            slots[i].state.store(contextFromSyscall(slots[i].tid.load(std::memory_order_acquire), slots[i].context)
                                     ? kReady
                                     : kAbandoned,
                                 std::memory_order_release);
        // Counts contexts from /proc as well as those from the handler.
        if (slots[i].state.load(std::memory_order_acquire) == kReady)
            ++ready;
    }
    return ready;
}

bool capturedThreadContext(int tid, CpuContext& out)
{
    Slot* slots = gSlots.load(std::memory_order_acquire);
    // Results belong to the capturing thread; others get false even while the slots are filled.
    if (!slots || gOwner.load(std::memory_order_acquire) != currentThreadId())
        return false;
    const int used = gUsed.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        if (slots[i].tid.load(std::memory_order_acquire) != tid)
            continue;
        if (slots[i].state.load(std::memory_order_acquire) != kReady)
            return false;
        out = slots[i].context;
        return true;
    }
    return false;
}

void releaseThreadContexts()
{
    Slot* slots = gSlots.load(std::memory_order_acquire);
    const int me = currentThreadId();
    if (!slots || gOwner.load(std::memory_order_acquire) != me)
        return;
    const int used = gUsed.load(std::memory_order_acquire);
    // Cleared first, so a handler that starts from now on looks at no slots.
    gUsed.store(0, std::memory_order_release);
    for (int i = 0; i < used; ++i) {
        int expected = kRequested;
        slots[i].state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel);
        settle(slots[i], 50000000);
        slots[i].state.store(kFree, std::memory_order_release);
        slots[i].tid.store(0, std::memory_order_release);
    }
    // Given up last, because the next owner starts refilling the slots at once.
    gOwner.store(0, std::memory_order_release);
}

} // namespace tov::device
