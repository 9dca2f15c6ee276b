// The XMPP library's log statements over the logging core.
#include "xmpp/utilities/XMPPLogging.h"

#include "support/log/LogCore.h"
#include "support/log/LogMessage.h"

#include <cstdarg>

namespace tov {

// Hands the library's printf-style messages to the logging core under a fixed level and context,
// where the flag alone picks the delivery: Error is synchronous, the other four asynchronous.
void xmppLog(XMPPLogFlag flag, const char* file, const char* function, int line, const char* format, ...)
{
    LogDelivery delivery = flag == XMPPLogFlag::Error ? LogDelivery::Synchronous : LogDelivery::Asynchronous;
    va_list args;
    va_start(args, format);
    LogCore::logArgs(delivery, kXMPPLogLevel, static_cast<int>(flag), kXMPPLogContext, file, function, line,
                     fd::Value(), format, args);
    va_end(args);
}

std::string xmppFileBaseName(const char* path)
{
    // A path that yields no name gives an empty string.
    return std::string(FileNameWithoutExtension(path).value_or(""));
}

} // namespace tov
