// Test helper: records the dispatch layer's programming-error reports while alive.
#pragma once

#include "dispatch/Diagnostics.h"

#include <mutex>
#include <string>
#include <vector>

namespace tov::dispatch::testing {

// Swaps in a handler that stores each report under a mutex, and puts the previous handler back on
// destruction. Reports may come from other threads, so count() and any() work on a locked copy of
// the list. The handler captures this, hence no copying, and nested recorders must end in reverse
// order for the right handler to return.
class ReportedErrors {
public:
    ReportedErrors()
    {
        previous_ = setProgrammingErrorHandler([this](std::string_view message) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(message);
        });
    }
    ~ReportedErrors() { setProgrammingErrorHandler(std::move(previous_)); }
    ReportedErrors(const ReportedErrors&) = delete;
    ReportedErrors& operator=(const ReportedErrors&) = delete;

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::size_t count() const { return messages().size(); }
    bool any(std::string_view part) const
    {
        for (const auto& m : messages()) {
            if (m.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    ProgrammingErrorHandler previous_;
};

} // namespace tov::dispatch::testing
