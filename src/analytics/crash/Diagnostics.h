// Crash-time formatting and diagnostics. Every failure of crash-time code is
// one line on standard error: "[CrashReport] ", the reporting function,
// ":LINE: ", the message and a newline, written by plain write calls. The
// prefix, the line part and the message are each cut to 127 characters.
//
// Async-signal-safe: the formatter is our own (no stdio, no locale, no heap).
// It knows the conversions crash-time code uses: %d %i %u %x %X %o %c %s %p
// and %%, with the flags "-" and "0", a width (or "*") and the length
// modifiers hh h l ll z j t.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace tov {

// Formats into `buffer` (always terminated when size > 0); answers the
// number of characters stored, without the terminator.
std::size_t crashlog_async_format(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::size_t crashlog_async_vformat(char* buffer, std::size_t size, const char* format, std::va_list args);

void crashlog_async_diagnostic(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The text of an errno value (static storage, no locale).
const char* crashlog_async_strerror(int errnoValue);

} // namespace tov

#define CRASHLOG_DIAG(...) ::tov::crashlog_async_diagnostic(__func__, __LINE__, __VA_ARGS__)
