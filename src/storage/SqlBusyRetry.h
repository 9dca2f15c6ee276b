// The retry rule for busy or locked SQLite results: 20-microsecond waits, at
// most `limit` retries (0: no count limit) and never past the time-out.
#pragma once

#include <chrono>
#include <thread>

namespace tov {

class SqlBusyRetry {
public:
    SqlBusyRetry(int limit, double timeoutSeconds) : limit_(limit), timeout_(timeoutSeconds) {}

    // Waits before the next try; false when no further try is allowed. The
    // clock starts at the first busy result, so calls that are never busy
    // never read it.
    bool waitForRetry()
    {
        auto now = std::chrono::steady_clock::now();
        if (retries_ == 0)
            deadline_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(timeout_));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (limit_ > 0 && retries_ > limit_)
            return false;
        ++retries_;
        return std::chrono::steady_clock::now() < deadline_;
    }

private:
    int limit_;
    double timeout_;
    int retries_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace tov
