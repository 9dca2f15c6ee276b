// The file logger and its log-file manager: naming, continuing, rolling by
// size and age with archive marks, pruning, and the file facts.
#include "LogTestSupport.h"

#include "dispatch/Clock.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "support/TestHome.h"
#include "support/log/ExtendedAttributes.h"
#include "support/log/FileLogger.h"
#include "support/log/LogFileManagerDefault.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tov {
namespace {

// Runs the file logger and its log-file manager against real files in a temporary home. Records go
// in through the logging core or straight to the logger, and the tests then read the files, their
// archive marks and the sorted listing. Age is driven by a virtual clock, while birth times
// normally come from the file system, so some checks allow a margin. Work done on the logging
// queue or the logger's queue has to be waited for before its effect is checked. The fixture
// resets the process-wide switches that some tests change.
constexpr double kDay = 24 * 60 * 60;

// Tests share process-wide state through this fixture: the log sink, the attribute support and the
// birth-time support. Whatever a test changes there is undone in the destructor, so tests can run
// in any order.
class FileLoggerTest : public testing::LogCoreFixture {
protected:
    ~FileLoggerTest() override
    {
        uninstallAll(); // while the test's folders still exist
        setExtendedAttributeSupport(ExtendedAttributeSupport::FileSystem);
        LogFileInfo::setBirthTimeSupport(LogFileInfo::BirthTimeSupport::FileSystem);
        // The sink captures this fixture, so it has to go before the mutex and the lines are
        // destroyed.
        fd::setLogSink(nullptr);
    }

    std::filesystem::path logsDir() const { return fd::cachesDirectory() / "Logs"; }

    // The logger's current file, asked on its queue.
    static fd::Ref<LogFileInfo> current(const fd::Ref<FileLogger>& logger)
    {
        fd::Ref<LogFileInfo> info;
        // Waits for the block to finish, so capturing the local by reference is sound and the
        // result is set on return. Code already running on the logger's queue asks the logger
        // directly, as the batch test does.
        logger->loggerQueue()->sync([&] { info = logger->currentLogFileInfo(); });
        return info;
    }
    static std::vector<std::string> sortedNames(const fd::Ref<FileLogger>& logger)
    {
        return logger->logFileManager()->sortedLogFileNames();
    }
    // Platform-log lines, captured.
    void captureLog()
    {
        // Records can arrive from a queue while the test thread reads the lines, hence the lock on
        // both sides.
        fd::setLogSink([this](const fd::LogRecord& r) {
            std::lock_guard lock(logMutex_);
            logLines_.emplace_back(r.message);
        });
    }
    std::vector<std::string> logLines()
    {
        std::lock_guard lock(logMutex_);
        // Returns a copy made under the lock, so the caller can walk it while more lines arrive.
        return logLines_;
    }

