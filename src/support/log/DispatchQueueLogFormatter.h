// A formatter writing "date [queue] text": the label of the queue the record
// was made on, or for the shared global queues the thread's name (else its id
// in hexadecimal), with short replacements ("main" for the main thread's
// queue) and optional padding and cutting to fixed widths.
#pragma once

#include "support/log/LogDateText.h"
#include "support/log/LogFormatter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tov {

class DispatchQueueLogFormatter : public LogFormatter {
public:
    DispatchQueueLogFormatter();

    std::optional<std::string> replacementStringForQueueLabel(std::string_view label) const;
    // An absent replacement removes the label's entry.
    void setReplacementString(std::optional<std::string> replacement, std::string_view label);

    // Labels shorter than this are padded with spaces.
    std::uint32_t minQueueLength() const { return minQueueLength_.load(); }
    void setMinQueueLength(std::uint32_t length) { minQueueLength_.store(length); }
    // Labels longer than this are cut; 0: no limit.
    std::uint32_t maxQueueLength() const { return maxQueueLength_.load(); }
    void setMaxQueueLength(std::uint32_t length) { maxQueueLength_.store(length); }

    std::string stringFromDate(fd::Date date) const;
    std::string queueThreadLabelForLogMessage(const LogMessage& message) const;
    FormattedLog formatLogMessage(const LogMessage& message) override;

private:
    // Safe for concurrent use, so one serves every logger and thread.
    const LogDateText dateText_{"yyyy-MM-dd HH:mm:ss:SSS"};
    std::atomic<std::uint32_t> minQueueLength_{0};
    std::atomic<std::uint32_t> maxQueueLength_{0};
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::string> replacements_;
};

} // namespace tov
