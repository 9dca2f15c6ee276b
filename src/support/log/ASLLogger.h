// The system-log logger: each record goes to syslog at a severity derived
// from its flag. One instance per process.
#pragma once

#include "support/log/AbstractLogger.h"

#include <functional>
#include <string_view>

namespace tov {

class ASLLogger : public AbstractLogger {
    struct Token {};

public:
    // Where entries go: syslog, or a test's capture.
    using Writer = std::function<void(int severity, std::string_view text)>;

    static const fd::Ref<ASLLogger>& sharedInstance();
    explicit ASLLogger(Token);

    // Flag 1 gives 2 (critical), 2 gives 3 (error), 4 gives 4 (warning),
    // anything else 5 (notice).
    static int severityForFlag(int flag);
    // Replaces where entries go and returns the previous writer; an empty
    // writer restores syslog.
    static Writer setWriter(Writer writer);

    std::string loggerName() override { return "logcore.queue.aslLogger"; }
    void logMessage(const fd::Ref<LogMessage>& message) override;
};

} // namespace tov