    testing::TestHome home_;

private:
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

// The file system stamps birth times in coarse ticks (a few milliseconds), so
// files made in one tick tie. Waits, by probing, until the tick has moved on
// from the newest file in the folder, so that each file made here is newer.
void nextBirthTick(LogFileManagerDefault& manager)
{
    std::vector<fd::Ref<LogFileInfo>> infos = manager.sortedLogFileInfos();
    // The list is sorted newest first, so the front is the one to beat. With no file, or no
    // creation date to compare with, there is nothing to wait for.
    if (infos.empty() || !infos.front()->creationDate())
        return;
    const double newest = infos.front()->creationDate()->secondsSince1970;
    // This name does not match the log-file pattern, so the probe is never listed as a log file.
    const std::filesystem::path probe = std::filesystem::path(manager.logsDirectory()) / "probe";
    // A birth time is fixed when a file is made, so each round must create the probe anew;
    // touching an existing one would never show a later tick.
    for (;;) {
        ::close(::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        std::optional<fd::Date> born = LogFileInfo(probe.string()).creationDate();
        ::unlink(probe.c_str());
        // A probe without a creation date also ends the wait, as the loop could otherwise never
        // finish where birth times cannot be read.
        if (!born || born->secondsSince1970 > newest)
            return;
    }
}

// Makes an archived or plain log file with content, newer than every file before it.
std::string makeLogFile(LogFileManagerDefault& manager, bool archived, std::size_t bytes = 10)
{
    // Has to come before the file is made: two files of the same tick would have no defined order,
    // and the sorting and pruning tests compare exact lists.
    nextBirthTick(manager);
    std::string path = manager.createNewLogFile();
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    std::string content(bytes, 'x');
    // The file holds exactly the bytes asked for, with no time stamp or line end, so tests can
    // rely on its size.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // The mark is stored with the file, not in this short-lived object, so a later lookup by path
    // sees it.
    if (archived)
        LogFileInfo::logFileWithPath(path)->setIsArchived(true);
    return path;
}

TEST(LogFileManagerDefault, LogFileNamesAreLogDashSixUpperCaseHexDigits)
{
    // Six digits are the least, not the exact number: seven pass and five do not. The extension
    // may be missing, but the case of the prefix and of the digits counts.
    const std::pair<const char*, bool> cases[] = {
        {"log-12AB56.txt", true}, {"log-12ab56.txt", false}, {"log-ABCDEF", true},  {"log-ABCDE", false},
        {"log-0000000.txt", true}, {"log-12AB5G.txt", false}, {"Log-12AB56.txt", false}, {"xlog-12AB56.txt", false},
        {"log-", false},          {"", false},
    };
    for (auto [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LogFileManagerDefault::isLogFile(name), expected);
    }
    // The ids vary from call to call, so several are drawn to catch one that is too short or has a
    // lower-case digit.
    for (int i = 0; i < 20; ++i) {
        std::string id = LogFileManagerDefault::generateShortUUID();
        EXPECT_TRUE(LogFileManagerDefault::isLogFile("log-" + id + ".txt")) << id;
    }
}

TEST_F(FileLoggerTest, FreshInstallWritesDefaultLinesToANewFileInCachesLogs)
{
    // This moment is 2026/12/08 08:09:24 in UTC, and its fraction .1234 is cut to 123 in the
    // expected lines. The clock stands still, so both lines carry the same stamp.
    dispatch::VirtualClock clock(fd::Date{1796717364.1234});
    auto logger = fd::make<FileLogger>();
    EXPECT_EQ(logger->loggerName(), "logcore.queue.fileLogger");
    EXPECT_EQ(logger->maximumFileSize(), 1024u * 1024u);
    EXPECT_EQ(logger->rollingFrequency(), kDay);
    EXPECT_FALSE(std::filesystem::exists(logsDir())); // nothing before the first record
    LogCore::addLogger(logger);
    logText(LogDelivery::Asynchronous, "first");
    logText(LogDelivery::Asynchronous, "second ends\n");
    // The records were sent asynchronously; without the flush the file might be read before they
    // are in it.
    LogCore::flushLog();

    std::vector<std::string> names = sortedNames(logger);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(LogFileManagerDefault::isLogFile(names[0]));
    EXPECT_EQ(names[0].size(), std::string("log-ABCDEF.txt").size());
    EXPECT_TRUE(names[0].ends_with(".txt"));
    // The second text already ends with a line end, and only one is written, so no blank line
    // follows.
    EXPECT_EQ(testing::readAll(logsDir() / names[0]),
              "2026/12/08 08:09:24:123  first\n2026/12/08 08:09:24:123  second ends\n");
    EXPECT_FALSE(current(logger)->isArchived());
}

TEST_F(FileLoggerTest, RestartWithinLimitsContinuesTheSameFile)
{
    std::string firstPath;
    {
        // The inner block destroys this logger before the next one is made, which is what stands
        // for a restart. Its file is left without an archive mark, so the next logger may continue
        // it.
        auto logger = fd::make<FileLogger>();
        testing::feed(*logger, testing::record("before restart"));
        firstPath = current(logger)->filePath();
    }
    auto restarted = fd::make<FileLogger>();
    testing::feed(*restarted, testing::record("after restart"));
    EXPECT_EQ(current(restarted)->filePath(), firstPath);
    // The real clock makes the stamps unpredictable, so only the text and line end are searched
    // for.
    std::string content = testing::readAll(firstPath);
    EXPECT_NE(content.find("before restart\n"), std::string::npos);
    EXPECT_NE(content.find("after restart\n"), std::string::npos);
}

TEST_F(FileLoggerTest, RestartAfterTheAgeLimitArchivesTheOldFile)
{
    std::string oldPath;
    {
        auto logger = fd::make<FileLogger>();
        testing::feed(*logger, testing::record("yesterday"));
        oldPath = current(logger)->filePath();
    }
    // The file's birth time is real, so the clock is moved instead: a day plus 60 seconds puts the
    // file a minute past the default limit of one day.
    dispatch::VirtualClock clock(fd::Date::now().addingSeconds(kDay + 60));
    auto restarted = fd::make<FileLogger>();
    testing::feed(*restarted, testing::record("today"));
    EXPECT_NE(current(restarted)->filePath(), oldPath);
    EXPECT_TRUE(LogFileInfo::logFileWithPath(oldPath)->isArchived());
    EXPECT_EQ(testing::readAll(oldPath).find("today"), std::string::npos);
}

TEST_F(FileLoggerTest, RestartAfterTheSizeLimitArchivesTheOldFile)
{
    auto manager = fd::make<LogFileManagerDefault>();
    // Exactly the default limit of 1 MiB: a file that has reached the limit counts as full, not
    // only one beyond it.
    std::string full = makeLogFile(*manager, false, 1024 * 1024);
    auto logger = fd::make<FileLogger>(manager);
    testing::feed(*logger, testing::record("new file"));
    EXPECT_NE(current(logger)->filePath(), full);
    EXPECT_TRUE(LogFileInfo::logFileWithPath(full)->isArchived());
}

TEST_F(FileLoggerTest, TheWriteThatReachesTheSizeLimitFinishesTheFile)
{
    auto logger = fd::make<FileLogger>();
    LogCore::addLogger(logger);
    const std::string chunk(300 * 1024, 'a');
    for (int i = 0; i < 4; ++i)
        logText(LogDelivery::Asynchronous, chunk);
    LogCore::flushLog();
    // Three chunks stay under 1 MiB; the fourth reaches it and finishes the file.
    std::vector<fd::Ref<LogFileInfo>> infos = logger->logFileManager()->sortedLogFileInfos();
    // Finishing a file does not make the next one. There is one file until another record arrives,
    // and then two.
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0]->isArchived());
    EXPECT_GE(infos[0]->fileSize(), 1024u * 1024u);

