// A decoded crash report as the text the analytics client stores: the
// uncaught exception with its frames, or, for a crash by signal alone, the
// signal with the crashed thread's frames and the loaded images.
#pragma once

#include "analytics/crash/CrashReport.h"
#include "foundation/Error.h"
#include "foundation/Object.h"

#include <string>

namespace tov {

// String encodings the formatter writes.
inline constexpr unsigned kCrashReportASCIIStringEncoding = 1;
inline constexpr unsigned kCrashReportUTF8StringEncoding = 4;

class CrashReportFormatter {
public:
    virtual ~CrashReportFormatter() = default;
    virtual fd::ErrorOr<std::string> formatReport(const CrashReport& report) const = 0;
};

class CrashReportTextFormatter : public fd::Object, public CrashReportFormatter {
public:
    // The text format changes nothing; the encoding is that of formatReport().
    CrashReportTextFormatter(int textFormat, unsigned stringEncoding);

    // The report's text (UTF-8).
    static std::string stringValueForCrashReport(const CrashReport& report, int textFormat);
    // One frame line: index, image file name, address, symbol and offset.
    static std::string formatStackFrame(const CrashReportStackFrameInfo& frame, long frameIndex,
                                        const CrashReport& report, bool lp64);

    // The text in the formatter's encoding: UTF-8, or ASCII with "?" for
    // every other character; any other encoding is taken as UTF-8. Never fails.
    fd::ErrorOr<std::string> formatReport(const CrashReport& report) const override;

    int textFormat() const { return textFormat_; }
    unsigned stringEncoding() const { return stringEncoding_; }

private:
    int textFormat_;
    unsigned stringEncoding_;
};

} // namespace tov
