// Where the dispatch layer's programming-error reports go.
#include "dispatch/Diagnostics.h"

#include "dispatch/Immortal.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tov::dispatch {

namespace {

// Keeps one process-wide handler for programming-error reports. Reports copy the handler out under
// the slot's mutex and call it after unlocking, so a handler may itself report or replace the
// handler. With no handler set, the message goes to stderr.
struct HandlerSlot {
    std::mutex mutex;
    ProgrammingErrorHandler handler;
};

HandlerSlot& slot()
{
    static detail::Immortal<HandlerSlot> s;
    return s.get();
}

} // namespace

ProgrammingErrorHandler setProgrammingErrorHandler(ProgrammingErrorHandler handler)
{
    std::lock_guard lock(slot().mutex);
    // The swap leaves the old handler in the parameter, which is then returned.
    std::swap(slot().handler, handler);
    return handler;
}

void reportProgrammingError(std::string_view message)
{
    ProgrammingErrorHandler handler;
    {
        std::lock_guard lock(slot().mutex);
        handler = slot().handler;
    }
    if (handler) {
        handler(message);
        return;
    }
    std::string line = "tov dispatch: programming error: " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace tov::dispatch
