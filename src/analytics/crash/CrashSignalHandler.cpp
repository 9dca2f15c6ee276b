// The fatal-signal trampoline.
#include "analytics/crash/CrashSignalHandler.h"

#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/Diagnostics.h"
#include "device/ThreadContexts.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tov {

namespace {

constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// How long a second crashing thread waits for the report of the first.
constexpr long kSecondCrashWaitMs = 5000;

bool gRegistered = false;
CrashSignalCallback gCallback = nullptr;
void* gCallbackContext = nullptr;
// The handlers in place before ours, by position in kFatalSignals.
struct sigaction gPrevious[kFatalSignalCount];
bool gHavePrevious[kFatalSignalCount];
// The thread writing the report, 0 while none.
std::atomic<int> gWriter{0};
std::atomic<void (*)()> gEntryHook{nullptr};
// The installed alternate stack, for the life of the process.
std::atomic<void*> gInstalledStack{nullptr};

int indexOf(int signo)
{
    for (int i = 0; i < kFatalSignalCount; ++i)
        if (kFatalSignals[i] == signo)
            return i;
    return -1;
}

bool isHandler(const struct sigaction& action)
{
    if (action.sa_flags & SA_SIGINFO)
        return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Puts back what was there before us: a real handler, else the default action.
void restoreHandlers()
{
    for (int i = 0; i < kFatalSignalCount; ++i) {
        struct sigaction action{};
        if (gHavePrevious[i] && isHandler(gPrevious[i])) {
            action = gPrevious[i];
        } else {
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
        }
        ::sigaction(kFatalSignals[i], &action, nullptr);
    }
}

void waitForWriter()
{
    timespec step{0, 10000000};
    for (long waited = 0; waited < kSecondCrashWaitMs && gWriter.load(std::memory_order_acquire) != 0; waited += 10)
        ::nanosleep(&step, nullptr);
}

void trampoline(int signo, siginfo_t* info, void* ucontext)
{
    if (auto hook = gEntryHook.load(std::memory_order_acquire))
        hook();
    const int me = device::currentThreadId();
    int writer = 0;
    if (gWriter.compare_exchange_strong(writer, me, std::memory_order_acq_rel)) {
        if (gCallback)
            gCallback(signo, info, ucontext, gCallbackContext);
    } else if (writer != me) {
        waitForWriter();
    }
    restoreHandlers();
    // Pending until the handler returns, then taken with the action just put back.
    ::raise(signo);
}

} // namespace

fd::Ref<CrashSignalHandler> CrashSignalHandler::sharedHandler()
{
    static fd::Ref<CrashSignalHandler> shared = [] {
        gRegistered = false;
        gCallback = nullptr;
        gCallbackContext = nullptr;
        auto handler = std::make_shared<CrashSignalHandler>();
        return handler->hasStack() ? handler : nullptr;
    }();
    return shared;
}

CrashSignalHandler::CrashSignalHandler()
{
    void* memory = std::malloc(kAlternateStackSize);
    if (!memory)
        return;
    stack_.ss_sp = memory;
    stack_.ss_size = kAlternateStackSize;
    stack_.ss_flags = 0;
}

CrashSignalHandler::~CrashSignalHandler()
{
    // An installed stack stays for the life of the process.
    if (!installed_)
        std::free(stack_.ss_sp);
}

fd::ErrorOr<void> CrashSignalHandler::registerHandlerWithCallback(CrashSignalCallback callback, void* context)
{
    if (gRegistered)
        return crashReporterException("Signal handler has already been registered");
    gRegistered = true;
    gCallback = callback;
    gCallbackContext = context;
    if (::sigaltstack(&stack_, nullptr) != 0)
        return crashReporterPosixError(errno, "Could not initialize alternative signal stack");
    installed_ = true;
    gInstalledStack.store(stack_.ss_sp);
    for (int signo : kFatalSignals) {
        auto registered = registerHandlerForSignal(signo);
        if (!registered)
            return registered;
    }
    return {};
}

fd::ErrorOr<void> CrashSignalHandler::registerHandlerForSignal(int signo)
{
    struct sigaction action{};
    action.sa_sigaction = trampoline;
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction previous{};
    if (::sigaction(signo, &action, &previous) != 0) {
        const int error = errno;
        CRASHLOG_DIAG("Signal registration for %s failed: %s", ::sigdescr_np(signo), crashlog_async_strerror(error));
        return crashReporterPosixError(error, "Failed to register signal handler");
    }
    const int index = indexOf(signo);
    // A handler of ours is not worth putting back (a second registration).
    if (index >= 0 && previous.sa_sigaction != trampoline) {
        gPrevious[index] = previous;
        gHavePrevious[index] = true;
    }
    return {};
}

void CrashSignalHandler::setHandlerEntryHookForTesting(void (*hook)())
{
    gEntryHook.store(hook, std::memory_order_release);
}

} // namespace tov