    logText(LogDelivery::Synchronous, "next");
    infos = logger->logFileManager()->sortedLogFileInfos();
    ASSERT_EQ(infos.size(), 2u);
    // The listing is newest first, so index 0 is now the new file and the archived one has moved
    // to index 1.
    EXPECT_FALSE(infos[0]->isArchived());
    EXPECT_NE(testing::readAll(infos[0]->filePath()).find("  next\n"), std::string::npos);
}

TEST_F(FileLoggerTest, ARunOfRecordsIsWrittenAtItsEndAndARollInsideItWritesWhatWasHeld)
{
    auto logger = fd::make<FileLogger>();
    logger->setMaximumFileSize(200);
    testing::settle(*logger);
    std::string firstPath;
    std::string duringRun;
    // The whole run happens in one block on the logger's queue, so no other work can come between
    // its start and its end.
    logger->loggerQueue()->sync([&] {
        logger->willLogBatch();
        logger->logMessage(testing::record("one"));
        firstPath = logger->currentLogFileInfo()->filePath();
        duringRun = testing::readAll(firstPath);
        // With "one" held back, this record takes the file past 200 bytes. Both lines must be
        // written to the first file before it is closed, or "one" would be lost or end up in the
        // second file.
        logger->logMessage(testing::record(std::string(200, 'c'))); // reaches the limit
        logger->logMessage(testing::record("three"));
        duringRun += "|" + testing::readAll(logger->currentLogFileInfo()->filePath());
        logger->didLogBatch();
    });
    // Both reads inside the run found an empty file: first with "one" held, then, in the new file,
    // with "three" held. That leaves only the separator.
    EXPECT_EQ(duringRun, "|");
    const std::string first = testing::readAll(firstPath);
    EXPECT_NE(first.find("  one\n"), std::string::npos);
    EXPECT_TRUE(first.ends_with(std::string(200, 'c') + "\n"));
    EXPECT_TRUE(LogFileInfo::logFileWithPath(firstPath)->isArchived());
    const fd::Ref<LogFileInfo> second = current(logger);
    EXPECT_NE(second->filePath(), firstPath);
    EXPECT_TRUE(testing::readAll(second->filePath()).ends_with("  three\n"));

    // Outside a run every record is written as it comes.
    testing::feed(*logger, testing::record("four"));
    EXPECT_TRUE(testing::readAll(second->filePath()).ends_with("  four\n"));
}

// Secrets never reach the file, whether a line is held for its run or written at once.
TEST_F(FileLoggerTest, LinesAreRedactedInsideAndOutsideARun)
{
    dispatch::VirtualClock clock(fd::Date{1796717364.1234});
    auto logger = fd::make<FileLogger>();
    testing::settle(*logger);
    // The cases cover a secret that ends at "&", one that runs to the end of the line and keeps
    // its line end, an empty record, which still gets a stamp and a line, and a text with nothing
    // to hide.
    const char* texts[] = {"login pwd=123456&x=1", "Authorization: Bearer abc\n", "", "plain"};
    const std::string lines = "2026/12/08 08:09:24:123  login pwd=***&x=1\n"
                              "2026/12/08 08:09:24:123  Authorization: ***\n"
                              "2026/12/08 08:09:24:123  \n"
                              "2026/12/08 08:09:24:123  plain\n";
    logger->loggerQueue()->sync([&] {
        logger->willLogBatch();
        for (const char* text : texts)
            logger->logMessage(testing::record(text));
        logger->didLogBatch();
    });
    for (const char* text : texts)
        testing::feed(*logger, testing::record(text));
    // The same four records went in twice, first held as a run and then one by one. With the clock
    // standing still, the two halves must be identical.
    EXPECT_EQ(testing::readAll(current(logger)->filePath()), lines + lines);
}

TEST_F(FileLoggerTest, LoweringTheSizeLimitFinishesAFileAlreadyBeyondIt)
{
    auto logger = fd::make<FileLogger>();
    testing::feed(*logger, testing::record(std::string(100, 'b')));
    auto first = current(logger);
    // The file holds at least the 100 letters, so it is beyond the new limit at once. No further
    // record is needed to finish it.
    logger->setMaximumFileSize(50);
    EXPECT_EQ(logger->maximumFileSize(), 50u);
    EXPECT_TRUE(first->isArchived());
}

TEST_F(FileLoggerTest, AgeTimerFinishesTheFileOnTheVirtualClock)
{
    dispatch::VirtualClock clock;
    auto logger = fd::make<FileLogger>();
    LogCore::addLogger(logger);
    logText(LogDelivery::Synchronous, "morning");
    // Kept from before the roll, because the logger's current file is a different one afterwards.
    fd::Ref<LogFileInfo> first = current(logger);
    clock.advance(kDay / 2);
    EXPECT_FALSE(first->isArchived());
    // The file was born a moment after the virtual clock stood still; a second covers it.
    clock.advance(kDay / 2 + 1);
    EXPECT_TRUE(first->isArchived());
    logText(LogDelivery::Synchronous, "next day");
    EXPECT_EQ(testing::readAll(first->filePath()).find("next day"), std::string::npos);
}

TEST_F(FileLoggerTest, WithoutAnAgeLimitTheFileStaysUntilOneIsSet)
{
    dispatch::VirtualClock clock;
    auto logger = fd::make<FileLogger>();
    // Zero switches the age limit off, so three days pass without a roll.
    logger->setRollingFrequency(0);
    testing::feed(*logger, testing::record("x"));
    fd::Ref<LogFileInfo> file = current(logger);
    clock.advance(3 * kDay);
    EXPECT_FALSE(file->isArchived());
    // The file is already three days old, so the new limit of one day applies at once and does not
    // start counting from here.
    logger->setRollingFrequency(kDay);
    testing::settle(*logger);
    EXPECT_TRUE(file->isArchived());
}

TEST_F(FileLoggerTest, ShorterRollingFrequencyFinishesAnOldEnoughFile)
{
    dispatch::VirtualClock clock;
    auto logger = fd::make<FileLogger>();
    testing::feed(*logger, testing::record("x"));
    fd::Ref<LogFileInfo> first = current(logger);
    clock.advance(120);
    // At 120 seconds the file is past the new limit of 60. No settle follows, so the check below
    // relies on the change having taken effect by the time the getter returns.
    logger->setRollingFrequency(60);
    EXPECT_EQ(logger->rollingFrequency(), 60);
    EXPECT_TRUE(first->isArchived());
}

TEST_F(FileLoggerTest, ExplicitRollAndRemovalFinishTheFile)
{
    auto logger = fd::make<FileLogger>();
    LogCore::addLogger(logger);
    logText(LogDelivery::Synchronous, "one");
    fd::Ref<LogFileInfo> first = current(logger);
    logger->rollLogFile();
    // The roll is carried out on the logger's queue, so the mark can only be checked after waiting
    // for it.
    testing::settle(*logger);
    EXPECT_TRUE(first->isArchived());
    logText(LogDelivery::Synchronous, "two");
    fd::Ref<LogFileInfo> second = current(logger);
    EXPECT_NE(second->filePath(), first->filePath());
    LogCore::removeLogger(logger);
    // Removal passes through two queues: the flush waits for the logging core to let go of the
    // logger, and the settle after it for the logger to finish its file. The order matters.
    LogCore::flushLog();
    testing::settle(*logger);
    EXPECT_TRUE(second->isArchived());
}

TEST_F(FileLoggerTest, PruningKeepsTheFileInUseAndTheNewestArchivedOnes)
{
    auto manager = fd::make<LogFileManagerDefault>();
    manager->setMaximumNumberOfLogFiles(0); // keep all while building the fixture
    LogCore::flushLog();
    std::vector<std::string> archived;
    for (int i = 0; i < 6; ++i)
        archived.push_back(makeLogFile(*manager, true));
    // Made last and without a mark, this file is the newest and plays the one in use.
    std::string inUse = makeLogFile(*manager, false);
    EXPECT_EQ(manager->unsortedLogFilePaths().size(), 7u);

    manager->setMaximumNumberOfLogFiles(5);
    LogCore::flushLog(); // the pruning runs on the logging queue
    std::vector<std::string> left = manager->sortedLogFilePaths();
    std::vector<std::string> expected = {inUse};
    for (int i = 5; i >= 1; --i)
        expected.push_back(archived[i]);
    // Of seven files six are left, although the maximum is 5: the file in use is kept on top of
    // the five newest archived ones. Only archived[0] goes.
    EXPECT_EQ(left, expected);

    manager->setMaximumNumberOfLogFiles(2);
    LogCore::flushLog();
    // The same rule with 2 leaves three files.
    EXPECT_EQ(manager->sortedLogFilePaths(), (std::vector<std::string>{inUse, archived[5], archived[4]}));
}

TEST_F(FileLoggerTest, ZeroMaximumKeepsEveryFile)
{
    auto manager = fd::make<LogFileManagerDefault>();
    manager->setMaximumNumberOfLogFiles(0);
    LogCore::flushLog();
    for (int i = 0; i < 8; ++i)
        makeLogFile(*manager, true);
    // Called directly, so the pruning is done on return. Zero means no maximum, not that no file
    // may stay.
    manager->deleteOldLogFiles();
    EXPECT_EQ(manager->unsortedLogFileNames().size(), 8u);
}

TEST_F(FileLoggerTest, ListingIgnoresOtherFilesAndSortsNewestFirst)
{
    auto manager = fd::make<LogFileManagerDefault>();
    std::string older = makeLogFile(*manager, true);
    std::string newer = makeLogFile(*manager, false);
    // The names are a near miss with lower-case digits, a plain file and a hidden one. The listing
    // must pass over all three.
    for (const char* other : {"log-12ab56.txt", "notes.txt", ".hidden"})
        ::close(::open((logsDir() / other).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    EXPECT_EQ(manager->sortedLogFilePaths(), (std::vector<std::string>{newer, older}));
    std::vector<std::string> names = manager->unsortedLogFileNames();
    // The unsorted listing promises no order, so both sides are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {std::filesystem::path(older).filename(),
                                         std::filesystem::path(newer).filename()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(FileLoggerTest, ManagerHearsOfArchivedFiles)
{
    // Records which hook is called for which file. The lists have no lock, so they are read only
    // after the logger's queue has settled.
    class Listening : public LogFileManagerDefault {
    public:
        void didArchiveLogFile(const std::string& path) override { archived.push_back(path); }
        void didRollAndArchiveLogFile(const std::string& path) override { rolled.push_back(path); }
        std::vector<std::string> archived, rolled;
    };
    auto manager = fd::make<Listening>();
    // At 2000 bytes this file is over the limit of 1000 set below. The first record finds it full
    // and archives it, which calls the first hook; the explicit roll of the second file calls the
    // other one.
    std::string full = makeLogFile(*manager, false, 2000);
    auto logger = fd::make<FileLogger>(manager);
    logger->setMaximumFileSize(1000);
    testing::settle(*logger);
    testing::feed(*logger, testing::record("a"));
    std::string second = current(logger)->filePath();
    logger->rollLogFile();
    testing::settle(*logger);
    EXPECT_EQ(manager->archived, std::vector<std::string>{full});
    EXPECT_EQ(manager->rolled, std::vector<std::string>{second});
}

TEST_F(FileLoggerTest, ArchiveMarkIsAUserExtendedAttribute)
{
    auto manager = fd::make<LogFileManagerDefault>();
    std::string path = makeLogFile(*manager, false);
    auto info = LogFileInfo::logFileWithPath(path);
    EXPECT_FALSE(info->isArchived());
    info->setIsArchived(true);
    // With a size of 0, getxattr returns the length of the value. Here 0 means that the mark
    // exists and is empty; a missing attribute would give -1.
    EXPECT_EQ(::getxattr(path.c_str(), "user.logcore.log.archived", nullptr, 0), 0);
    EXPECT_TRUE(LogFileInfo::logFileWithPath(path)->isArchived()); // survives: kept with the file
    info->setIsArchived(false);
    EXPECT_FALSE(info->isArchived());
    info->setIsArchived(false); // removing an absent mark is no failure
    EXPECT_TRUE(logLines().empty());
}

TEST_F(FileLoggerTest, WithoutExtendedAttributesMarksLiveInMarkerFiles)
{
    captureLog();
    // Has to be set before any file is made, so that every mark in this test goes to a marker
    // file.
    setExtendedAttributeSupport(ExtendedAttributeSupport::MarkerFilesOnly);
    auto manager = fd::make<LogFileManagerDefault>();
    manager->setMaximumNumberOfLogFiles(1);
    LogCore::flushLog();
    std::string oldest = makeLogFile(*manager, true);
    std::string middle = makeLogFile(*manager, true);
    auto info = LogFileInfo::logFileWithPath(middle);
    EXPECT_TRUE(info->isArchived());
    EXPECT_TRUE(LogFileInfo::logFileWithPath(middle)->isArchived());
    // The file counts as archived although it carries no attribute, so the mark must come from
    // elsewhere.
    EXPECT_NE(::getxattr(middle.c_str(), "user.logcore.log.archived", nullptr, 0), 0);

    // The mark follows a rename.
    info->renameFile("log-FFFFFF.txt");
    EXPECT_TRUE(info->isArchived());
    EXPECT_EQ(info->fileName(), "log-FFFFFF.txt");

    // Pruning takes the marker with its file.
    manager->deleteOldLogFiles();
    EXPECT_FALSE(std::filesystem::exists(oldest));
    // The marker lies beside its file as a hidden one: log-12AB56.txt would have
    // .log-12AB56.txt.logcore.log.archived. If pruning left it behind, a later file of that name
    // would look archived from the start.
    EXPECT_FALSE(std::filesystem::exists(logsDir() / ("." + std::filesystem::path(oldest).filename().string() +
                                                      ".logcore.log.archived")));

    // The logger works as before: a rolled file is marked.
    auto logger = fd::make<FileLogger>(manager);
    testing::feed(*logger, testing::record("x"));
    auto first = current(logger);
    logger->rollLogFile();
    testing::settle(*logger);
    EXPECT_TRUE(first->isArchived());

    // Reported once, not on every mark.
    std::vector<std::string> reports = logLines();
    // Three files were marked by now, yet the log holds a single line.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("Extended attributes are not supported for " + logsDir().string()))
        << reports[0];
}

TEST_F(FileLoggerTest, FileFactsAndTheirDescription)
{
    dispatch::VirtualClock clock;
    auto manager = fd::make<LogFileManagerDefault>();
    std::string path = makeLogFile(*manager, true, 42);
    auto info = LogFileInfo::logFileWithPath(path);
    EXPECT_EQ(info->fileName(), std::filesystem::path(path).filename().string());
    EXPECT_EQ(info->fileSize(), 42u);
    ASSERT_TRUE(info->creationDate());
    // The birth time comes from the file system and the date from the test's clock, so they agree
    // only roughly. The age below has the same margin.
    EXPECT_NEAR(info->creationDate()->secondsSince1970, fd::Date::now().secondsSince1970, 60);
    ASSERT_TRUE(info->modificationDate());
    clock.advance(3600);
    EXPECT_NEAR(info->age(), 3600, 60);

    std::string description = info->description();
    // Only the presence of the keys is checked, as the values change from run to run.
    for (const char* key : {"filePath", "fileName", "fileAttributes", "creationDate", "modificationDate", "fileSize",
                            "age", "isArchived"})
        EXPECT_NE(description.find(key), std::string::npos) << key << " in " << description;

    // Two separate objects for one path are equal, and the second path shows that the file need
    // not exist to be compared.
    EXPECT_TRUE(info->isEqual(*LogFileInfo::logFileWithPath(path)));
    EXPECT_FALSE(info->isEqual(*LogFileInfo::logFileWithPath(path + "x")));

    auto newer = LogFileInfo::logFileWithPath(makeLogFile(*manager, false));
    EXPECT_TRUE(newer->reverseCompareByCreationDate(*info) < 0); // the newer file sorts first
    EXPECT_TRUE(info->reverseCompareByCreationDate(*newer) > 0);
    EXPECT_TRUE(info->reverseCompareByCreationDate(*info) == 0);
}

TEST_F(FileLoggerTest, FailuresGoToThePlatformLogAndLoggingGoesOn)
{
    captureLog();
    // The logs folder cannot be made below a plain file.
    std::filesystem::path blocker = home_.path() / "blocker";
    ::close(::open(blocker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    auto manager = fd::make<LogFileManagerDefault>((blocker / "Logs").string());
    auto logger = fd::make<FileLogger>(manager);
    // Neither record can be written, and the second shows that the logger still accepts work after
    // the first failure.
    testing::feed(*logger, testing::record("goes nowhere"));
    testing::feed(*logger, testing::record("still nowhere"));

    auto missing = LogFileInfo::logFileWithPath((home_.path() / "missing.txt").string());
    missing->renameFile("other.txt");
    // The object takes the new name even though the rename failed, which is why the later messages
    // speak of other.txt and not of missing.txt.
    EXPECT_EQ(missing->fileName(), "other.txt");
    missing->setIsArchived(true);
    EXPECT_FALSE(missing->creationDate());
    // Without a creation date the age is 0, so a missing file never looks old enough to be rolled.
    EXPECT_EQ(missing->age(), 0);

    std::vector<std::string> lines = logLines();
    // Compares only the start of each line, since the rest holds paths or system texts that differ
    // between machines. The error 2 below is ENOENT: no such file.
    auto has = [&](std::string_view start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(has("FileLogManagerDefault: Error creating logsDirectory: "));
    EXPECT_TRUE(has("LogFileInfo: Error renaming file (missing.txt): "));
    EXPECT_TRUE(has("LogFileInfo: setxattr(logcore.log.archived, other.txt): error = 2"));
    EXPECT_TRUE(has("LogFileInfo: creationDate(other.txt): getattrlist result = "));
}

TEST_F(FileLoggerTest, ALoggerWhoseFolderBecomesWritableStartsWriting)
{
    captureLog();
    // At first the logs folder cannot be made below a plain file.
    const std::filesystem::path parent = home_.path() / "late";
    ::close(::open(parent.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    auto manager = fd::make<LogFileManagerDefault>((parent / "Logs").string());
    auto logger = fd::make<FileLogger>(manager);
    testing::feed(*logger, testing::record("goes nowhere"));
    // Stops here if a file was made after all, as the rest of the test would then prove nothing.
    ASSERT_TRUE(manager->unsortedLogFilePaths().empty());

    // With the plain file gone, the folder can be made. The logger must try again at the next
    // record and not remember its first failure; the earlier record is not written later.
    std::filesystem::remove(parent);
    testing::feed(*logger, testing::record("arrives"));
    std::vector<std::string> paths = manager->unsortedLogFilePaths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(testing::readAll(paths[0]).ends_with("  arrives\n")) << testing::readAll(paths[0]);
}

// Without birth times the time recorded when a file was made stands in: in
// an extended attribute, or a marker file where there are none either.
TEST_F(FileLoggerTest, WithoutBirthTimesFilesAgeAndPruneByTheirRecordedCreation)
{
    LogFileInfo::setBirthTimeSupport(LogFileInfo::BirthTimeSupport::None);
    const ExtendedAttributeSupport supports[] = {ExtendedAttributeSupport::FileSystem,
                                                 ExtendedAttributeSupport::MarkerFilesOnly};
    int round = 0;
    for (ExtendedAttributeSupport support : supports) {
        SCOPED_TRACE(round);
        setExtendedAttributeSupport(support);
        // Made anew in each pass, so both kinds of support start at the same time and can share
        // the expected dates.
        dispatch::VirtualClock clock(fd::Date{1796717364});
        // Each pass gets its own folder, Logs0 and then Logs1, so the second does not list files
        // left by the first.
        auto manager = fd::make<LogFileManagerDefault>((home_.path() / ("Logs" + std::to_string(round++))).string());
        manager->setMaximumNumberOfLogFiles(0);
        std::vector<std::string> made;
        for (int i = 0; i < 4; ++i) {
            made.push_back(makeLogFile(*manager, true));
            // The files are made at 364, 374, 384 and 394 (last three digits), and the clock ends
            // at 404. So made[1] dates from 374, and made[0] is 404 - 364 = 40 seconds old.
            clock.advance(10);
        }
        EXPECT_EQ(LogFileInfo(made[1]).creationDate(), fd::Date{1796717374});
        EXPECT_EQ(LogFileInfo(made[0]).age(), 40);
        // A rename keeps the recorded time.
        auto renamed = LogFileInfo::logFileWithPath(made[0]);
        renamed->renameFile("log-000000.txt");
        // The rename changed the path, so the list is updated before it is used for the expected
        // order.
        made[0] = renamed->filePath();
        EXPECT_EQ(LogFileInfo(made[0]).creationDate(), fd::Date{1796717364});
        EXPECT_EQ(manager->sortedLogFilePaths(), (std::vector<std::string>{made[3], made[2], made[1], made[0]}));

        manager->setMaximumNumberOfLogFiles(2);
        LogCore::flushLog();
        // All four are archived and none is in use, so exactly the two newest stay.
        EXPECT_EQ(manager->sortedLogFilePaths(), (std::vector<std::string>{made[3], made[2]}));

        // The logger finishes its file by age on the virtual clock.
        auto logger = fd::make<FileLogger>(manager);
        logger->setRollingFrequency(60);
        LogCore::addLogger(logger);
        logText(LogDelivery::Synchronous, "now");
        fd::Ref<LogFileInfo> first = current(logger);
        // Equal to the last digit, as the recorded time is read from the virtual clock. That also
        // lets the roll be pinned to the second: not at 59, but at 60.
        EXPECT_EQ(first->creationDate(), fd::Date::now());
        clock.advance(59);
        EXPECT_FALSE(first->isArchived());
        clock.advance(1);
        EXPECT_TRUE(first->isArchived());
        // The core would otherwise keep this logger installed, and it would also receive the
        // record of the next pass.
        LogCore::removeLogger(logger);
    }
}

} // namespace
} // namespace tov
