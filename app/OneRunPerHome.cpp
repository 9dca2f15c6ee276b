#include "OneRunPerHome.h"

#include "foundation/FileUtil.h"
#include "foundation/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tov::app {

bool holdTheHome()
{
    const std::filesystem::path folder = fd::configDirectory();
    (void)fd::createDirectories(folder, 0700);
    // Kept open for the process's life: closing it would let the lock go.
    const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) {
        // Nothing of this home can be read either: the run says so where it fails.
        std::fprintf(stderr, "tov: cannot open %s to hold it for this run: %s\n", folder.c_str(),
                     std::strerror(errno));
        return true;
    }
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
            std::fprintf(stderr, "tov: tov is already running for %s; only one may run at once\n", folder.c_str());
            ::close(lock);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace tov::app
