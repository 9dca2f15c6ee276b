// The level check comes first so that silent lines cost no formatting.
#include "push/mqtt/VuLog.h"

#include "foundation/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tov {

namespace {
// Formats push log lines behind a shared level that threads may read and set without a lock; the
// relaxed atomic orders no other memory.
std::atomic<unsigned long> gLogLevel{3};
} // namespace

unsigned long VuLogLevel()
{
    return gLogLevel.load(std::memory_order_relaxed);
}

void VuSetLogLevel(unsigned long level)
{
    gLogLevel.store(level, std::memory_order_relaxed);
}

void VuLog(unsigned long level, const char* format, ...)
{
    if (level > VuLogLevel())
        return;
    va_list args;
    va_start(args, format);
    // The measuring pass consumes args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message = "VIVUD[" + std::to_string(level) + "]: ";
    if (n > 0) {
        std::size_t prefix = message.size();
        message.resize(prefix + static_cast<std::size_t>(n));
        // The size passed is n + 1 because vsnprintf also writes a terminator, which lands on the
        // string's own closing null.
        std::vsnprintf(message.data() + prefix, static_cast<std::size_t>(n) + 1, format, again);
    }
    va_end(again);
    fd::logText(message);
}

std::string VuRedactedDescription(const fd::Value& value)
{
    if (!value.isDictionary())
        return value.description();
    fd::DictionaryBuilder masked(value);
    // Only members already present are masked, so the log doesn't show keys the value lacks.
    for (const char* key : {"p", "t", "passwd", "password", "token"}) {
        if (value.contains(key))
            masked.set(key, fd::Value("***"));
    }
    return masked.build().description();
}

} // namespace tov
