// Log records and the source-file name helper.
#include "support/log/LogMessage.h"

#include "dispatch/Queue.h"
#include "dispatch/Thread.h"

#include <cstdio>

namespace tov {

// Builds log records that carry their caller's time, thread and queue. The constructor and
// refill() both end in captureCaller(), so each must run on the thread that logs. The constructor
// can copy the file and function texts into the record, while refill() always borrows them. The
// file name is cut out of the path without copying, so the result lasts only as long as that path.
std::optional<std::string_view> FileNameWithoutExtension(const char* path)
{
    if (!path)
        return std::nullopt;
    const char* lastSlash = nullptr;
    const char* lastDot = nullptr;
    const char* p = path;
    for (; *p; ++p) {
        if (*p == '/') {
            lastSlash = p;
            lastDot = nullptr; // a dot in a directory name does not count
        } else if (*p == '.') {
            lastDot = p;
        }
    }
    const char* start = lastSlash ? lastSlash + 1 : path;
    // "src/a.b/Main.cpp" gives "Main" and "a.b/Makefile" gives "Makefile"; a path ending in '/'
    // gives an empty view, not nullopt.
    const char* end = lastDot ? lastDot : p;
    return std::string_view(start, static_cast<std::size_t>(end - start));
}

LogMessage::LogMessage(std::string logMsg_, int level, int flag, int context, const char* file_,
                       const char* function_, int line, fd::Value tag_, int options_)
    : logLevel(level), logFlag(flag), logContext(context), logMsg(std::move(logMsg_)), timestamp(fd::Date::now()),
      file(file_), function(function_), lineNumber(line), machThreadID(0), tag(std::move(tag_)), options(options_)
{
    // `file` then points into this record's own string and is valid only as long as the record is.
    if ((options & kCopyFile) && file_) {
        ownedFile_ = file_;
        file = ownedFile_.c_str();
    }
    if ((options & kCopyFunction) && function_) {
        ownedFunction_ = function_;
        function = ownedFunction_.c_str();
    }
    captureCaller();
}

void LogMessage::refill(std::string_view text, int level, int flag, int context, const char* file_,
                        const char* function_, int line, const fd::Value& tag_)
{
    logLevel = level;
    logFlag = flag;
    logContext = context;
    // assign() can reuse the storage of the previous text.
    logMsg.assign(text);
    timestamp = fd::Date::now();
    file = file_;
    function = function_;
    lineNumber = line;
    tag = tag_;
    options = 0;
    captureCaller();
}

void LogMessage::captureCaller()
{
    const fd::Ref<dispatch::Thread> thread = dispatch::Thread::current();
    machThreadID = static_cast<std::uint32_t>(thread->threadId());
    // The else branches matter for a refilled record, which would otherwise keep the name or label
    // of its previous caller.
    if (std::string name = thread->name(); !name.empty())
        threadName = std::move(name);
    else
        threadName.reset();
    if (std::string label = dispatch::Queue::currentLabel(); !label.empty())
        queueLabel = std::move(label);
    else
        queueLabel.reset();
}

std::string LogMessage::threadID() const
{
    // 32 bits need at most eight hexadecimal digits, so nothing is cut off; 255 gives "ff".
    char buffer[16];
    int n = std::snprintf(buffer, sizeof buffer, "%x", machThreadID);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string_view> LogMessage::fileName() const
{
    return FileNameWithoutExtension(file);
}

std::optional<std::string_view> LogMessage::methodName() const
{
    if (!function)
        return std::nullopt;
    return std::string_view(function);
}

} // namespace tov
