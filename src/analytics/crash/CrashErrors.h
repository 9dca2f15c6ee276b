// Error domain, codes and helpers of the crash reporter, and the small error
// codes of its crash-time readers.
//
// Misuse of the reporter (what the phone raised as "CrashReporterException")
// is an fd::Error too, never a C++ exception: domain "CrashReporterException",
// code 0, the reason as description.
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <string_view>

namespace tov {

inline constexpr const char* kCrashReporterErrorDomain = "CrashReporterErrorDomain";
inline constexpr const char* kCrashReporterException = "CrashReporterException";

enum CrashReporterError : long {
    CrashReporterErrorUnknown = 0,
    CrashReporterErrorOperatingSystem = 1,
    CrashReporterErrorCrashReportInvalid = 2,
};

// Results of the crash-time readers; 0 is success.
enum crashlog_error : std::int32_t {
    CRASHLOG_ESUCCESS = 0,
    // A memory range cannot be read.
    CRASHLOG_ENOTMAPPED = 3,
    // Invalid or unsupported data (bad magic, short table, entry out of range).
    CRASHLOG_EINVAL = 5,
    // A system call or a read failed.
    CRASHLOG_EINTERNAL = 6,
    // A pointer into read memory cannot be had.
    CRASHLOG_ENOPOINTER = 7,
    CRASHLOG_ENOTFOUND = 8,
};

// A "CrashReporterException" misuse report.
fd::Error crashReporterException(std::string_view reason);

// Stores into `error` (when given) an error of the reporter's domain with the
// code, the description under the localized-description key and, when given,
// the underlying error under the underlying-error key (as a dictionary of its
// "domain", "code" and "NSLocalizedDescription").
void crashlog_populate_error(fd::Error* error, long code, std::string_view description,
                             const fd::Error* underlying = nullptr);
// crashlog_populate_error with code 1 and an underlying error of the POSIX
// domain whose code is the errno value.
void crashlog_populate_posix_error(fd::Error* error, int errnoValue, std::string_view description);

// The same errors as values.
fd::Error crashReporterError(long code, std::string_view description, const fd::Error* underlying = nullptr);
fd::Error crashReporterPosixError(int errnoValue, std::string_view description);

} // namespace tov
