// Queue and thread labels of records, fitted to a width.
#include "support/log/DispatchQueueLogFormatter.h"

#include "foundation/Text.h"

#include <array>

namespace tov {

namespace {

// Labels of the shared global queues (the background one too): they say
// nothing about who logged.
constexpr std::array<std::string_view, 7> kGlobalQueueLabels = {
    "com.apple.root.low-priority",           "com.apple.root.default-priority",
    "com.apple.root.high-priority",          "com.apple.root.low-overcommit-priority",
    "com.apple.root.default-overcommit-priority", "com.apple.root.high-overcommit-priority",
    "com.apple.root.background-priority",
};

// Whole labels are compared, so a label that merely begins like one of these counts as a queue of
// its own.
bool isGlobalQueueLabel(std::string_view label)
{
    for (std::string_view global : kGlobalQueueLabels)
        if (label == global)
            return true;
    return false;
}

} // namespace

DispatchQueueLogFormatter::DispatchQueueLogFormatter()
{
    replacements_.emplace("com.apple.main-thread", "main");
}

std::optional<std::string> DispatchQueueLogFormatter::replacementStringForQueueLabel(std::string_view label) const
{
    // The text is copied out under the lock, so a concurrent setReplacementString() cannot change
    // it under the caller.
    std::lock_guard lock(lock_);
    if (auto it = replacements_.find(std::string(label)); it != replacements_.end())
        return it->second;
    return std::nullopt;
}

void DispatchQueueLogFormatter::setReplacementString(std::optional<std::string> replacement, std::string_view label)
{
    std::lock_guard lock(lock_);
    if (replacement)
        replacements_[std::string(label)] = std::move(*replacement);
    else
        replacements_.erase(std::string(label));
}

std::string DispatchQueueLogFormatter::stringFromDate(fd::Date date) const
{
    return dateText_.string(date);
}

std::string DispatchQueueLogFormatter::queueThreadLabelForLogMessage(const LogMessage& message) const
{
    std::string label;
    // A queue label that is present but empty also takes this branch, and so ends at the thread id
    // rather than the thread name.
    if (message.queueLabel && !isGlobalQueueLabel(*message.queueLabel))
        label = *message.queueLabel;
    else if (message.threadName && !message.threadName->empty())
        label = *message.threadName;
    // Thread ids are used as they are; a thread name goes through the replacements just as a queue
    // label does.
    if (label.empty()) {
        label = message.threadID();
    } else if (auto replacement = replacementStringForQueueLabel(label)) {
        label = std::move(*replacement);
    }

    const std::uint32_t maxLength = maxQueueLength();
    const std::uint32_t minLength = minQueueLength();
    // Counted in UTF-16 units rather than bytes, so a non-ASCII character does not use up extra
    // width for its longer encoding.
    const std::uint32_t length = fd::text::utf16Length(label);
    // The upper limit is tested first and wins over the lower one: with a minimum of 10 and a
    // maximum of 5, a label of 7 is cut to 5 and not padded again, while a label of 3 is padded to
    // 10.
    if (maxLength > 0 && length > maxLength)
        return fd::text::substringTo(label, maxLength);
    if (length < minLength)
        label.append(minLength - length, ' ');
    return label;
}

// Never drops a record; a record made on the main queue comes out as the date, then " [main] ",
// then its text.
FormattedLog DispatchQueueLogFormatter::formatLogMessage(const LogMessage& message)
{
    std::string line = stringFromDate(message.timestamp);
    line += " [";
    line += queueThreadLabelForLogMessage(message);
    line += "] ";
    line += message.logMsg;
    return line;
}

} // namespace tov
