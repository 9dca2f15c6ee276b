// The file saver: saves queued on the main thread and read back at once,
// coalesced, replayed over other writers, waited for by direct writes and
// written at exit; saves elsewhere on disk when they return.
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"

#include "support/ChildProcess.h"
#include "support/HeldSaver.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace tov::fd;
using tov::testing::HeldSaver;
namespace fs = std::filesystem;

namespace {

// The file as it is on disk, past any save queued in this process.
std::string onDisk(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<none>";
}

constexpr const char* kSaverChildVariable = "TOV_FILE_SAVER_CHILD_FILE";
const std::string kSavedBefore(64 * 1024, 'o');
const std::string kSavedAfter(64 * 1024, 'n');

// The exiting process of the exit test: this test binary started afresh with
// the variable set. It queues a save on its main thread and exits at once.
int saveAndExitIfAsked()
{
    const char* file = std::getenv(kSaverChildVariable);
    if (!file)
        return 0;
    (void)saveFile(file, kSavedAfter);
    std::exit(0);
}

[[maybe_unused]] const int gSaverChildRan = saveAndExitIfAsked();

// The process of the exit-race test: its saves fail (each target is a
// folder) and are logged by the saver's thread, the first before the exit
// begins, the others while it runs.
constexpr const char* kFailingChildVariable = "TOV_FILE_SAVER_FAILING_CHILD_FOLDER";
constexpr int kFailingSaves = 40;

int saveFailingAndExitIfAsked()
{
    const char* folder = std::getenv(kFailingChildVariable);
    if (!folder)
        return 0;
    auto target = [&](int i) { return fs::path(folder) / ("taken-" + std::to_string(i)); };
    (void)saveFile(target(0), "x");
    while (pendingFileContent(target(0)))
        std::this_thread::yield();
    for (int i = 1; i < kFailingSaves; ++i)
        (void)saveFile(target(i), "x");
    std::exit(0);
}

[[maybe_unused]] const int gFailingChildRan = saveFailingAndExitIfAsked();

// The process of the exit-on-the-saver's-thread test: an edit's lock ends
// the process while a second save waits behind it, and the main thread waits
// for both.
constexpr const char* kExitingChildVariable = "TOV_FILE_SAVER_EXITING_CHILD_FOLDER";
constexpr int kExitInLockStatus = 7;

int exitInALockIfAsked()
{
    const char* folder = std::getenv(kExitingChildVariable);
    if (!folder)
        return 0;
    const fs::path after = fs::path(folder) / "after";
    FileLock exiting = [after]() -> ErrorOr<std::shared_ptr<void>> {
        while (!pendingFileContent(after))
            std::this_thread::yield();
        std::exit(kExitInLockStatus);
    };
    FileEdit unchanged = [](const FileContent& current) -> ErrorOr<FileContent> { return current; };
    (void)editFile(fs::path(folder) / "exiting", unchanged, 0644, exiting);
    (void)saveFile(after, "after");
    flushFileSaves();
    std::exit(0);
}

[[maybe_unused]] const int gExitingChildRan = exitInALockIfAsked();

FileEdit appending(std::string tail)
{
    return
        [tail](const FileContent& current) -> ErrorOr<FileContent> { return FileContent(current.value_or("") + tail); };
}

} // namespace

TEST(FileSaver, AMainThreadSaveIsQueuedAndReadBackAtOnce)
{
    tov::testing::TempDir dir;
    const fs::path file = dir.path() / "defaults.plist";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")));
    HeldSaver held(dir.path());
    ASSERT_TRUE(saveFile(file, "new", 0600));
    ASSERT_TRUE(saveFile(dir.path() / "fresh", "made"));
    EXPECT_EQ(onDisk(file), "old") << "the caller did not write";
    EXPECT_EQ(readFile(file).value(), "new");
    EXPECT_TRUE(fileExists(dir.path() / "fresh"));
    EXPECT_EQ(pendingFilesIn(dir.path()).size(), 3u);

    held.release();
    flushFileSaves();
    EXPECT_EQ(onDisk(file), "new");
    EXPECT_EQ(onDisk(dir.path() / "fresh"), "made");
    EXPECT_EQ(fileAttributes(file)->permissions, 0600u);
    EXPECT_FALSE(pendingFileContent(file));
}

