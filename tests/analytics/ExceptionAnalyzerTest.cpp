// The exception analyzer over real crash reports: the crash child dies by
// SIGSEGV or by an uncaught exception, and the next launch turns its report
// into one exception record; the guard against an analysis that crashed, an
// undecodable report, and the switch that turns it all off.
#include "AnalyticsFixture.h"

#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsExceptionAnalyzer.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReportTextFormatter.h"
#include "analytics/crash/CrashReporter.h"
#include "device/BundleInfo.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

extern char** environ;

using namespace tov;
using namespace tov::testing;
using fd::Value;

namespace {

// Runs the crash child (which enables the reporter under this test's
// TOV_HOME) until it dies; its wait status.
int crashChild(const std::string& scenario)
{
    std::string program = TOV_CRASH_CHILD;
    char* argv[] = {program.data(), const_cast<char*>(scenario.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class ExceptionAnalyzerTest : public AnalyticsTest {
protected:
    void SetUp() override
    {
        AnalyticsTest::SetUp();
        // The crash child's reporter, as the next launch of the same application makes it.
        reporter_ = std::make_shared<CrashReporter>(device::bundleInfo().identifier, device::bundleInfo().version);
    }

    fd::Ref<MobileAnalyticsExceptionAnalyzer> launch()
    {
        relaunch();
        return MobileAnalyticsExceptionAnalyzer::analyzerWithReporter(reporter_);
    }
    static Value exceptions() { return storedLog()["ex"]; }
    static Value key(const char* name) { return fd::UserDefaults::standard()->object(name); }
    void writeReport(std::string_view bytes)
    {
        ASSERT_TRUE(reporter_->populateCrashReportDirectoryAndReturnError().ok());
        ASSERT_TRUE(fd::writeFileAtomically(reporter_->crashReportPath(), bytes).ok());
    }
    // The text the record must carry: the report rendered as the formatter renders it.
    std::string expectedText()
    {
        auto data = reporter_->loadPendingCrashReportData();
        EXPECT_TRUE(data);
        auto report = CrashReport::initWithData(data.value_or(""));
        EXPECT_TRUE(report.ok());
        return report ? CrashReportTextFormatter::stringValueForCrashReport(**report, 0) : std::string();
    }

    fd::Ref<CrashReporter> reporter_;
};

} // namespace

TEST_F(ExceptionAnalyzerTest, ASegmentationFaultBecomesOneRecordWithoutAName)
{
    const int status = crashChild("null-write");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    ASSERT_TRUE(reporter_->hasPendingCrashReport());
    const std::string text = expectedText();
    ASSERT_FALSE(text.empty());

    auto analyzer = launch();
    const Value records = exceptions();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0ul]["y"], Value(""));
    EXPECT_EQ(records[0ul]["c"], Value(text));
    EXPECT_TRUE(records[0ul]["t"].isDouble());
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    EXPECT_FALSE(reporter_->hasPendingCrashReport()) << "purged";
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(0));
    EXPECT_EQ(analyzer->analyzerStarted(), 0);
    ASSERT_TRUE(analyzer->crashData());
    EXPECT_TRUE(analyzer->crashData()->starts_with(std::string("crashlo\x01", 8)));

    launch();
    EXPECT_EQ(exceptions().size(), 1u) << "a report is turned into a record once";
}

TEST_F(ExceptionAnalyzerTest, AnUncaughtExceptionBecomesOneRecordNamedAfterIt)
{
    const int status = crashChild("uncaught-exception");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    const std::string text = expectedText();
    launch();
    const Value records = exceptions();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0ul]["y"], Value("std::runtime_error"));
    EXPECT_EQ(records[0ul]["c"], Value(text));
    EXPECT_NE(records[0ul]["c"].text().find("reason: 'the child gave up'"), std::string::npos);
}

TEST_F(ExceptionAnalyzerTest, AnAnalysisThatNeverEndedOnlyPurgesTheReport)
{
    ASSERT_EQ(crashChild("null-write") & 0x7f, SIGSEGV);
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kSDKAnalyzerAnalyzerStartedKey, Value(1)).ok());
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize().ok());
    auto analyzer = launch();
    EXPECT_TRUE(exceptions().empty());
    EXPECT_FALSE(reporter_->hasPendingCrashReport());
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(0));
    EXPECT_FALSE(analyzer->crashData()) << "not even loaded";
}

TEST_F(ExceptionAnalyzerTest, AnUndecodableReportIsLoggedKeptThenPurged)
{
    writeReport(std::string("crashlo\x01", 8) + "\xff\xff\xff not a report");
    launch();
    EXPECT_TRUE(log_.has("Could not parse crash info in analytics SDK"));
    EXPECT_TRUE(exceptions().empty());
    EXPECT_TRUE(reporter_->hasPendingCrashReport()) << "kept";
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(1));

    log_.clear();
    launch();
    EXPECT_FALSE(log_.has("Could not parse crash info in analytics SDK")) << "not decoded again";
    EXPECT_FALSE(reporter_->hasPendingCrashReport());
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(0));
    EXPECT_TRUE(exceptions().empty());
}

TEST_F(ExceptionAnalyzerTest, TurnedOffItHandlesNothingAndCatchesNothing)
{
    writeReport(std::string("crashlo\x01", 8) + "\xff\xff\xff not a report");
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kSDKAnalyzerActivatedKey, Value(false)).ok());
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize().ok());
    auto analyzer = launch();
    EXPECT_FALSE(analyzer->crashReportActivated());
    EXPECT_TRUE(reporter_->hasPendingCrashReport());
    EXPECT_FALSE(reporter_->isEnabled());
    EXPECT_TRUE(key(kSDKAnalyzerAnalyzerStartedKey).isNil());
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(false));
    EXPECT_FALSE(log_.hasPrefix("Could not parse"));
    EXPECT_FALSE(log_.hasPrefix("WARNING"));
}

TEST_F(ExceptionAnalyzerTest, FirstUseSwitchesItOnAndEnablesCatching)
{
    auto analyzer = launch();
    EXPECT_TRUE(analyzer->crashReportActivated());
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(true));
    // One process holds one set of handlers: another test of this process may have them.
    EXPECT_TRUE(reporter_->isEnabled() || log_.hasPrefix("WARNING: Could not enable crash handler in analytics SDK: "))
        << ::testing::PrintToString(log_.messages());
}

TEST_F(ExceptionAnalyzerTest, TheFacadeMakesTheAnalyzerOnlyForYes)
{
    auto stat = MobileAnalytics::defaultStat();
    stat->setEnableExceptionLog(false);
    EXPECT_TRUE(key(kSDKAnalyzerActivatedKey).isNil()) << "no analyzer";
    stat->setEnableExceptionLog(true);
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(true));
    EXPECT_EQ(MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer(),
              MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer());
}
