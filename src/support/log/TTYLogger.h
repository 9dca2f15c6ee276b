// The console logger: each record as one line on standard error, optionally
// coloured per flag and context or per tag. One instance per process; the
// terminal mode is read from the environment once.
#pragma once

#include "foundation/Value.h"
#include "support/log/AbstractLogger.h"
#include "support/log/TTYLoggerColorProfile.h"
#include "support/log/TerminalColors.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tov {

class TTYLogger : public AbstractLogger {
    struct Token {};

public:
    static const fd::Ref<TTYLogger>& sharedInstance();
    // A console logger for another terminal than the process's own (tests use
    // it to capture lines and to try each mode).
    static fd::Ref<TTYLogger> makeForTerminal(const Terminal& terminal);

    TTYLogger(Token, const Terminal& terminal);

    std::string loggerName() override { return "logcore.queue.ttyLogger"; }
    void logMessage(const fd::Ref<LogMessage>& message) override;

    bool colorsEnabled();
    // Enabling with no flag profiles loads the defaults.
    void setColorsEnabled(bool enabled);

    void setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background, int flag,
                            int context = 0);
    void setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background,
                            const fd::Value& tag);
    void clearColorsForFlag(int flag, int context = 0);
    void clearColorsForTag(const fd::Value& tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();
    // Red for flag 1 (errors) and amber for flag 2 (warnings), context 0.
    void loadDefaultColorProfiles();

private:
    const TTYLoggerColorProfile* profileFor(const LogMessage& message) const;

    const Terminal terminal_;
    const std::string appName_;
    const std::string processID_;

    // Logger queue only.
    bool colorsEnabled_ = false;
    std::vector<fd::Ref<TTYLoggerColorProfile>> colorProfilesArray_;
    std::unordered_map<fd::Value, fd::Ref<TTYLoggerColorProfile>> colorProfilesDict_;
};

} // namespace tov