TEST(FileSaver, QueuedSavesOfAPathAreOneWriteTheLastWinning)
{
    tov::testing::TempDir dir;
    const fs::path file = dir.path() / "board";
    int writes = 0;
    FileLock counted = [&writes]() -> ErrorOr<std::shared_ptr<void>> {
        ++writes;
        return std::shared_ptr<void>();
    };
    HeldSaver held(dir.path());
    ASSERT_TRUE(saveFile(file, "first"));
    ASSERT_TRUE(saveFile(file, "a"));
    ASSERT_TRUE(editFile(file, appending("b"), 0644, counted));
    ASSERT_TRUE(editFile(file, appending("c"), 0644, counted));
    EXPECT_EQ(readFile(file).value(), "abc");
    // A removal queued last leaves no file; a save after it one again.
    auto removal = [](const FileContent&) -> ErrorOr<FileContent> { return FileContent(); };
    ASSERT_TRUE(editFile(dir.path() / "gone", removal));
    EXPECT_FALSE(fileExists(dir.path() / "gone"));

    held.release();
    flushFileSaves();
    EXPECT_EQ(onDisk(file), "abc");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(onDisk(dir.path() / "gone"), "<none>");
}

// What another process wrote while an edit was queued is kept under it.
TEST(FileSaver, AnEditIsAppliedAgainOverTheFileAsItIsWhenWritten)
{
    tov::testing::TempDir dir;
    const fs::path file = dir.path() / "defaults.plist";
    ASSERT_TRUE(writeFileAtomically(file, std::string_view("base")));
    HeldSaver held(dir.path());
    ASSERT_TRUE(editFile(file, appending("+mine")));
    EXPECT_EQ(readFile(file).value(), "base+mine");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "theirs";
    held.release();
    flushFileSaves();
    EXPECT_EQ(onDisk(file), "theirs+mine");
}

TEST(FileSaver, ASaveOffTheMainThreadIsOnDiskWhenItReturns)
{
    tov::testing::TempDir dir;
    const fs::path file = dir.path() / "keychain-item";
    std::thread([&] {
        ASSERT_TRUE(saveFile(file, "written", 0600));
        EXPECT_EQ(onDisk(file), "written");
        const ErrorOr<void> missing = saveFile(dir.path() / "no-folder" / "file", "x");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().code(), ENOENT);
    }).join();
}

// A direct write or a removal of a path waits for its queued save, which
// would otherwise land over it.
TEST(FileSaver, DirectWritesAndRemovalsComeAfterTheQueuedSave)
{
    tov::testing::TempDir dir;
    const fs::path written = dir.path() / "written";
    const fs::path removed = dir.path() / "removed";
    HeldSaver held(dir.path());
    ASSERT_TRUE(saveFile(written, "queued"));
    ASSERT_TRUE(saveFile(removed, "queued"));
    std::thread direct([&] {
        EXPECT_TRUE(writeFileAtomically(written, std::string_view("direct")));
        EXPECT_TRUE(removeItem(removed));
    });
    held.release();
    direct.join();
    flushFileSaves();
    EXPECT_EQ(onDisk(written), "direct");
    EXPECT_EQ(onDisk(removed), "<none>");
}

