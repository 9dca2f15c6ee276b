// Catches the fatal signals on an alternate stack and hands each to one crash
// callback, then lets the signal end the process as it would have.
//
// At a fatal signal the first crashing thread runs the callback; a second one
// waits (bounded) for it and re-raises. Before the re-raise the handlers found
// at registration are put back (the default action where there was none), so
// the signal, or a fault inside the callback, ends the process.
#pragma once

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <signal.h>

namespace tov {

// Runs on the crashing thread inside the handler: async-signal-safe work only.
using CrashSignalCallback = void (*)(int signo, siginfo_t* info, void* ucontext, void* context);

class CrashSignalHandler : public fd::Object {
public:
    static constexpr std::size_t kAlternateStackSize = 65536;

    // The shared handler, made on first use; nullptr when its stack cannot be had.
    static fd::Ref<CrashSignalHandler> sharedHandler();

    CrashSignalHandler();
    ~CrashSignalHandler() override;

    // Installs the alternate stack on the calling thread, then the six
    // handlers (SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP, in this
    // order). A second call is a "CrashReporterException" misuse.
    fd::ErrorOr<void> registerHandlerWithCallback(CrashSignalCallback callback, void* context);
    fd::ErrorOr<void> registerHandlerForSignal(int signo);

    // Test seam: called first thing in the handler, before any other work.
    static void setHandlerEntryHookForTesting(void (*hook)());

private:
    bool hasStack() const { return stack_.ss_sp != nullptr; }

    stack_t stack_{};
    bool installed_ = false;
};

} // namespace tov
