#include "OneRunPerHome.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tov::app {

bool holdTheHome()
{
    const std::filesystem::path folder = fd::configDirectory();
    (void)fd::createDirectories(folder, 0700);
    const std::filesystem::path path = folder / "tov.lock";
    // Kept open for the process's life: closing it would let the lock go.
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + kEndingRunWait;
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // A file system without locks: nothing to coordinate with.
            ::close(lock);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "tov: tov is already running for %s (it holds \"%s\"); only one may run at once\n",
                         folder.c_str(), path.c_str());
            ::close(lock);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace tov::app
