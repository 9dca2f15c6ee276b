// For a test run as a child process of its own: while the object lives, the
// process cannot open a descriptor, as when it has run out of them. The soft
// limit is lowered to the lowest free number (every lower one is open), and
// put back after.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tov::testing {

class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0)
            return;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0)
            return;
        ::close(lowest);
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(lowest);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~NoFreeDescriptors()
    {
        if (lowered_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

} // namespace tov::testing
