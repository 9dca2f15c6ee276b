// One log record, built on the caller's thread with everything the loggers
// need to know about the caller (time, thread, queue), so that no logger ever
// has to ask the caller anything.
#pragma once

#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

// The name part of a source path: after the last '/', before the last '.'
// that follows it. Refers into `path`; nullopt for an absent path.
std::optional<std::string_view> FileNameWithoutExtension(const char* path);

class LogMessage : public fd::Object {
public:
    // Bits of `options`.
    static constexpr int kCopyFile = 1;
    static constexpr int kCopyFunction = 2;

    // `file` and `function` are borrowed (callers pass compile-time texts)
    // unless `options` asks for copies.
    LogMessage(std::string logMsg, int level, int flag, int context, const char* file, const char* function, int line,
               fd::Value tag, int options);

    // `machThreadID` in lower-case hexadecimal.
    std::string threadID() const;
    // FileNameWithoutExtension of `file`.
    std::optional<std::string_view> fileName() const;
    std::optional<std::string_view> methodName() const;

    int logLevel;
    int logFlag;
    int logContext;
    std::string logMsg;
    fd::Date timestamp;
    const char* file;
    const char* function;
    int lineNumber;
    std::uint32_t machThreadID;
    // Label of the dispatch queue current at the call; absent without one.
    std::optional<std::string> queueLabel;
    std::optional<std::string> threadName;
    fd::Value tag;
    int options;

private:
    friend class LogCore;
    // The core's records are used again (their texts keep their storage): a
    // statement's record, filled anew as the constructor fills it.
    void refill(std::string_view text, int level, int flag, int context, const char* file, const char* function,
                int line, const fd::Value& tag);
    void captureCaller();

    std::string ownedFile_;
    std::string ownedFunction_;
};

} // namespace tov
