// Collects the platform log's messages while it lives, for tests that check
// the fixed log lines.
#pragma once

#include "foundation/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tov::testing {

class LogCapture {
public:
    LogCapture()
    {
        previous_ = fd::setLogSink([this](const fd::LogRecord& r) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(r.message);
            lines_.append(r.line).append("\n");
        });
    }
    ~LogCapture() { fd::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages()
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Whether a message equal to the text was logged.
    bool has(std::string_view text)
    {
        std::lock_guard lock(mutex_);
        return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
    }
    // Whether a logged message starts with the text.
    bool hasPrefix(std::string_view text)
    {
        std::lock_guard lock(mutex_);
        return std::any_of(messages_.begin(), messages_.end(),
                           [&](const std::string& m) { return m.starts_with(text); });
    }
    // Every whole line logged so far (time, level, category and message), one a line.
    std::string lines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
        lines_.clear();
    }

private:
    fd::LogSink previous_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::string lines_;
};

} // namespace tov::testing
