// The platform log: one line per record on stderr ("2015-03-01 12:34:56.789
// tov[pid:tid] message"), and on syslog as well when the setting "log.syslog"
// (TOV_LOG_SYSLOG) is on. Secrets are redacted before anything is written.
// There are no levels and no files; the program's own logging core is elsewhere.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace tov::fd {

// printf-style; text arguments are passed as const char* (".c_str()").
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same over an argument list, for loggers of their own that forward to it.
void logv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// A message taken as it is (no format directives), e.g. a reply body.
void logText(std::string_view message);

// Replaces with "***" the values of parameters whose names say they are secret
// (password, passwd, pwd, U_Password, sign, token, secret, appsecret, key,
// authorization and names ending in those), case-insensitively, where they
// appear as query or form parameters (pwd=...), JSON members ("pwd":"..."),
// printed dictionary entries (pwd = ...;) and header lines (Authorization: ...).
std::string redactSecrets(std::string_view text);
// The same, appended to `out` (no text of its own for each record).
void appendRedactedSecrets(std::string& out, std::string_view text);

struct LogRecord {
    std::string_view line;    // the whole line as written, without the newline
    std::string_view message; // the redacted message alone
};

// A sink receives every record instead of stderr and syslog (tests capture the
// log this way). Returns the previous sink; an empty function restores output.
using LogSink = std::function<void(const LogRecord&)>;
LogSink setLogSink(LogSink sink);

} // namespace tov::fd
