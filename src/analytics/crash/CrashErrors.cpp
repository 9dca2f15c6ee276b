// Errors of the crash reporter.
#include "analytics/crash/CrashErrors.h"

#include "foundation/FileUtil.h"

#include <cstring>

namespace tov {

// Builds the crash reporter's errors as values: a plain one for misuse and, for failures, one that
// may carry its cause. The populate functions only store what the value builders return, so both
// forms give the same error. The POSIX path first turns the errno value into a cause and then goes
// through crashReporterError.
fd::Error crashReporterException(std::string_view reason)
{
    return fd::Error::withDescription(kCrashReporterException, 0, reason);
}

fd::Error crashReporterError(long code, std::string_view description, const fd::Error* underlying)
{
    if (!underlying)
        return fd::Error::withDescription(kCrashReporterErrorDomain, code, description);
    // The cause is flattened to its domain, code and description; nothing else of it is carried
    // over.
    fd::Value cause = fd::Value::dictionary({
        {"domain", fd::Value(underlying->domain())},
        {"code", fd::Value(static_cast<std::int64_t>(underlying->code()))},
        {fd::kLocalizedDescriptionKey, fd::Value(underlying->localizedDescription())},
    });
    return fd::Error(kCrashReporterErrorDomain, code,
                     fd::Value::dictionary({{fd::kLocalizedDescriptionKey, fd::Value(description)},
                                            {fd::kUnderlyingErrorKey, std::move(cause)}}));
}

fd::Error crashReporterPosixError(int errnoValue, std::string_view description)
{
    const fd::Error cause = fd::Error::withDescription(fd::kPOSIXErrorDomain, errnoValue, std::strerror(errnoValue));
    return crashReporterError(CrashReporterErrorOperatingSystem, description, &cause);
}

void crashlog_populate_error(fd::Error* error, long code, std::string_view description, const fd::Error* underlying)
{
    // With a null target no error is built at all.
    if (error)
        *error = crashReporterError(code, description, underlying);
}

void crashlog_populate_posix_error(fd::Error* error, int errnoValue, std::string_view description)
{
    if (error)
        *error = crashReporterPosixError(errnoValue, description);
}

} // namespace tov
