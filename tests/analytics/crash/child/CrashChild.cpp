// A program that enables the crash reporter and then crashes in the way its
// first argument names. Built without sanitizers: they bring their own signal
// handlers and allocator. It replaces malloc, calloc, realloc and free, and
// any call once the fatal-signal handler has begun ends it with exit code 97
// and a message instead of the signal the test waits for.
#include "analytics/crash/CrashReporter.h"
#include "analytics/crash/CrashSignalHandler.h"
#include "analytics/crash/Diagnostics.h"
#include "dispatch/Thread.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

volatile std::sig_atomic_t gHandlerBegan = 0;

void markHandlerBegan()
{
    gHandlerBegan = 1;
}

void allocationInHandler(const char* what)
{
    if (!gHandlerBegan)
        return;
    const char* prefix = "crash child: ";
    ::write(2, prefix, std::strlen(prefix));
    ::write(2, what, std::strlen(what));
    ::write(2, " called inside the crash handler\n", 33);
    ::_exit(97);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    allocationInHandler("malloc");
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    allocationInHandler("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
    allocationInHandler("realloc");
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    allocationInHandler("free");
    __libc_free(pointer);
}

} // extern "C"

namespace {

volatile int gZero = 0;
volatile int* volatile gNull = nullptr;

__attribute__((noinline)) void writeThroughNull()
{
    *gNull = 1;
}

__attribute__((noinline)) void callAbort()
{
    std::abort();
}

__attribute__((noinline)) void readTruncatedMapping()
{
    char path[] = "/tmp/tov-crash-child-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    if (fd < 0 || ::ftruncate(fd, 8192) != 0)
        std::exit(2);
    auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0)
        std::exit(2);
    (void)bytes[4096];
}

__attribute__((noinline)) void executeIllegalInstruction()
{
    __builtin_trap();
}

__attribute__((noinline)) int divideByZero()
{
    return 100 / gZero;
}

__attribute__((noinline)) void hitBreakpoint()
{
    asm volatile("int3");
}

__attribute__((noinline)) void throwRuntimeError()
{
    throw std::runtime_error("the child gave up");
}

__attribute__((noinline)) void faultOnSecondThread()
{
    std::thread worker([] { writeThroughNull(); });
    worker.join();
}

__attribute__((noinline)) int recurseThenFault(int depth)
{
    if (depth == 0) {
        writeThroughNull();
        return 0;
    }
    return recurseThenFault(depth - 1) + gZero;
}

__attribute__((noinline)) int overflowStack(int depth)
{
    volatile char block[4096];
    block[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;
    return overflowStack(depth + 1) + block[0];
}

__attribute__((noinline)) void overflowOnDispatchThread()
{
    tov::dispatch::Thread::detach([] { overflowStack(0); }, "overflow");
    for (;;)
        ::pause();
}

} // namespace

// A leaf that keeps no frame of its own: its caller is found only through
// the call-frame information.
extern "C" void tovLeafWriteThroughNull();
asm(R"(
    .text
    .globl tovLeafWriteThroughNull
    .type tovLeafWriteThroughNull, @function
tovLeafWriteThroughNull:
    .cfi_startproc
    movq gLeafNull(%rip), %rax
    movl $1, (%rax)
    ret
    .cfi_endproc
    .size tovLeafWriteThroughNull, .-tovLeafWriteThroughNull
)");
extern "C" {
volatile int* volatile gLeafNull = nullptr;
}

namespace tov_crash_child_with_a_rather_long_namespace_name_for_reports {
namespace and_a_second_level_that_makes_the_mangled_name_longer {

// Its mangled name is well over a hundred characters.
__attribute__((noinline)) int recurseThroughAFunctionWithAVeryLongNameThenFault(int depth, const char* label)
{
    if (depth == 0) {
        writeThroughNull();
        return 0;
    }
    return recurseThroughAFunctionWithAVeryLongNameThenFault(depth - 1, label) + gZero;
}

} // namespace and_a_second_level_that_makes_the_mangled_name_longer
} // namespace tov_crash_child_with_a_rather_long_namespace_name_for_reports

