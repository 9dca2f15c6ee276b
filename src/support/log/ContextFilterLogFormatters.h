// Formatters that pass or drop records by their logging context: the
// whitelist passes only listed contexts (an empty list drops everything), the
// blacklist drops listed contexts. A passed record keeps its own text.
#pragma once

#include "support/log/LogFormatter.h"
#include "support/log/LoggingContextSet.h"

#include <vector>

namespace tov {

class ContextWhitelistFilterLogFormatter : public LogFormatter {
public:
    void addToWhitelist(int context) { contextSet_.addToSet(context); }
    void removeFromWhitelist(int context) { contextSet_.removeFromSet(context); }
    std::vector<int> whitelist() const { return contextSet_.currentSet(); }
    bool isOnWhitelist(int context) const { return contextSet_.isInSet(context); }

    FormattedLog formatLogMessage(const LogMessage& message) override;

private:
    LoggingContextSet contextSet_;
};

class ContextBlacklistFilterLogFormatter : public LogFormatter {
public:
    void addToBlacklist(int context) { contextSet_.addToSet(context); }
    void removeFromBlacklist(int context) { contextSet_.removeFromSet(context); }
    std::vector<int> blacklist() const { return contextSet_.currentSet(); }
    bool isOnBlacklist(int context) const { return contextSet_.isInSet(context); }

    FormattedLog formatLogMessage(const LogMessage& message) override;

private:
    LoggingContextSet contextSet_;
};

} // namespace tov
