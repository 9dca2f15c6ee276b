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

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

// Lets real child processes crash and checks what the next start of the client makes of the
// reports they leave. A child inherits this environment, and with it the test's home, so its
// report lands where the fixture's reporter looks. launch then acts as the next start: it builds
// an analyzer, which turns a pending report into an entry under "ex" in the stored log and purges
// it. A test that compares texts must therefore render the report before it calls launch. The
// started key in the user defaults carries the state of an unfinished analysis from one launch to
// the next.
extern char** environ;

using namespace tov;
using namespace tov::testing;
using fd::Value;

namespace {

// Runs a program until it ends; its wait status (standard error into
// `errors` when one is given).
int runProgram(std::vector<std::string> arguments, const std::filesystem::path* errors = nullptr)
{
    // The pointers lead into `arguments`, which is taken by value so that its strings can be
    // passed as writable and live until the spawn. The list must end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is the child's standard error; this process keeps its own.
    if (errors)
        posix_spawn_file_actions_addopen(&actions, 2, errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 cannot pass for a crash: its low seven bits are 127, which is neither SIGSEGV nor
    // SIGABRT.
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Runs the crash child (which enables the reporter under this test's
// TOV_HOME) until it dies; its wait status.
int crashChild(const std::string& scenario, const std::filesystem::path* errors = nullptr)
{
    return runProgram({TOV_CRASH_CHILD, scenario}, errors);
}

// A small file system of its own over a folder (this needs root), taken off
// again at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::filesystem::path folder, const char* size) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        // A refused mount only leaves mounted_ false, and the tests then skip themselves.
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        // A lazy unmount takes the folder out of the tree even if something in it is still open.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Remounting keeps the contents, so a report written earlier can still be read but not
    // deleted.
    bool makeReadOnly() { return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    // Takes every free byte with a file of its own.
    void fill()
    {
        const std::string block(4096, 'f');
        const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        // Stops at the first write that stores nothing. A file system of 64k takes at most 16 of
        // these blocks.
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

std::size_t countOf(const std::string& text, std::string_view part)
{
    std::size_t n = 0;
    // Goes on after the whole match, so overlapping matches count once: "aa" is found once in
    // "aaa". `part` must not be empty, because the search moves on by its length.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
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
        // Comes before the analyzer is made, so that it reads its keys from the files as a new
        // process would. The reporter is the fixture's own and stays the same over several
        // launches.
        relaunch();
        return MobileAnalyticsExceptionAnalyzer::analyzerWithReporter(reporter_);
    }
    static Value exceptions() { return storedLog()["ex"]; }
    static Value key(const char* name) { return fd::UserDefaults::standard()->object(name); }
    void writeReport(std::string_view bytes)
    {
        // Creates the folder itself, because no crash child has run here to do it.
        ASSERT_TRUE(reporter_->populateCrashReportDirectoryAndReturnError().ok());
        ASSERT_TRUE(fd::writeFileAtomically(reporter_->crashReportPath(), bytes).ok());
    }
    // The text the record must carry: the report rendered as the formatter renders it.
    std::string expectedText()
    {
        // Missing or undecodable data marks the test failed and gives an empty text instead of
        // stopping the test.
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
    // Rendered now because launch purges the report.
    const std::string text = expectedText();
    ASSERT_FALSE(text.empty());

    auto analyzer = launch();
    const Value records = exceptions();
    ASSERT_EQ(records.size(), 1u);
    // A signal brings no exception name, so the field is present but empty.
    EXPECT_EQ(records[0ul]["y"], Value(""));
    EXPECT_EQ(records[0ul]["c"], Value(text));
    EXPECT_TRUE(records[0ul]["t"].isDouble());
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    EXPECT_FALSE(reporter_->hasPendingCrashReport()) << "purged";
    // Back at 0, which tells the next launch that this analysis came to its end.
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(0));
    EXPECT_EQ(analyzer->analyzerStarted(), 0);
    ASSERT_TRUE(analyzer->crashData());
    // The length is given explicitly: seven letters and the byte 1 make the eight bytes of the
    // header.
    EXPECT_TRUE(analyzer->crashData()->starts_with(std::string("crashlo\x01", 8)));

    launch();
    EXPECT_EQ(exceptions().size(), 1u) << "a report is turned into a record once";
}

TEST_F(ExceptionAnalyzerTest, AnUncaughtExceptionBecomesOneRecordNamedAfterIt)
{
    const int status = crashChild("uncaught-exception");
    // An uncaught exception ends in std::terminate, which aborts, hence SIGABRT rather than
    // SIGSEGV.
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
    // The low seven bits of a wait status hold the signal number; the mask drops the core dump
    // bit, 0x80.
    ASSERT_EQ(crashChild("null-write") & 0x7f, SIGSEGV);
    // Imitates a launch that set the key to 1 and died before it could set it back. It is
    // synchronized because launch reads the files again.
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
    // Starts with the same eight bytes as a real report, but what follows cannot be decoded.
    writeReport(std::string("crashlo\x01", 8) + "\xff\xff\xff not a report");
    launch();
    EXPECT_TRUE(log_.has("Could not parse crash info in analytics SDK"));
    EXPECT_TRUE(exceptions().empty());
    EXPECT_TRUE(reporter_->hasPendingCrashReport()) << "kept";
    // The key stays at 1 because the analysis did not finish. That is what makes the second launch
    // purge the report without decoding it and set the key to 0.
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(1));

    // Without this, the line from the first launch would still be found by the check below.
    log_.clear();
    launch();
    EXPECT_FALSE(log_.has("Could not parse crash info in analytics SDK")) << "not decoded again";
    EXPECT_FALSE(reporter_->hasPendingCrashReport());
    EXPECT_EQ(key(kSDKAnalyzerAnalyzerStartedKey), Value(0));
    EXPECT_TRUE(exceptions().empty());
}

TEST_F(ExceptionAnalyzerTest, TurnedOffItHandlesNothingAndCatchesNothing)
{
    // A pending report is put there so that the test can show it is left alone.
    writeReport(std::string("crashlo\x01", 8) + "\xff\xff\xff not a report");
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kSDKAnalyzerActivatedKey, Value(false)).ok());
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize().ok());
    auto analyzer = launch();
    EXPECT_FALSE(analyzer->crashReportActivated());
    EXPECT_TRUE(reporter_->hasPendingCrashReport());
    EXPECT_FALSE(reporter_->isEnabled());
    // Nil rather than 0: the key was not written at all, so no analysis was begun.
    EXPECT_TRUE(key(kSDKAnalyzerAnalyzerStartedKey).isNil());
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(false));
    EXPECT_FALSE(log_.hasPrefix("Could not parse"));
    EXPECT_FALSE(log_.hasPrefix("WARNING"));
}

