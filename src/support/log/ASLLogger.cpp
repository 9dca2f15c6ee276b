// System-log entries through syslog(3), facility user.
#include "support/log/ASLLogger.h"

#include "dispatch/Immortal.h"
#include "foundation/Log.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace tov {

namespace {

struct WriterSlot {
    std::mutex mutex;
    ASLLogger::Writer writer;
};

WriterSlot& writerSlot()
{
    static dispatch::detail::Immortal<WriterSlot> slot;
    return slot.get();
}

} // namespace

const fd::Ref<ASLLogger>& ASLLogger::sharedInstance()
{
    static dispatch::detail::Immortal<fd::Ref<ASLLogger>> instance(fd::make<ASLLogger>(Token()));
    return instance.get();
}

// syslog needs no client of its own: the process's identity (set by whoever
// opened the log first) and the user facility serve every entry.
ASLLogger::ASLLogger(Token) : AbstractLogger("logcore.queue.aslLogger") {}

int ASLLogger::severityForFlag(int flag)
{
    switch (flag) {
    case 1:
        return LOG_CRIT;
    case 2:
        return LOG_ERR;
    case 4:
        return LOG_WARNING;
    default:
        return LOG_NOTICE;
    }
}

ASLLogger::Writer ASLLogger::setWriter(Writer writer)
{
    WriterSlot& slot = writerSlot();
    std::lock_guard lock(slot.mutex);
    std::swap(slot.writer, writer);
    return writer;
}

void ASLLogger::logMessage(const fd::Ref<LogMessage>& message)
{
    FormattedLog formatted = format(*message);
    if (formatted.isDropped())
        return;
    const std::string text = fd::redactSecrets(formatted.text(*message));
    const int severity = severityForFlag(message->logFlag);
    {
        WriterSlot& slot = writerSlot();
        std::lock_guard lock(slot.mutex);
        if (slot.writer) {
            slot.writer(severity, text);
            return;
        }
    }
    ::syslog(LOG_USER | severity, "%s", text.c_str());
}

} // namespace tov