namespace {

__attribute__((noinline)) void callLeaf()
{
    tovLeafWriteThroughNull();
    gZero = 1;
}

__attribute__((noinline)) int crashInLoadedLibrary()
{
    void* plugin = ::dlopen(TOV_CRASH_PLUGIN, RTLD_NOW);
    if (!plugin)
        std::exit(8);
    auto crash = reinterpret_cast<int (*)()>(::dlsym(plugin, "tov_plugin_crash"));
    if (!crash)
        std::exit(9);
    return crash() + gZero;
}

__attribute__((noinline)) void faultOnManyThreadsAtOnce()
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&ready] {
            ready.fetch_add(1);
            while (ready.load() < 4) {
            }
            writeThroughNull();
        });
    for (auto& thread : threads)
        thread.join();
}

void previousHandler(int)
{
    const char text[] = "previous handler ran\n";
    ::write(2, text, sizeof text - 1);
    ::_exit(42);
}

void faultingCallback(siginfo_t*, void*, void*)
{
    writeThroughNull();
}

// The pending report's path, kept before the crash: the callback may not allocate.
char gReportPath[4096];
const char gCallbackContext[] = "the child's context";

// Says what it was given and how large the report file is when it runs.
void reportingCallback(siginfo_t* info, void* ucontext, void* context)
{
    struct stat status{};
    const long long size = ::stat(gReportPath, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
    char line[256];
    const std::size_t length = tov::crashlog_async_format(
        line, sizeof line, "user callback: signal %d, context '%s', ucontext %s, report %lld\n", info->si_signo,
        static_cast<const char*>(context), ucontext ? "given" : "null", size);
    ::write(2, line, length);
}

} // namespace

// Sleeps in clock_nanosleep for ever with `records` (rdi) as its stack and
// frame pointer, and without call-frame information: a walk of its frames
// reads the records first.
extern "C" [[noreturn]] void sleepOnRecords(const std::uint64_t* records);
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".globl sleepOnRecords\n"
    ".type sleepOnRecords, @function\n"
    "sleepOnRecords:\n"
    "  mov %rdi, %rsp\n"
    "  mov %rdi, %rbp\n"
    "1:\n"
    "  mov $230, %eax\n" // SYS_clock_nanosleep
    "  mov $1, %edi\n"   // CLOCK_MONOTONIC
    "  xor %esi, %esi\n"
    "  lea sleepOnRecordsHour(%rip), %rdx\n"
    "  xor %r10d, %r10d\n"
    "  syscall\n"
    "  jmp 1b\n"
    ".size sleepOnRecords, .-sleepOnRecords\n"
    ".popsection\n"
    ".pushsection .rodata\n"
    ".p2align 3\n"
    "sleepOnRecordsHour: .quad 3600, 0\n"
    ".popsection\n");

