// The previous run's crash report as an exception record, with a guard
// against a report whose analysis itself crashes.
#include "analytics/MobileAnalyticsExceptionAnalyzer.h"

#include "analytics/AnalyticsSupport.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReportTextFormatter.h"
#include "analytics/crash/CrashReporter.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"

namespace tov {

namespace {

// The report's own id in hex; empty when it has none.
std::string reportId(const CrashReport& report)
{
    std::string id;
    if (const auto& uuid = report.uuidRef()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // The high half of the byte comes first and leading zeros stay, so 0x0f becomes "0f" and
        // equal ids always give equal text.
        for (std::uint8_t byte : *uuid) {
            id.push_back(kDigits[byte >> 4]);
            id.push_back(kDigits[byte & 0x0f]);
        }
    }
    return id;
}

// Returns the slot by reference, so that the shared accessor can fill it and the test reset can
// empty it.
fd::Ref<MobileAnalyticsExceptionAnalyzer>& analyzerSlot()
{
    static fd::Ref<MobileAnalyticsExceptionAnalyzer> shared;
    return shared;
}

} // namespace

// The first call also does the start-up work, including the analysis of a pending report. The slot
// is filled only once that work has returned, so nothing run from start() may call this function:
// it would find the slot empty and start a second analyzer.
fd::Ref<MobileAnalyticsExceptionAnalyzer> MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer()
{
    fd::Ref<MobileAnalyticsExceptionAnalyzer>& shared = analyzerSlot();
    if (!shared)
        shared = analyzerWithReporter(CrashReporter::sharedReporter());
    return shared;
}

void MobileAnalyticsExceptionAnalyzer::resetSharedForTesting()
{
    analyzerSlot().reset();
}

fd::Ref<MobileAnalyticsExceptionAnalyzer>
MobileAnalyticsExceptionAnalyzer::analyzerWithReporter(fd::Ref<CrashReporter> reporter)
{
    auto analyzer = std::make_shared<MobileAnalyticsExceptionAnalyzer>(Token{}, std::move(reporter));
    analyzer->start();
    return analyzer;
}

// Only stores the reporter. The stored flags are read and the report is handled in start(), which
// analyzerWithReporter calls right after construction.
MobileAnalyticsExceptionAnalyzer::MobileAnalyticsExceptionAnalyzer(Token, fd::Ref<CrashReporter> reporter)
    : reporter_(std::move(reporter))
{
}

// The order matters: the started mark is loaded first because handleCrashReport decides by it,
// then the activation switch, then the pending report, and crash catching is enabled last.
void MobileAnalyticsExceptionAnalyzer::start()
{
    auto defaults = fd::UserDefaults::standard();
    const fd::Value started = defaults->object(kSDKAnalyzerAnalyzerStartedKey);
    analyzerStarted_ = started.isNil() ? 0 : started.intValue();
    const fd::Value activated = defaults->object(kSDKAnalyzerActivatedKey);
    if (activated.isNil()) {
        // A launch without a stored switch counts as activated and writes the switch down; a
        // stored false is honoured from the next start on.
        crashReportActivated_ = true;
        (void)defaults->set(kSDKAnalyzerActivatedKey, fd::Value(true));
        (void)defaults->synchronize();
    } else {
        crashReportActivated_ = activated.boolValue();
    }
    if (!crashReportActivated_)
        return;
    // Without a name for the process there is no reporter, so nothing to catch with.
    if (!reporter_) {
        fd::logWarning("WARNING: Could not enable crash handler in analytics SDK: %s", "no crash reporter");
        return;
    }
    if (reporter_->hasPendingCrashReport())
        handleCrashReport();
    if (auto enabled = reporter_->enableCrashReporterAndReturnError(); !enabled)
        fd::logWarning("WARNING: Could not enable crash handler in analytics SDK: %s", enabled.error().description().c_str());
}

// Keeps the member and the stored mark in step. The synchronize at the end matters because the
// mark has to outlive a crash in the analysis that follows.
void MobileAnalyticsExceptionAnalyzer::setAnalyzerStarted(std::int32_t started)
{
    analyzerStarted_ = started;
    auto defaults = fd::UserDefaults::standard();
    (void)defaults->set(kSDKAnalyzerAnalyzerStartedKey, fd::Value(started));
    (void)defaults->synchronize();
}

void MobileAnalyticsExceptionAnalyzer::handleCrashReport()
{
    // Example: a launch stores 1 and crashes while parsing. The next launch loads 1, skips this
    // block, stores 0 and purges the report, so the launch after that can analyse a new report
    // again.
    if (analyzerStarted_ == 0) {
        setAnalyzerStarted(1);
        fd::ErrorOr<std::string> data = reporter_->loadPendingCrashReportDataAndReturnError();
        if (data && data->empty()) {
            // Nothing of it reached the disk (a full one, say): said once, then removed.
            crashData_ = *data;
            fd::logWarning("The crash report of the previous run is empty: it could not be written");
        } else if (data) {
            // Kept before parsing, so crashData() also holds the bytes of a report that could not
            // be parsed.
            crashData_ = *data;
            fd::ErrorOr<fd::Ref<CrashReport>> report = CrashReport::initWithData(*crashData_);
            if (!report) {
                // The flag stays up and the file stays: the next launch only purges it.
                fd::logWarning("Could not parse crash info in analytics SDK");
                return;
            }
            auto defaults = fd::UserDefaults::standard();
            const std::string id = reportId(**report);
            const fd::Value recorded = defaults->object(kSDKAnalyzerRecordedReportKey);
            // A report without an id cannot be recognised again, so it is recorded every time it
            // is analysed.
            if (id.empty() || recorded.isNil() || recorded.stringValue() != id) {
                const std::string text = CrashReportTextFormatter::stringValueForCrashReport(**report, 0);
                const fd::Ref<CrashReportExceptionInfo>& info = (*report)->exceptionInfo();
                // A report may have no exception information; name and reason are then empty and
                // the text alone describes the crash.
                saveErrorLog(text, info ? info->exceptionReason() : std::string(),
                             info ? info->exceptionName() : std::string());
                // The id is stored only after the record: the other order could mark a report as
                // recorded whose record was never written.
                if (!id.empty()) {
                    (void)defaults->set(kSDKAnalyzerRecordedReportKey, fd::Value(id));
                    (void)defaults->synchronize();
                }
            }
        } else {
            fd::logWarning("Could not load crash infomation: %s", data.error().description().c_str());
        }
    }
    // The mark goes down before the purge. If the purge fails, the next launch analyses the same
    // report again, and the recorded id keeps it from being logged twice.
    setAnalyzerStarted(0);
    if (auto purged = reporter_->purgePendingCrashReportAndReturnError(); !purged)
        fd::logWarning("Could not remove the crash report: %s", purged.error().description().c_str());
}

// putException waits for the log queue, so the record has been handed to the defaults when this
// returns; handleCrashReport relies on that when it stores the report id next.
void MobileAnalyticsExceptionAnalyzer::saveErrorLog(std::string_view text, std::string_view, std::string_view name)
{
    // The defaults take only UTF-8 text, and an exception's reason may be anything.
    MobileAnalyticsLogManager::sharedManager()->putException(
        fd::Value::dictionary({{"t", fd::Value(analyticsNowMillis())},
                               {"c", fd::Value(fd::text::repairUtf8(text))},
                               {"y", fd::Value(fd::text::repairUtf8(name))}}));
}

} // namespace tov
