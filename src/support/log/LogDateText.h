// The date text of log lines: a date formatter that remembers its last
// millisecond, so a burst of records formats the date once.
#pragma once

#include "foundation/DateFormat.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tov {

class LogDateText {
public:
    // The shared formatter of `pattern` in the local zone.
    explicit LogDateText(std::string_view pattern);
    explicit LogDateText(std::shared_ptr<const fd::DateFormatter> formatter);

    // Safe from any thread; "" without a formatter.
    std::string string(fd::Date date) const;
    // The same text appended to `out`.
    void appendTo(std::string& out, fd::Date date) const;

private:
    std::shared_ptr<const fd::DateFormatter> formatter_;
    mutable std::mutex mutex_;
    mutable double millisecond_ = -1;
    mutable std::string text_;
};

} // namespace tov
