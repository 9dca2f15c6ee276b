// Ending the program in order when it runs out of file descriptors.
#include "OutOfDescriptors.h"

#include "dispatch/DescriptorShortage.h"
#include "dispatch/Main.h"
#include "dispatch/Shutdown.h"
#include "foundation/Log.h"
#include "uikit/UIApplication.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace tov::app {

namespace {

// Held from the start, let go when the program ends for lack of descriptors.
constexpr std::size_t kHeldBack = 4;
std::mutex gHeldMutex;
std::array<int, kHeldBack> gHeld{-1, -1, -1, -1};
std::atomic<bool> gEnded{false};

// Placeholders: an eventfd needs no path that could be missing.
bool holdBack()
{
    std::lock_guard lock(gHeldMutex);
    for (int& fd : gHeld) {
        fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            return false;
    }
    return true;
}

void letGo()
{
    std::lock_guard lock(gHeldMutex);
    for (int& fd : gHeld) {
        if (const int held = std::exchange(fd, -1); held >= 0)
            ::close(held);
    }
}

// The soft limit; -1 when there is none.
long descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long>(limit.rlim_cur);
}

// The soft limit raised toward the hard one, as far as kRaisedDescriptorLimit:
// a start under a low soft limit has room the hard one allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(kRaisedDescriptorLimit))
        return;
    const rlim_t wanted = static_cast<rlim_t>(kRaisedDescriptorLimit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// The descriptors open now; those below `limit` are what count against it.
long openDescriptors(long limit)
{
    long open = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (*end == '\0' && end != entry->d_name && fd != own)
                ++open;
        }
        ::closedir(listing);
        return open;
    }
    // No /proc: asked one by one.
    for (int fd = 0; fd < limit; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++open;
    }
    return open;
}

// "out of file descriptors (at most 16 open at once: ulimit -n): WHAT".
std::string shortage(std::string_view what)
{
    const long limit = descriptorLimit();
    const std::string at = limit < 0 ? "its limit" : "at most " + std::to_string(limit) + " open at once";
    return "out of file descriptors (" + at + ": ulimit -n): " + std::string(what);
}

// Any thread; the first report ends the program.
void endForShortage(std::string_view what)
{
    letGo();
    if (gEnded.exchange(true))
        return;
    fd::logError("%s; ending", shortage(what).c_str());
    dispatch::performOnMain([] { ui::UIApplication::sharedApplication().terminate(); });
}

} // namespace

bool descriptorLimitSuffices()
{
    // Quiet until the start says it once (startHasDescriptors), where the
    // layer's own line would say it twice.
    dispatch::setDescriptorShortageHandler([](std::string_view) {});
    raiseDescriptorLimit();
    const long limit = descriptorLimit();
    if (limit < 0)
        return true;
    // Standard input, output and error are the program's own; anything more
    // that came open from the start takes room from it.
    const long inherited = std::max(0L, openDescriptors(limit) - kStandardDescriptors);
    if (limit - inherited >= kLeastDescriptors)
        return true;
    if (inherited == 0) {
        std::fprintf(stderr, "tov: too few file descriptors: at most %ld may be open at once (ulimit -n); tov needs %ld\n",
                     limit, kLeastDescriptors);
        return false;
    }
    std::fprintf(stderr,
                 "tov: too few file descriptors: at most %ld may be open at once (ulimit -n) and %ld more than "
                 "standard input, output and error were open at the start; tov needs %ld beside those\n",
                 limit, inherited, kLeastDescriptors);
    return false;
}

bool startHasDescriptors()
{
    dispatch::setDescriptorShortageHandler(&endForShortage);
    std::string failure = dispatch::firstDescriptorShortage();
    if (failure.empty() && !holdBack())
        failure = "none are left for the end of the program";
    if (failure.empty())
        return true;
    letGo();
    std::fprintf(stderr, "tov: %s\n", shortage(failure).c_str());
    dispatch::shutdown();
    return false;
}

int exitStatus(int status)
{
    return status == 0 && gEnded.load() ? 1 : status;
}

} // namespace tov::app
