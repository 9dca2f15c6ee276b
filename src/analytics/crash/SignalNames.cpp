// Names of signals and signal codes as reports carry them, keyed by this
// system's numbers. Searched from the top; the first match wins.
#include "analytics/crash/CrashLogWriter.h"

#include <signal.h>

namespace tov {

namespace {

// A row pairs one signal number with a string literal, so a lookup can hand out the literal's
// pointer without allocating, and the pointer stays valid for the life of the process.
struct SignalName {
    int signo;
    const char* name;
};

// Row order decides between names that share a number. On Linux SIGIOT equals SIGABRT, so 6
// answers "SIGABRT" and the SIGIOT row below it is not reached. The guarded rows exist only where
// the system defines those signals.
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},
    {SIGIOT, "SIGIOT"},
#ifdef SIGEMT
    {SIGEMT, "SIGEMT"},
#endif
    {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},
    {SIGBUS, "SIGBUS"},
    {SIGSEGV, "SIGSEGV"},
    {SIGSYS, "SIGSYS"},
    {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},
    {SIGURG, "SIGURG"},
    {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},
    {SIGCONT, "SIGCONT"},
    {SIGCHLD, "SIGCHLD"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGIO, "SIGIO"},
    {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},
#ifdef SIGINFO
    {SIGINFO, "SIGINFO"},
#endif
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
};

// A code has meaning only together with its signal: on Linux code 1 is ILL_ILLOPC under SIGILL but
// SEGV_MAPERR under SIGSEGV, so a row needs both numbers as its key.
struct SignalCode {
    int signo;
    int code;
    const char* name;
};

// Code 0 rows ("..._NOOP") have no constant of their own here; abort()'s
// code is SI_TKILL, shown by number as an unnamed code would be.
constexpr SignalCode kSignalCodes[] = {
    {SIGILL, 0, "ILL_NOOP"},
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},
    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"},

    {SIGFPE, 0, "FPE_NOOP"},
    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},

    {SIGSEGV, 0, "SEGV_NOOP"},
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},

    {SIGBUS, 0, "BUS_NOOP"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},

    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},

    {SIGABRT, 0, "#0"},
    {SIGABRT, SI_TKILL, "#-6"},
};

} // namespace

const char* signal_name_for_number(int signo)
{
    // A linear scan is enough for a table this small, and it keeps the first-match rule that
    // aliases rely on.
    for (const SignalName& row : kSignalNames)
        if (row.signo == signo)
            return row.name;
    // A number without a row, such as a real-time signal, gives null, so the caller needs its own
    // text for it.
    return nullptr;
}

const char* signal_code_name(int signo, int code)
{
    // Both numbers must match. SIGABRT with SI_TKILL gives "#-6", while SIGTRAP with code 0 has no
    // row and falls through to null.
    for (const SignalCode& row : kSignalCodes)
        if (row.signo == signo && row.code == code)
            return row.name;
    return nullptr;
}

} // namespace tov
