// The platform log: one line per record ("2015-03-01 12:34:56.789
// tov[pid:tid] message"), by default every record on stderr, and on syslog
// as well when the setting "log.syslog" (TOV_LOG_SYSLOG) is on. A program
// may keep the terminal for what matters (warnings and errors) and send the
// rest to a file (setLogOutputs). Secrets are redacted before anything is
// written. The program's own logging core is elsewhere.
#pragma once

#include "foundation/Error.h"

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

// How much a record matters, most first; an output shows a record when its
// level is at or above the output's threshold.
enum class LogLevel { Error, Warning, Info, Debug };

// printf-style; text arguments are passed as const char* (".c_str()").
// log() is Info: what the program does, for the log file.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Something went wrong that the program copes with / that it cannot.
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Tracing a developer asks for: requests, replies, stanzas, timers.
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same over an argument list, for loggers of their own that forward to it.
void logv(const char* format, va_list args, LogLevel level = LogLevel::Info) __attribute__((format(printf, 1, 0)));
// A message taken as it is (no format directives), e.g. a reply body.
void logText(std::string_view message, LogLevel level = LogLevel::Info);
// Whether a record of the level would be written anywhere (a sink takes all):
// asked before building a costly message.
bool logs(LogLevel level);

// "error", "warning", "info" or "debug", and back (nothing for another word).
std::string_view logLevelName(LogLevel level);
std::optional<LogLevel> logLevelNamed(std::string_view name);

// Where records go when no sink takes them. The default shows every record
// on stderr and writes no file.
struct LogOutputs {
    LogLevel console = LogLevel::Debug;
    // Appended to (made with mode 0600); none: no file.
    std::optional<std::filesystem::path> file;
    LogLevel fileLevel = LogLevel::Info;
};
// Takes effect for the next record; a file that cannot be opened is an error
// and the outputs stay as they were.
ErrorOr<void> setLogOutputs(const LogOutputs& outputs);
// The program's outputs from its settings: "log.console" (the terminal's
// threshold, "warning" by default), "log.level" (the file's, "info") and
// "log.file" (the file, "tov.log" in the caches folder by default; "" for
// none). A file that has grown past 8 MiB is moved to "<file>.1" first.
ErrorOr<LogOutputs> programLogOutputs();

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
    LogLevel level = LogLevel::Info;
};

// A sink receives every record instead of stderr and syslog (tests capture the
// log this way). Returns the previous sink; an empty function restores output.
using LogSink = std::function<void(const LogRecord&)>;
LogSink setLogSink(LogSink sink);

} // namespace tov::fd
