// For a child process that must meet a want of file descriptors: every
// descriptor it may open taken but one, so that the next open after one
// succeeds fails with EMFILE.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tov::testing {

class AllDescriptorsButOne {
public:
    // The limit lowered first (to 256 at most), so that filling it is quick.
    AllDescriptorsButOne()
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
            (void)::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
        filled_ = errno == EMFILE && !held_.empty();
        if (!held_.empty()) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~AllDescriptorsButOne()
    {
        for (int fd : held_)
            ::close(fd);
    }
    AllDescriptorsButOne(const AllDescriptorsButOne&) = delete;
    AllDescriptorsButOne& operator=(const AllDescriptorsButOne&) = delete;

    // Whether the descriptors ran out as meant.
    bool filled() const { return filled_; }

private:
    std::vector<int> held_;
    bool filled_ = false;
};

} // namespace tov::testing
