// The counting definitions of the calls that flush to disk.
#include "support/MainThreadSyncs.h"

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

namespace tov::testing {

namespace {

// Counts and forwards the disk flush calls. Each extern "C" function looks up the next definition
// of its own name once, notes the call through noteSync, then returns what the real call returned.
// The count is atomic and the names sit behind a mutex, so another thread can read both.
std::atomic<std::uint64_t> gSyncs{0};
std::mutex gFilesMutex;
std::vector<std::string> gFiles;

void noteSync(int fd)
{
    // On Linux only a process's first thread has a thread id equal to the process id.
    if (::gettid() != ::getpid())
        return;
    gSyncs.fetch_add(1);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    std::lock_guard lock(gFilesMutex);
    // readlink adds no terminator, so the length bounds the name; a failed lookup still adds an
    // empty entry.
    gFiles.emplace_back(target, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The C library's definition of the call.
template <class Function> Function next(const char* name)
{
    // RTLD_NEXT skips the definitions here, which would otherwise call themselves.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

std::uint64_t mainThreadSyncs()
{
    return gSyncs.load();
}

std::vector<std::string> mainThreadSyncedFiles()
{
    std::lock_guard lock(gFilesMutex);
    return gFiles;
}

} // namespace tov::testing

extern "C" {

int fsync(int fd)
{
    static const auto call = tov::testing::next<int (*)(int)>("fsync");
    tov::testing::noteSync(fd);
    return call(fd);
}

int fdatasync(int fd)
{
    static const auto call = tov::testing::next<int (*)(int)>("fdatasync");
    tov::testing::noteSync(fd);
    return call(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    static const auto call = tov::testing::next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    tov::testing::noteSync(fd);
    return call(fd, offset, bytes, flags);
}

int syncfs(int fd)
{
    static const auto call = tov::testing::next<int (*)(int)>("syncfs");
    tov::testing::noteSync(fd);
    return call(fd);
}

} // extern "C"
