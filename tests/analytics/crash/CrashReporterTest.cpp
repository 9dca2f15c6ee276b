// The crash reporter's front: paths, the pending report, enabling and its
// misuse, and reports of running threads.
#include "ReportSupport.h"
#include "analytics/crash/CrashErrors.h"
#include "analytics/crash/CrashReport.h"
#include "analytics/crash/CrashReporter.h"
#include "device/BundleInfo.h"
#include "device/ThreadContexts.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "support/LogCapture.h"

#include "crashlog.pb-c.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace tov;
using namespace tov::testing;

namespace {

// gtest builds a new fixture for each test, so each one starts with a TestHome of its own, set up
// before the test body runs.
struct CrashReporterTest : ::testing::Test {
    TestHome home;
};

// Keeps only the permission bits. The struct starts zeroed, so a failed stat gives 0 and can't
// match the expected mode.
mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Looks for a part of the name, because symbols are stored mangled and the plain function name is
// only a piece of them. Frames without a symbol are passed over.
bool framesName(const Crashlog__CrashReport__Thread& thread, std::string_view name)
{
    for (std::size_t i = 0; i < thread.n_frames; ++i)
        if (thread.frames[i]->symbol && std::string_view(thread.frames[i]->symbol->name).find(name) != std::string::npos)
            return true;
    return false;
}

// Must not be inlined: it needs a stack frame of its own for the live report test to find its
// name.
__attribute__((noinline)) fd::ErrorOr<std::string> liveReportFromHere(const CrashReporter& reporter)
{
    return reporter.generateLiveReportAndReturnError();
}

} // namespace

TEST_F(CrashReporterTest, TheReportDirectoryIsNamedAfterTheIdentifierWithSlashesReplaced)
{
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov/client/beta", "3.1");
    // Both slashes become underscores, so the identifier makes one folder and not a nested path.
    const auto directory = fd::cachesDirectory() / "com.trenvalqosity.crashreporter.data" / "org.tov_client_beta";
    EXPECT_EQ(reporter->crashReportDirectory(), directory);
    EXPECT_EQ(reporter->queuedCrashReportDirectory(), directory / "queued_reports");
    EXPECT_EQ(reporter->crashReportPath(), directory / "live_report.crashlog");
    EXPECT_EQ(reporter->applicationVersion(), "3.1");
}

TEST_F(CrashReporterTest, PopulatingMakesBothDirectories)
{
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    // The paths are known as soon as the reporter exists, but the folders are only made by this
    // call or by enabling.
    ASSERT_TRUE(reporter->populateCrashReportDirectoryAndReturnError().ok());
    EXPECT_TRUE(fd::directoryExists(reporter->queuedCrashReportDirectory()));
    EXPECT_EQ(modeOf(reporter->crashReportDirectory()), 0755u);
    EXPECT_EQ(modeOf(reporter->queuedCrashReportDirectory()), 0755u);
    // Calling it again has to succeed, since the folders are normally there from an earlier run.
    EXPECT_TRUE(reporter->populateCrashReportDirectoryAndReturnError().ok()) << "existing folders are fine";
}

TEST_F(CrashReporterTest, APopulateFailureIsTheFileSystemsError)
{
    // A regular file sits where the parent folder should go, so the folder can't be made. The
    // stream is a temporary and closes at the end of this statement.
    std::ofstream(fd::cachesDirectory() / "com.trenvalqosity.crashreporter.data") << "a file in the way";
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    auto populated = reporter->populateCrashReportDirectoryAndReturnError();
    ASSERT_FALSE(populated.ok());
    // The system's error is passed on under the POSIX domain and isn't wrapped in one of the
    // reporter's own.
    EXPECT_EQ(populated.error().domain(), fd::kPOSIXErrorDomain);
}

TEST_F(CrashReporterTest, APendingReportIsFoundLoadedAndPurged)
{
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    // With nothing pending, both forms of loading fail: one with an error, the other with an empty
    // optional.
    EXPECT_FALSE(reporter->loadPendingCrashReportDataAndReturnError().ok());
    EXPECT_FALSE(reporter->loadPendingCrashReportData().has_value());
    ASSERT_TRUE(reporter->populateCrashReportDirectoryAndReturnError().ok());
    // The length 10 is given because the data ends in a zero byte, which a plain literal would
    // lose. These bytes needn't form a whole report, as loading returns them undecoded. The stream
    // closes at the end of the statement, so the file is complete before it is read.
    std::ofstream(reporter->crashReportPath(), std::ios::binary) << std::string("crashlo\x01\x0a\x00", 10);
    EXPECT_TRUE(reporter->hasPendingCrashReport());
    EXPECT_EQ(reporter->loadPendingCrashReportData().value_or(""), std::string("crashlo\x01\x0a\x00", 10));
    EXPECT_TRUE(reporter->purgePendingCrashReport());
    EXPECT_FALSE(reporter->hasPendingCrashReport());
    auto again = reporter->purgePendingCrashReportAndReturnError();
    ASSERT_FALSE(again.ok());
    // The second purge finds no file and says so, where a caller might expect purging nothing to
    // succeed.
    EXPECT_EQ(again.error().code(), ENOENT);
}

TEST_F(CrashReporterTest, ABundleWithoutIdentifierOrVersionFallsBackWithWarnings)
{
    // Has to be in place before the reporter is made, because the warnings are logged during
    // initialisation.
    LogCapture log;
    device::BundleInfo bundle;
    auto reporter = CrashReporter::initWithBundle(bundle);
    ASSERT_TRUE(reporter.ok());
    // With no identifier the process name stands in for it, while a missing version simply stays
    // empty.
    EXPECT_EQ((*reporter)->applicationIdentifier(), program_invocation_short_name);
    EXPECT_EQ((*reporter)->applicationVersion(), "");
    EXPECT_TRUE(log.has(std::string("[CrashReporter] Warning -- bundle identifier, using process name ") +
                        program_invocation_short_name));
    EXPECT_TRUE(log.has("[CrashReporter] Warning -- bundle version unavailable"));
}