// Run by the test below in a process of its own (one process holds one set
// of handlers): the first use under the given TOV_HOME, then a fault.
TEST(ExceptionAnalyzerChild, DISABLED_FirstUseThenAFault)
{
    auto reporter = std::make_shared<CrashReporter>(device::bundleInfo().identifier, device::bundleInfo().version);
    auto analyzer = MobileAnalyticsExceptionAnalyzer::analyzerWithReporter(reporter);
    // Exit code 3 says that catching was not enabled, and 4 that the process survived the signal.
    // _exit ends the process at once, without the test runner's own closing work.
    if (!analyzer->crashReportActivated() || !reporter->isEnabled())
        ::_exit(3);
    ::raise(SIGSEGV);
    ::_exit(4);
}

TEST_F(ExceptionAnalyzerTest, FirstUseSwitchesItOnAndEnablesCatching)
{
    ASSERT_FALSE(reporter_->hasPendingCrashReport());
    // Starts this same test program again, with a filter that selects only the disabled test
    // above.
    const int status = runProgram({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=ExceptionAnalyzerChild.DISABLED_FirstUseThenAFault"});
    // 0, 3 and 4 are the exits that show no caught fault. Other endings pass here, and the report
    // checked below gives the real proof.
    ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4 ||
                                       WEXITSTATUS(status) == 0))
        << "not enabled, or no fault: " << status;
    // The child wrote its keys to the files, so this process has to read them afresh.
    relaunch();
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(true));
    // The handlers the first use installed caught the fault and wrote its report.
    ASSERT_TRUE(reporter_->hasPendingCrashReport());
    auto report = CrashReport::initWithData(reporter_->loadPendingCrashReportData().value_or(""));
    ASSERT_TRUE(report.ok());
    EXPECT_EQ((*report)->signalInfo()->name(), "SIGSEGV");
}