namespace {

int gIdlePipe[2] = {-1, -1};
std::atomic<int> gBystanders[4];

// Bystanders: threads that wait in a system call while another crashes, one
// of each kind with every signal blocked (it cannot take the register capture).
__attribute__((noinline)) void waitInARead(int slot)
{
    gBystanders[slot].store(static_cast<int>(::syscall(SYS_gettid)));
    char byte;
    while (::read(gIdlePipe[0], &byte, 1) < 0) {
    }
}

void blockEverySignal()
{
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

__attribute__((noinline)) void waitWithSignalsBlocked()
{
    blockEverySignal();
    waitInARead(1);
    gZero = 1;
}

// Asleep where the frame record after the first holds, in place of a return
// address, what a sleeping thread's stack was seen to hold there: a stack
// canary, or an offset.
[[noreturn]] void sleepBehindNoReturnAddress(int slot, std::uint64_t notCode)
{
    gBystanders[slot].store(static_cast<int>(::syscall(SYS_gettid)));
    std::uint64_t records[6] = {};
    records[0] = reinterpret_cast<std::uintptr_t>(&records[2]);
    records[1] = reinterpret_cast<std::uintptr_t>(&sleepOnRecords) + 2;
    records[2] = reinterpret_cast<std::uintptr_t>(&records[4]);
    records[3] = notCode;
    sleepOnRecords(records);
}

// Whether the thread sleeps (in its read or its nanosleep) by the kernel's account.
bool sleeping(int tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* close = std::strrchr(text, ')');
    return n > 0 && close && close[1] == ' ' && close[2] == 'S';
}

void startBystanders()
{
    if (::pipe(gIdlePipe) != 0)
        std::exit(10);
    std::thread([] { waitInARead(0); }).detach();
    std::thread(waitWithSignalsBlocked).detach();
    std::thread([] { sleepBehindNoReturnAddress(2, 0x9b176b402919f200); }).detach();
    std::thread([] {
        blockEverySignal();
        sleepBehindNoReturnAddress(3, 0xffffffffffffcfe0);
    }).detach();
    for (auto& tid : gBystanders)
        while (tid.load() == 0 || !sleeping(tid.load()))
            sched_yield();
}

__attribute__((noinline)) int run(std::string_view scenario)
{
    if (scenario == "null-write")
        writeThroughNull();
    else if (scenario == "abort")
        callAbort();
    else if (scenario == "truncated-mapping")
        readTruncatedMapping();
    else if (scenario == "illegal-instruction")
        executeIllegalInstruction();
    else if (scenario == "divide-by-zero")
        return divideByZero();
    else if (scenario == "breakpoint")
        hitBreakpoint();
    else if (scenario == "uncaught-exception")
        throwRuntimeError();
    else if (scenario == "second-thread")
        faultOnSecondThread();
    else if (scenario == "deep-recursion")
        return recurseThenFault(600);
    else if (scenario == "dispatch-stack-overflow")
        overflowOnDispatchThread();
    else if (scenario == "main-stack-overflow")
        return overflowStack(0);
    else if (scenario == "leaf-fault")
        callLeaf();
    else if (scenario == "long-name-recursion")
        return tov_crash_child_with_a_rather_long_namespace_name_for_reports::
            and_a_second_level_that_makes_the_mangled_name_longer::recurseThroughAFunctionWithAVeryLongNameThenFault(
                600, "deep");
    else if (scenario == "loaded-library")
        return crashInLoadedLibrary();
    else if (scenario == "many-threads")
        faultOnManyThreadsAtOnce();
    else if (scenario == "previous-handler" || scenario == "fault-in-callback" || scenario == "user-callback")
        writeThroughNull();
    else
        return 3;
    return 4;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string_view scenario = argv[1];
    if (scenario == "previous-handler")
        std::signal(SIGSEGV, previousHandler);
    auto reporter = tov::CrashReporter::sharedReporter();
    if (!reporter)
        return 5;
    if (scenario == "fault-in-callback") {
        tov::CrashReporterCallbacks callbacks;
        callbacks.handleSignal = faultingCallback;
        if (!reporter->setCrashCallbacks(callbacks).ok())
            return 7;
    }
    if (scenario == "user-callback") {
        std::snprintf(gReportPath, sizeof gReportPath, "%s", reporter->crashReportPath().c_str());
        tov::CrashReporterCallbacks callbacks;
        callbacks.context = const_cast<char*>(gCallbackContext);
        callbacks.handleSignal = reportingCallback;
        if (!reporter->setCrashCallbacks(callbacks).ok())
            return 7;
    }
    auto enabled = reporter->enableCrashReporterAndReturnError();
    if (!enabled) {
        std::fprintf(stderr, "crash child: %s\n", enabled.error().description().c_str());
        return 6;
    }
    startBystanders();
    tov::CrashSignalHandler::setHandlerEntryHookForTesting(markHandlerBegan);
    return run(scenario);
}
