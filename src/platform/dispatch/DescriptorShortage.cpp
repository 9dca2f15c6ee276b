// Where the reports of a process out of descriptors go.
#include "dispatch/DescriptorShortage.h"

#include "dispatch/Immortal.h"

#include <cstdio>
#include <mutex>

namespace tov::dispatch {

namespace {

// Keeps one handler and the first report for the process behind a mutex. Each report goes to the
// handler, or to stderr when none is set.
struct Reports {
    std::mutex mutex;
    DescriptorShortageHandler handler;
    std::string first;
};

Reports& reports()
{
    static detail::Immortal<Reports> r;
    return r.get();
}

} // namespace

DescriptorShortageHandler setDescriptorShortageHandler(DescriptorShortageHandler handler)
{
    std::lock_guard lock(reports().mutex);
    // After the swap the parameter holds the previous handler, ready to be returned.
    std::swap(reports().handler, handler);
    return handler;
}

void reportDescriptorShortage(std::string_view what)
{
    DescriptorShortageHandler handler;
    {
        std::lock_guard lock(reports().mutex);
        if (reports().first.empty())
            reports().first = what;
        // Copied so that it runs after the lock is released; a handler may then replace itself or
        // read the first report without deadlock.
        handler = reports().handler;
    }
    if (handler) {
        handler(what);
        return;
    }
    const std::string line = "tov dispatch: out of file descriptors: " + std::string(what) + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string firstDescriptorShortage()
{
    std::lock_guard lock(reports().mutex);
    return reports().first;
}

} // namespace tov::dispatch