TEST_F(ExceptionAnalyzerTest, AReportThatCannotBeRemovedIsRecordedOnce)
{
    // The folder is made first, and the small file system is then mounted over it before the child
    // writes its report.
    ASSERT_TRUE(reporter_->populateCrashReportDirectoryAndReturnError().ok());
    SmallFileSystem folder(reporter_->crashReportDirectory(), "1m");
    if (!folder.mounted())
        GTEST_SKIP() << "no file system of its own can be made here (not root?)";
    ASSERT_EQ(crashChild("null-write") & 0x7f, SIGSEGV);
    ASSERT_TRUE(reporter_->hasPendingCrashReport());
    // Comes after the crash, because the child must still be able to write the report.
    ASSERT_TRUE(folder.makeReadOnly());
    launch();
    EXPECT_EQ(exceptions().size(), 1u);
    EXPECT_TRUE(reporter_->hasPendingCrashReport()) << "the folder is read-only";
    EXPECT_TRUE(log_.hasPrefix("Could not remove the crash report: "));
    // Two more launches find the same report still pending, and the stored log must keep its
    // single record.
    launch();
    launch();
    EXPECT_EQ(exceptions().size(), 1u) << "the same crash is not recorded at every launch";
}

TEST_F(ExceptionAnalyzerTest, OnAFullDiskTheReportStopsAtOnceAndTheNextLaunchSaysSoOnceAndRemovesIt)
{
    ASSERT_TRUE(reporter_->populateCrashReportDirectoryAndReturnError().ok());
    SmallFileSystem folder(reporter_->crashReportDirectory(), "64k");
    if (!folder.mounted())
        GTEST_SKIP() << "no file system of its own can be made here (not root?)";
    // Filled before the crash, so the child finds no room for its report.
    folder.fill();
    TempDir dir;
    // The child's messages go to a different folder, because the full one could not take them.
    const std::filesystem::path errors = dir.path() / "stderr";
    ASSERT_EQ(crashChild("null-write", &errors) & 0x7f, SIGSEGV);
    auto read = fd::readFile(errors);
    const std::string written = read ? *read : std::string();
    // One newline in all means that the failed write was reported once and nothing else was
    // printed.
    EXPECT_EQ(countOf(written, "\n"), 1u) << written;
    EXPECT_EQ(countOf(written, "Error occured writing to crash log: No space left on device"), 1u) << written;
    ASSERT_TRUE(reporter_->hasPendingCrashReport());
    // The fallback "x" tells a missing report from an empty one: only a file that exists with no
    // content gives "".
    EXPECT_EQ(reporter_->loadPendingCrashReportData().value_or("x"), "");

    launch();
    EXPECT_TRUE(log_.has("The crash report of the previous run is empty: it could not be written"));
    EXPECT_FALSE(reporter_->hasPendingCrashReport()) << "removed";
    EXPECT_TRUE(exceptions().empty());
    log_.clear();
    launch();
    EXPECT_FALSE(log_.has("The crash report of the previous run is empty: it could not be written"));
}

TEST_F(ExceptionAnalyzerTest, TheFacadeMakesTheAnalyzerOnlyForYes)
{
    auto stat = MobileAnalytics::defaultStat();
    // On a new home, turning it off writes no key, so the key seen after the next call comes from
    // the analyzer made there.
    stat->setEnableExceptionLog(false);
    EXPECT_TRUE(key(kSDKAnalyzerActivatedKey).isNil()) << "no analyzer";
    stat->setEnableExceptionLog(true);
    EXPECT_EQ(key(kSDKAnalyzerActivatedKey), Value(true));
    EXPECT_EQ(MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer(),
              MobileAnalyticsExceptionAnalyzer::sharedMobileAnalyticsExceptionAnalyzer());
}
