// Context filters.
#include "support/log/ContextFilterLogFormatters.h"

namespace tov {

// Each filter looks the record's context up in its own set and returns only a verdict; an unlisted
// context passes the blacklist.
FormattedLog ContextWhitelistFilterLogFormatter::formatLogMessage(const LogMessage& message)
{
    return isOnWhitelist(message.logContext) ? FormattedLog::unchanged() : FormattedLog::dropped();
}

FormattedLog ContextBlacklistFilterLogFormatter::formatLogMessage(const LogMessage& message)
{
    return isOnBlacklist(message.logContext) ? FormattedLog::dropped() : FormattedLog::unchanged();
}

} // namespace tov