// A normal exit writes what was queued; a kill leaves the old file or the new one, whole.
TEST(FileSaver, AnExitWritesTheQueueAndAKillLeavesAWholeFile)
{
    tov::testing::TempDir dir;
    const fs::path file = dir.path() / "settings.plist";

    ASSERT_TRUE(writeFileAtomically(file, std::string_view(kSavedBefore)));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string variable = std::string(kSaverChildVariable) + "=" + file.string();
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(onDisk(file), kSavedAfter) << "the exit flushes the saves";

    ASSERT_TRUE(writeFileAtomically(file, std::string_view(kSavedBefore)));
    pid = ::fork();
    if (pid == 0) {
        (void)saveFile(file, kSavedAfter);
        ::raise(SIGKILL);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string left = onDisk(file);
    EXPECT_TRUE(left == kSavedBefore || left == kSavedAfter) << left.size() << " bytes, neither file";
}

namespace {

// Polls, yielding, until the condition holds or a bound (only a failing run reaches it) passes.
bool waitUntil(const std::function<bool()>& condition)
{
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > bound)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool waitFor(const std::atomic<bool>& flag)
{
    return waitUntil([&] { return flag.load(); });
}

} // namespace

// Two threads save in a loop so that some save is queued at every moment: each
// write waits until the other thread's next save is queued. A flush waits for
// what was queued before it, not for a queue that never empties.
TEST(FileSaver, AFlushWaitsOnlyForTheSavesQueuedBeforeIt)
{
    tov::testing::TempDir dir;
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    std::atomic<bool> flushed{false};
    std::atomic<bool> boundReached{false};
    std::atomic<int> writes{0};
    auto waitingFor = [&](fs::path other) -> FileLock {
        return [&, other]() -> ErrorOr<std::shared_ptr<void>> {
            while (!flushed.load() && !boundReached.load() && !pendingFileContent(other))
                std::this_thread::yield();
            // Past a few writes the loops wait for the flush: it needs fewer.
            if (++writes > 12 && !boundReached.load() && !waitFor(flushed))
                boundReached = true;
            return std::shared_ptr<void>();
        };
    };
    // Queued before the loops start, and written once one of theirs is queued.
    auto anyLoopSave = [&]() -> ErrorOr<std::shared_ptr<void>> {
        while (!pendingFileContent(first) && !pendingFileContent(second))
            std::this_thread::yield();
        return std::shared_ptr<void>();
    };
    ASSERT_TRUE(editFile(dir.path() / "mine", appending("mine"), 0644, anyLoopSave));
    auto loop = [&](fs::path path, fs::path other) {
        for (int i = 0; !flushed.load() && !boundReached.load(); ++i)
            ASSERT_TRUE(editFile(path, appending("."), 0644, waitingFor(other)));
    };
    std::thread a(loop, first, second);
    std::thread b(loop, second, first);
    flushFileSaves();
    flushed = true;
    a.join();
    b.join();
    EXPECT_FALSE(boundReached) << "the flush waited for saves queued after it";
    EXPECT_EQ(onDisk(dir.path() / "mine"), "mine");
}

// The answer covers the caller's own saves: it comes on the main thread once
// they are written, not before and not after a save queued later, and
// carries their writes' result, not another file's, whether the saves were
// queued on the main thread or waited for on another. A folder removed while
// its save was queued has nothing left to save into: no failure, but logged;
// a folder never made, or a file in its place, is a failure.
TEST(FileSaver, WhenSavesWrittenAnswersTheCallersOwnSaves)
{
    enum class Target { None, Written, IntoRemovedFolder, OverAFolder, IntoMissingFolder, IntoAFileForAFolder };
    enum class SavedOn { MainThread, AnotherThread };
    struct Case {
        const char* name;
        Target other; // saved before, by someone else
        Target mine;
        int code;
        const char* logged; // how the log begins its line on my save, if it has one
    };
    const Case cases[] = {
        {"its own write", Target::None, Target::Written, 0, nullptr},
        {"its own write failed", Target::None, Target::OverAFolder, EISDIR, "Could not save"},
        {"its folder removed meanwhile", Target::None, Target::IntoRemovedFolder, 0, "Not saved"},
        {"its folder never made", Target::None, Target::IntoMissingFolder, ENOENT, "Could not save"},
        {"a file in its folder's place", Target::None, Target::IntoAFileForAFolder, ENOTDIR, "Could not save"},
        {"after another file's failure", Target::OverAFolder, Target::Written, 0, nullptr},
        {"after another file's folder was removed", Target::IntoRemovedFolder, Target::Written, 0, nullptr},
    };
    const std::thread::id mainThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        for (const SavedOn on : {SavedOn::MainThread, SavedOn::AnotherThread}) {
            SCOPED_TRACE(std::string(c.name) + (on == SavedOn::MainThread ? ", on the main thread" : ", on another"));
            tov::testing::TempDir dir;
            tov::testing::LogCapture log;
            const fs::path cache = dir.path() / "cache";
            ASSERT_TRUE(createDirectories(cache));
            ASSERT_TRUE(createDirectories(dir.path() / "taken" / "inside"));
            ASSERT_TRUE(writeFileAtomically(dir.path() / "a-file", std::string_view("")));
            auto target = [&](Target kind, const char* name) {
                if (kind == Target::IntoRemovedFolder)
                    return cache / name;
                if (kind == Target::OverAFolder)
                    return dir.path() / "taken";
                if (kind == Target::IntoMissingFolder)
                    return dir.path() / "never-made" / name;
                if (kind == Target::IntoAFileForAFolder)
                    return dir.path() / "a-file" / name;
                return dir.path() / name;
            };
            const fs::path mine = target(c.mine, "defaults.plist");
            std::optional<ErrorOr<void>> answer;
            bool onMain = false;
            std::jthread saver; // joined even when the test stops early
            {
                HeldSaver held(dir.path());
                if (c.other != Target::None) {
                    ASSERT_TRUE(saveFile(target(c.other, "headers"), "theirs"));
                }
                // The answer is the write's, not what the save returned.
                auto save = [&] {
                    whenSavesWritten(
                        [&] {
                            (void)saveFile(mine, c.name);
                            return ErrorOr<void>();
                        },
                        [&](ErrorOr<void> result) {
                            onMain = std::this_thread::get_id() == mainThread;
                            answer = std::move(result);
                        });
                };
                if (on == SavedOn::MainThread) {
                    save();
                } else {
                    saver = std::jthread(save);
                    ASSERT_TRUE(waitUntil([&] { return pendingFileContent(mine).has_value(); }));
                }
                fs::remove_all(cache);
                EXPECT_FALSE(
                    tov::testing::runMainLoopUntil([&] { return answer.has_value(); }, std::chrono::seconds(0)))
                    << "answered before the save was written";
            }
            std::atomic<bool> answered{false};
            FileLock untilAnswered = [&]() -> ErrorOr<std::shared_ptr<void>> {
                if (!waitFor(answered))
                    return Error::withDescription(kPOSIXErrorDomain, ETIMEDOUT, "never answered");
                return std::shared_ptr<void>();
            };
            ASSERT_TRUE(editFile(dir.path() / "later", appending("later"), 0644, untilAnswered));
            ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answer.has_value(); }));
            answered = true;
            if (saver.joinable())
                saver.join();
            EXPECT_TRUE(onMain);
            EXPECT_EQ(*answer ? 0 : answer->error().code(), c.code);
            if (c.mine == Target::Written) {
                EXPECT_EQ(onDisk(mine), c.name);
            }
            flushFileSaves();
            EXPECT_EQ(onDisk(dir.path() / "later"), "later");
            if (c.logged) {
                const std::vector<std::string> said = log.messages();
                EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& m) {
                    return m.starts_with(c.logged) && m.find(mine.filename().string()) != std::string::npos;
                })) << log.lines();
            }
        }
    }
}