TEST_F(CrashReporterTest, TheSharedReporterComesFromTheBundleAndIsReturnedByLaterInitialisers)
{
    auto shared = CrashReporter::sharedReporter();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->applicationIdentifier(), device::bundleInfo().identifier);
    EXPECT_EQ(shared->applicationVersion(), device::bundleInfo().version);
    EXPECT_EQ(CrashReporter::sharedReporter(), shared);
    // Once the shared reporter exists, the initialiser returns that same object and the arguments
    // given here have no effect.
    EXPECT_EQ(CrashReporter::initWithApplicationIdentifier("other", "9"), shared);
}

TEST_F(CrashReporterTest, EnablingTwiceAndLateCallbacksAreMisuse)
{
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    // Callbacks are accepted only up to the moment of enabling. The same call is refused further
    // down.
    ASSERT_TRUE(reporter->setCrashCallbacks({}).ok());
    ASSERT_TRUE(reporter->enableCrashReporterAndReturnError().ok());
    EXPECT_TRUE(reporter->isEnabled());
    // Enabling makes the folders itself, so there is no need to populate them first.
    EXPECT_TRUE(fd::directoryExists(reporter->queuedCrashReportDirectory()));
    auto second = reporter->enableCrashReporterAndReturnError();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().domain(), kCrashReporterException);
    EXPECT_EQ(second.error().localizedDescription(), "The crash reporter has alread been enabled");
    // The short form reports the same misuse as false, without the reason.
    EXPECT_FALSE(reporter->enableCrashReporter());
    auto callbacks = reporter->setCrashCallbacks({});
    ASSERT_FALSE(callbacks.ok());
    EXPECT_EQ(callbacks.error().localizedDescription(), "The crash reporter has alread been enabled");
    // Another reporter reaches the signal handler, which refuses a second registration.
    auto other = std::make_shared<CrashReporter>("org.tov.other", "1.0");
    // Made through the constructor, this reporter hasn't been enabled itself, so it passes the
    // check that stopped the first one. The refusal comes from the signal handler, which is shared
    // by the whole process, and so has a different text.
    auto registered = other->enableCrashReporterAndReturnError();
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error().localizedDescription(), "Signal handler has already been registered");
}

TEST_F(CrashReporterTest, ALiveReportOfTheCallingThreadNamesItsCallers)
{
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    // Going through the helper puts two known functions on the stack, the helper and this test's
    // body.
    auto bytes = liveReportFromHere(*reporter);
    ASSERT_TRUE(bytes.ok()) << bytes.error().localizedDescription();
    auto report = CrashReport::initWithData(*bytes);
    ASSERT_TRUE(report.ok()) << report.error().localizedDescription();
    // No signal was raised. A live report fills the required signal fields with this fixed pair.
    EXPECT_EQ((*report)->signalInfo()->name(), "SIGTRAP");
    EXPECT_EQ((*report)->signalInfo()->code(), "TRAP_TRACE");
    EXPECT_NE((*report)->signalInfo()->address(), 0u);
    ReportMessage message = unpackReport(*bytes);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->report_info->user_requested);
    const Crashlog__CrashReport__Thread* crashed = nullptr;
    // The thread the report was asked for is marked as crashed, and that mark is the way to find
    // it among the others.
    for (std::size_t i = 0; i < message->n_threads; ++i)
        if (message->threads[i]->crashed)
            crashed = message->threads[i];
    ASSERT_NE(crashed, nullptr);
    EXPECT_TRUE(framesName(*crashed, "liveReportFromHere"));
    // The TEST_F macro makes a class whose name contains the test's name, so it turns up in the
    // mangled symbol of the test body.
    EXPECT_TRUE(framesName(*crashed, "ALiveReportOfTheCallingThreadNamesItsCallers"));
    // The first 8 bytes are the header and version, which aren't protobuf. The rest must read the
    // same to the protobuf compiler as to the generated C code, and the fallback text can't match
    // by accident.
    EXPECT_EQ(protocDecode(std::string_view(*bytes).substr(8)).value_or("<protoc failed>"), messageText(&message->base));
    EXPECT_TRUE(std::filesystem::is_empty(fd::temporaryDirectory())) << "the temporary file is gone";
}

TEST_F(CrashReporterTest, ALiveReportOfAnotherThreadTakesItsRegistersBySignal)
{
    // Declared first and so destroyed last: the thread is still there while its report is
    // generated.
    ParkedThread worker;
    auto reporter = CrashReporter::initWithApplicationIdentifier("org.tov.client", "1.0");
    auto bytes = reporter->generateLiveReportWithThread(worker.tid());
    ASSERT_TRUE(bytes.ok());
    ReportMessage message = unpackReport(*bytes);
    ASSERT_NE(message, nullptr);
    // Counts the marked threads instead of stopping at one, so a report that marked the calling
    // thread too would fail.
    std::size_t crashedCount = 0;
    for (std::size_t i = 0; i < message->n_threads; ++i) {
        if (!message->threads[i]->crashed)
            continue;
        ++crashedCount;
        EXPECT_GE(message->threads[i]->n_frames, 1u);
        // Registers are recorded for the requested thread although it isn't the one running this
        // code.
        EXPECT_EQ(message->threads[i]->n_registers, 21u);
    }
    EXPECT_EQ(crashedCount, 1u);
}
