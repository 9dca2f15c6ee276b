// Turns the crash report the previous run left behind into an exception
// record of the analytics log, then enables crash catching for this run.
// A launch that finds an analysis begun and never finished (the analysis
// itself crashed) only purges the report. With "kSDKAnalyzerActivated" NO
// nothing is analysed, purged or enabled.
//
// No fileManager / setFileManager: the platform has no file-manager object
// (file work is the free functions of foundation/FileUtil.h), and the
// analyzer would never use one; the reports are read and purged through the
// crash reporter.
#pragma once

#include "foundation/Object.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tov {

class CrashReporter;

inline constexpr const char* kSDKAnalyzerActivatedKey = "kSDKAnalyzerActivated";
inline constexpr const char* kSDKAnalyzerAnalyzerStartedKey = "kSDKAnalyzerAnalyzerStarted";
// The id of the last report turned into a record: a report that could not be
// removed afterwards (a read-only folder) is not recorded again.
inline constexpr const char* kSDKAnalyzerRecordedReportKey = "kSDKAnalyzerRecordedReport";

class MobileAnalyticsExceptionAnalyzer : public fd::Object {
    struct Token {};

public:
    // Made on first use over the shared crash reporter.
    static fd::Ref<MobileAnalyticsExceptionAnalyzer> sharedMobileAnalyticsExceptionAnalyzer();
    static void resetSharedForTesting();
    // An analyzer over the given reporter, started at once (what the shared one does at creation).
    static fd::Ref<MobileAnalyticsExceptionAnalyzer> analyzerWithReporter(fd::Ref<CrashReporter> reporter);

    MobileAnalyticsExceptionAnalyzer(Token, fd::Ref<CrashReporter> reporter);

    // The pending report: analysed unless an earlier analysis never ended, then purged.
    void handleCrashReport();
    // Stores the exception record {"t", "c": text, "y": name}; the reason is part of the text.
    void saveErrorLog(std::string_view text, std::string_view reason, std::string_view name);

    std::int32_t analyzerStarted() const { return analyzerStarted_; }
    bool crashReportActivated() const { return crashReportActivated_; }
    const std::optional<std::string>& crashData() const { return crashData_; }

    std::string className() const override { return "MobileAnalyticsExceptionAnalyzer"; }

private:
    void start();
    void setAnalyzerStarted(std::int32_t started);

    std::int32_t analyzerStarted_ = 0;
    bool crashReportActivated_ = false;
    std::optional<std::string> crashData_;
    fd::Ref<CrashReporter> reporter_;
};

} // namespace tov