// Saves of one path coalesce into one write, which passes for a folder
// removed meanwhile only if the folder was there when each of them was
// queued: a save queued after the folder went fails the write, for both.
TEST(FileSaver, CoalescedSavesPassForARemovedFolderOnlyIfItWasThereForEach)
{
    tov::testing::TempDir dir;
    const fs::path cache = dir.path() / "cache";
    ASSERT_TRUE(createDirectories(cache));
    std::optional<ErrorOr<void>> first;
    std::optional<ErrorOr<void>> second;
    {
        HeldSaver held(dir.path());
        whenSavesWritten([&] { return saveFile(cache / "defaults.plist", "first"); },
                         [&](ErrorOr<void> result) { first = std::move(result); });
        fs::remove_all(cache);
        whenSavesWritten([&] { return saveFile(cache / "defaults.plist", "second"); },
                         [&](ErrorOr<void> result) { second = std::move(result); });
    }
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return first.has_value() && second.has_value(); }));
    for (const ErrorOr<void>* answer : {&*first, &*second}) {
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error().code(), ENOENT);
    }
}

// What the saves' layer answered (an edit that could not run) is the answer.
TEST(FileSaver, WhenSavesWrittenAnswersAnErrorOfTheSavesThemselves)
{
    std::optional<ErrorOr<void>> answer;
    whenSavesWritten([] { return ErrorOr<void>(Error::withDescription(kPOSIXErrorDomain, EINVAL, "refused")); },
                     [&](ErrorOr<void> result) { answer = std::move(result); });
    ASSERT_TRUE(tov::testing::runMainLoopUntil([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().code(), EINVAL);
}

// The saver's thread ends before the static objects it uses go: an exit with
// failing saves queued, each logged, neither races with the log's end
// (ThreadSanitizer) nor uses it once gone.
TEST(FileSaver, AnExitEndsTheSaverBeforeWhatItUsesGoes)
{
    tov::testing::TempDir dir;
    for (int i = 0; i < kFailingSaves; ++i)
        ASSERT_TRUE(createDirectories(dir.path() / ("taken-" + std::to_string(i)) / "inside"));
    const fs::path errors = dir.path() / "stderr";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string variable = std::string(kFailingChildVariable) + "=" + dir.path().string();
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    char* envp[] = {const_cast<char*>(variable.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string said = onDisk(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.substr(0, 4000);
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said.substr(0, 4000);
    EXPECT_NE(said.find("taken-" + std::to_string(kFailingSaves - 1)), std::string::npos)
        << "the last save was written (and failed) before the exit ended";
}

// A file is one file however it is spelled: a save through a symbolic link to
// its folder, or by a relative path, is read back through the real path, and
// a direct write made there later is not undone by it.
TEST(FileSaver, ASaveIsKeyedByTheFileNotItsSpelling)
{
    tov::testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    ASSERT_TRUE(createDirectories(real));
    fs::create_directory_symlink(real, dir.path() / "link");
    const fs::path file = real / "defaults.plist";
    struct Case {
        const char* name;
        fs::path spelling;
    };
    for (const Case& c : {Case{"through a linked folder", dir.path() / "link" / "defaults.plist"},
                          Case{"relative", fs::relative(file, fs::current_path())}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFileAtomically(file, std::string_view("old")));
        std::thread direct;
        {
            HeldSaver held(dir.path());
            ASSERT_TRUE(saveFile(c.spelling, "saved"));
            EXPECT_EQ(readFile(file).value(), "saved");
            EXPECT_EQ(pendingFilesIn(real), std::vector<fs::path>{file});
            // It waits for the save, which waits for the hold.
            direct = std::thread([&] { EXPECT_TRUE(writeFileAtomically(file, std::string_view("direct"))); });
        }
        direct.join();
        flushFileSaves();
        EXPECT_EQ(onDisk(file), "direct");
    }
}

// An exit called by an edit or a lock, on the saver's own thread, ends the
// process: it does not wait for the write it is in the middle of.
TEST(FileSaver, AnExitOnTheSaversOwnThreadEndsTheProcess)
{
    tov::testing::TempDir dir;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto child = tov::testing::ChildProcess::start(
        {"env", std::string(kExitingChildVariable) + "=" + dir.path().string(), self});
    ASSERT_TRUE(child);
    if (!child->waitForOutput("saves not written: 1", std::chrono::seconds(30))) {
        child->kill(SIGKILL);
        FAIL() << "the exit did not end the process:\n" << child->output();
    }
    const int status = child->wait();
    const std::string said = child->output();
    EXPECT_EQ(status, kExitInLockStatus) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

// With nothing queued, a direct write or removal has nothing to wait for:
// it resolves no path (a walk of every folder above it) on the way.
TEST(FileSaver, DirectWritesWithNothingQueuedResolveNoPath)
{
    tov::testing::TempDir dir;
    flushFileSaves();
    const std::uint64_t before = detail::pathKeysMadeOnThisThread();
    ASSERT_TRUE(writeFileAtomically(dir.path() / "direct", std::string_view("direct")));
    ASSERT_TRUE(removeItem(dir.path() / "direct"));
    EXPECT_EQ(detail::pathKeysMadeOnThisThread(), before);
}
