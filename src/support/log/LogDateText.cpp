// Date texts remembered per millisecond (no pattern shows finer than that).
#include "support/log/LogDateText.h"

#include <cmath>

namespace tov {

// Appends date texts and keeps only the last one, so dates within one millisecond are formatted
// once; without a formatter, nothing is appended.
LogDateText::LogDateText(std::string_view pattern)
{
    if (auto made = fd::DateFormatter::shared(pattern))
        formatter_ = *made;
}

LogDateText::LogDateText(std::shared_ptr<const fd::DateFormatter> formatter) : formatter_(std::move(formatter)) {}

std::string LogDateText::string(fd::Date date) const
{
    std::string text;
    appendTo(text, date);
    return text;
}

void LogDateText::appendTo(std::string& out, fd::Date date) const
{
    if (!formatter_)
        return;
    // Rounds down also before 1970: -0.0005 s gives -1, not 0.
    const double millisecond = std::floor(date.secondsSince1970 * 1000);
    // Held through the append, since another thread may replace text_ meanwhile.
    std::lock_guard lock(mutex_);
    if (millisecond != millisecond_) {
        text_ = formatter_->string(date);
        millisecond_ = millisecond;
    }
    out += text_;
}

} // namespace tov
