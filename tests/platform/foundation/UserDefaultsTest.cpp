// User defaults: typed access, removal, persistence, the merge with other
// processes, corrupt files and the standard instance.
#include "foundation/UserDefaults.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/StorageTrouble.h"

#include "support/LogCapture.h"
#include "support/OtherUser.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tov::fd;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TOV_DEFAULTS_CHILD_FILE";

// The second process of the cross-process test: this same test binary,
// started with kChildVariable set. It checks what the parent synchronised,
// changes some keys, synchronises and exits before the tests would run.
// Exit codes: 0 all seen, 2 and up a missing or wrong parent value.
int runAsChildIfAsked()
{
    const char* file = std::getenv(kChildVariable);
    if (!file)
        return 0;
    int code = 0;
    {
        UserDefaults defaults{fs::path(file)};
        if (defaults.text("fromParent") != "hello")
            code = 2;
        else if (defaults.integer("count") != 1)
            code = 3;
        else if (!defaults.boolean("removedByChild"))
            code = 4;
        else if (defaults.loadError())
            code = 5;
        else if (!defaults.set("fromChild", "from the child").ok() || !defaults.set("count", 2).ok())
            code = 6;
        defaults.remove("removedByChild");
        if (code == 0 && !defaults.synchronize().ok())
            code = 7;
    }
    // _exit skips the exit's flush of the saves queued on this, the main thread.
    flushFileSaves();
    ::_exit(code);
}

[[maybe_unused]] const int gChildRan = runAsChildIfAsked();

// Runs the child above on `file` and answers its exit code.
int runChild(const fs::path& file)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + file.string());
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string threadKey(int thread, int i)
{
    std::string key = std::to_string(thread);
    key += '-';
    key += std::to_string(i);
    return key;
}

void expectSame(const Value& actual, const Value& expected, const std::string& what)
{
    EXPECT_EQ(actual.kind(), expected.kind()) << what;
    EXPECT_TRUE(actual == expected) << what << ": " << actual.description();
}

} // namespace

TEST(UserDefaults, StoredValuesSurviveAFreshInstance)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    const std::pair<const char*, Value> cases[] = {
        {"string", Value("首次 launch")},
        {"integer", Value(1800)},
        {"negative", Value(-5)},
        {"bool", Value(true)},
        {"double", Value(0.5)},
        {"data", Value::data(std::string_view("\x00\x01\x02", 3))},
        {"date", Value(Date{1704164645})},
        {"array", Value::array({Value("a"), Value(2)})},
        {"dictionary", Value::dictionary({{"k", Value::array({})}})},
    };
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.loadError());
        for (const auto& [key, value] : cases) {
            ASSERT_TRUE(defaults.set(key, value).ok()) << key;
            expectSame(defaults.object(key), value, key);
        }
        ASSERT_TRUE(defaults.synchronize().ok());
    }
    UserDefaults again(file);
    EXPECT_FALSE(again.loadError());
    for (const auto& [key, value] : cases)
        expectSame(again.object(key), value, key);
    // Synchronised on the main thread, the file is written in the background.
    flushFileSaves();
    EXPECT_EQ(fileAttributes(file)->permissions, 0600u);
}

TEST(UserDefaults, RemoveAndNilBothDeleteTheKey)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("LoginUser", Value::data(std::string_view("archive"))).ok());
    ASSERT_TRUE(defaults.set("firstLaunch", true).ok());
    ASSERT_TRUE(defaults.synchronize().ok());

    ASSERT_TRUE(defaults.set("LoginUser", Value()).ok());
    defaults.remove("firstLaunch");
    defaults.remove("neverThere");
    EXPECT_TRUE(defaults.object("LoginUser").isNil());
    EXPECT_TRUE(defaults.object("firstLaunch").isNil());
    ASSERT_TRUE(defaults.synchronize().ok());

    auto onDisk = PropertyList::readFromFile(file);
    ASSERT_TRUE(onDisk.ok());
    EXPECT_TRUE(onDisk->isDictionary());
    EXPECT_EQ(onDisk->size(), 0u);
}

TEST(UserDefaults, TypedReadsConvertLikeThePhone)
{
    tov::testing::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.plist");
    struct Case {
        const char* key;
        Value stored;
        std::optional<std::string> text;
        std::int64_t integer;
        bool boolean;
        double real;
    } cases[] = {
        {"text number", Value("42"), "42", 42, true, 42},
        {"text word", Value("YES"), "YES", 0, true, 0},
        {"text zero", Value("0"), "0", 0, false, 0},
        {"integer", Value(7), "7", 7, true, 7},
        {"real", Value(2.75), "2.75", 2, true, 2.75},
        {"true", Value(true), "1", 1, true, 1},
        {"false", Value(false), "0", 0, false, 0},
        {"data", Value::data(std::string_view("12")), std::nullopt, 0, false, 0},
        {"date", Value(Date{5}), std::nullopt, 0, false, 0},
        {"array", Value::array({Value(1)}), std::nullopt, 0, false, 0},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(defaults.set(c.key, c.stored).ok()) << c.key;
    for (const Case& c : cases) {
        EXPECT_EQ(defaults.text(c.key), c.text) << c.key;
        EXPECT_EQ(defaults.integer(c.key), c.integer) << c.key;
        EXPECT_EQ(defaults.boolean(c.key), c.boolean) << c.key;
        EXPECT_EQ(defaults.real(c.key), c.real) << c.key;
    }
    // Kind-checked reads answer only their own kind.
    EXPECT_EQ(defaults.date("date"), Date{5});
    EXPECT_FALSE(defaults.date("integer"));
    EXPECT_EQ(defaults.data("data").bytes().size(), 2u);
    EXPECT_TRUE(defaults.data("text number").isNil());
    EXPECT_EQ(defaults.array("array").size(), 1u);
    EXPECT_TRUE(defaults.array("data").isNil());
    ASSERT_TRUE(defaults.set("dict", Value::dictionary({{"a", Value(1)}})).ok());
    EXPECT_EQ(defaults.dictionary("dict")["a"].asInt(), 1);
    EXPECT_TRUE(defaults.dictionary("array").isNil());
    // A missing key reads as empty everywhere.
    EXPECT_TRUE(defaults.object("missing").isNil());
    EXPECT_FALSE(defaults.text("missing"));
    EXPECT_EQ(defaults.integer("missing"), 0);
    EXPECT_FALSE(defaults.boolean("missing"));
    EXPECT_EQ(defaults.real("missing"), 0.0);
}

TEST(UserDefaults, RefusesValuesTheFileCannotHold)
{
    tov::testing::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.plist");
    ASSERT_TRUE(defaults.set("kept", 1).ok());
    const std::pair<std::string, Value> cases[] = {
        {"kept", Value::null()},
        {"kept", Value(make<Object>())},
        {"kept", Value::array({Value(1), Value::null()})},
        {"kept", Value(std::string_view("\xff"))},
        {"bad\x01key", Value(1)},
    };
    for (const auto& [key, value] : cases) {
        auto r = defaults.set(key, value);
        ASSERT_FALSE(r.ok()) << value.description();
        EXPECT_EQ(r.error().domain(), kPropertyListErrorDomain);
    }
    EXPECT_EQ(defaults.object("kept"), Value(1));
    EXPECT_TRUE(defaults.object("bad\x01key").isNil());
    EXPECT_TRUE(defaults.synchronize().ok());
}

TEST(UserDefaults, OthersSeeChangesOnlyAfterSynchronize)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    UserDefaults writer(file);
    ASSERT_TRUE(writer.set("LaseUnreadMessageDateTime", "2024-01-02 00:00:00").ok());
    EXPECT_TRUE(UserDefaults(file).object("LaseUnreadMessageDateTime").isNil());
    ASSERT_TRUE(writer.synchronize().ok());
    EXPECT_EQ(UserDefaults(file).text("LaseUnreadMessageDateTime"), "2024-01-02 00:00:00");
}

TEST(UserDefaults, SynchronizeMergesWithWhatOthersWrote)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    {
        UserDefaults seed(file);
        ASSERT_TRUE(seed.set("both", "seed").ok());
        ASSERT_TRUE(seed.set("removedElsewhere", 1).ok());
        ASSERT_TRUE(seed.set("untouched", 1).ok());
        ASSERT_TRUE(seed.synchronize().ok());
    }
    UserDefaults mine(file);
    UserDefaults theirs(file);
    ASSERT_TRUE(theirs.set("both", "theirs").ok());
    ASSERT_TRUE(theirs.set("theirsOnly", 2).ok());
    theirs.remove("removedElsewhere");
    ASSERT_TRUE(theirs.synchronize().ok());

    ASSERT_TRUE(mine.set("both", "mine").ok());
    ASSERT_TRUE(mine.set("mineOnly", 3).ok());
    ASSERT_TRUE(mine.synchronize().ok());

    // Keys changed here win; everything else is as the file has it.
    EXPECT_EQ(mine.text("both"), "mine");
    EXPECT_EQ(mine.integer("theirsOnly"), 2);
    EXPECT_EQ(mine.integer("mineOnly"), 3);
    EXPECT_TRUE(mine.object("removedElsewhere").isNil());
    EXPECT_EQ(mine.integer("untouched"), 1);

    // A synchronize with no local changes only takes in the file.
    ASSERT_TRUE(theirs.synchronize().ok());
    EXPECT_EQ(theirs.text("both"), "mine");
    EXPECT_EQ(theirs.integer("mineOnly"), 3);
}

TEST(UserDefaults, ASecondProcessSeesWhatTheFirstSynchronised)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "config" / "defaults.plist";
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("fromParent", "hello").ok());
    ASSERT_TRUE(defaults.set("count", 1).ok());
    ASSERT_TRUE(defaults.set("removedByChild", true).ok());
    ASSERT_TRUE(defaults.set("parentOnly", 5).ok());
    ASSERT_TRUE(defaults.synchronize().ok());

    // Another process reads the disk: the background write must be there.
    flushFileSaves();
    ASSERT_EQ(runChild(file), 0);

    // Until this process synchronises it keeps its own view.
    EXPECT_TRUE(defaults.object("fromChild").isNil());
    ASSERT_TRUE(defaults.set("count", 10).ok());
    ASSERT_TRUE(defaults.synchronize().ok());
    EXPECT_EQ(defaults.text("fromChild"), "from the child");
    EXPECT_EQ(defaults.integer("count"), 10);
    EXPECT_TRUE(defaults.object("removedByChild").isNil());
    EXPECT_EQ(defaults.integer("parentOnly"), 5);
    EXPECT_EQ(UserDefaults(file).integer("count"), 10);
}

TEST(UserDefaults, CorruptFileIsReportedAndKept)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not XML", "\x01garbage"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"not a dictionary", "<plist><array/></plist>"},
    };
    std::vector<fs::path> copies = {dir.path() / "defaults.plist.corrupt", dir.path() / "defaults.plist.corrupt.1",
                                    dir.path() / "defaults.plist.corrupt.2"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(writeFileAtomically(file, c.bytes).ok());
        std::vector<StorageTrouble> told;
        setStorageTroubleHandler([&](StorageTrouble trouble) { told.push_back(trouble); });
        tov::testing::LogCapture log;
        UserDefaults defaults(file);
        setStorageTroubleHandler(nullptr);
        // Said: the person is told once, the log names both files.
        EXPECT_EQ(told, std::vector{StorageTrouble::DamagedSetAside}) << c.name;
        EXPECT_TRUE(log.hasPrefix("The user defaults file \"" + file.string() + "\" could not be read (")) << c.name;
        EXPECT_NE(log.messages().at(0).find("; it was kept as \"" + copies[i].string() + "\""), std::string::npos)
            << c.name;
        auto error = defaults.loadError();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), kPropertyListErrorDomain) << c.name;
        EXPECT_EQ(error->userInfo()["CorruptCopyPath"].text(), copies[i].string()) << c.name;
        EXPECT_NE(error->localizedDescription().find(copies[i].string()), std::string::npos) << c.name;
        // The copy holds the bytes as they were; earlier copies stay.
        EXPECT_EQ(readFile(copies[i]).value(), c.bytes) << c.name;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(readFile(copies[j]).value(), cases[j].bytes) << c.name;

        // The defaults start empty and work normally.
        EXPECT_TRUE(defaults.object("a").isNil());
        ASSERT_TRUE(defaults.set("fresh", 1).ok());
        ASSERT_TRUE(defaults.synchronize().ok());
        EXPECT_EQ(UserDefaults(file).integer("fresh"), 1);
    }
}

TEST(UserDefaults, FileCorruptedLaterIsRebuiltFromMemory)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("GetSchoolConf", Value::data(std::string_view("conf"))).ok());
    ASSERT_TRUE(defaults.synchronize().ok());
    ASSERT_TRUE(writeFileAtomically(file, "<plist><dict><key>x</key>").ok());

    std::vector<StorageTrouble> told;
    setStorageTroubleHandler([&](StorageTrouble trouble) { told.push_back(trouble); });
    ASSERT_TRUE(defaults.synchronize().ok());
    setStorageTroubleHandler(nullptr);
    EXPECT_EQ(told, std::vector{StorageTrouble::DamagedSetAside});
    ASSERT_TRUE(defaults.loadError());
    EXPECT_EQ(readFile(dir.path() / "defaults.plist.corrupt").value(), "<plist><dict><key>x</key>");
    UserDefaults reread(file);
    EXPECT_FALSE(reread.loadError());
    EXPECT_EQ(reread.data("GetSchoolConf"), Value::data(std::string_view("conf")));
}

namespace {

// What holds the file's place and is no file holds no defaults: a save takes
// the place where the folder lets it. A file that cannot be read tells
// nothing of what it holds: it is never written over, the changes stay
// pending, and they are merged into it once it reads.
enum class Unread { Folder, FolderOfFiles, Socket, NoReadPermission, FolderInAFolderNotWritable };
struct UnreadCase {
    const char* name;
    Unread unread;
    long loadError;   // its code, in the POSIX domain
    long saveError;   // a save's, 0 where it takes the place
    bool anotherUser; // root is let through
};
const UnreadCase kUnreadCases[] = {
    {"a folder in the file's place", Unread::Folder, EISDIR, 0, false},
    {"a folder of files in the file's place", Unread::FolderOfFiles, EISDIR, 0, false},
    {"a socket in the file's place", Unread::Socket, EINVAL, 0, false},
    {"the file not readable (mode 000)", Unread::NoReadPermission, EACCES, EACCES, true},
    {"a folder in the file's place, its folder not writable", Unread::FolderInAFolderNotWritable, EISDIR, EACCES,
     true},
};

void checkUnreadFile(const UnreadCase& c)
{
    SCOPED_TRACE(c.name);
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    {
        UserDefaults first(file);
        ASSERT_TRUE(first.set("kept", "before").ok());
        ASSERT_TRUE(first.synchronize().ok());
    }
    flushFileSaves();
    const std::string before = readFile(file).value();
    if (c.unread != Unread::NoReadPermission)
        ASSERT_TRUE(removeItem(file).ok());
    int socket = -1;
    switch (c.unread) {
    case Unread::Folder:
    case Unread::FolderInAFolderNotWritable: ASSERT_TRUE(createDirectories(file).ok()); break;
    case Unread::FolderOfFiles:
        ASSERT_TRUE(createDirectories(file / "inner").ok());
        ASSERT_TRUE(writeFileAtomically(file / "inner" / "f", "x").ok());
        break;
    case Unread::Socket: {
        socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(file.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, file.c_str());
        ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        break;
    }
    case Unread::NoReadPermission: fs::permissions(file, fs::perms::none); break;
    }
    if (c.unread == Unread::FolderInAFolderNotWritable)
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);

    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.loadError());
    EXPECT_EQ(defaults.loadError()->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(defaults.loadError()->code(), c.loadError);
    EXPECT_TRUE(defaults.object("kept").isNil()) << "nothing read";
    ASSERT_TRUE(defaults.set("a", 1).ok());
    auto sync = defaults.synchronize();
    flushFileSaves();
    EXPECT_EQ(defaults.integer("a"), 1) << "the change is in memory";
    fs::permissions(dir.path(), fs::perms::owner_all);
    if (socket >= 0)
        ::close(socket);
    EXPECT_FALSE(fileExists(dir.path() / "defaults.plist.corrupt"));
    if (c.saveError == 0) {
        ASSERT_TRUE(sync.ok()) << sync.error().description();
        UserDefaults reread(file);
        EXPECT_FALSE(reread.loadError());
        EXPECT_EQ(reread.integer("a"), 1);
        EXPECT_TRUE(reread.object("kept").isNil());
        return;
    }
    ASSERT_FALSE(sync.ok());
    EXPECT_EQ(sync.error().code(), c.saveError);
    if (c.unread == Unread::NoReadPermission) {
        EXPECT_EQ(fileAttributes(file)->permissions, 0u) << "the file is left as it was";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(readFile(file).value(), before) << "not written over";
    } else {
        EXPECT_TRUE(directoryExists(file)) << "the folder is left as it was";
        ASSERT_TRUE(removeItem(file).ok());
    }
    // Readable again, the pending change is merged into what the file holds.
    ASSERT_TRUE(defaults.synchronize().ok());
    flushFileSaves();
    UserDefaults reread(file);
    EXPECT_EQ(reread.integer("a"), 1);
    if (c.unread == Unread::NoReadPermission)
        EXPECT_EQ(reread.text("kept"), "before");
}

bool needsAnotherUser(const UnreadCase& c)
{
    return c.anotherUser;
}

} // namespace

TEST(UserDefaults, AFileThatCannotBeReadIsNeverWrittenOverAndNoFileInItsPlaceIsReplaced)
{
    tov::testing::checkRows(kUnreadCases, needsAnotherUser, checkUnreadFile,
                            "UserDefaultsAsAnotherUser.DISABLED_FilesOfNoPermission");
}

TEST(UserDefaultsAsAnotherUser, DISABLED_FilesOfNoPermission)
{
    tov::testing::checkRowsAsAnotherUser(kUnreadCases, needsAnotherUser, checkUnreadFile);
}

TEST(UserDefaults, PendingChangesAreWrittenWhenTheInstanceGoes)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "sub" / "defaults.plist";
    {
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.set("LoginUser", Value::data(std::string_view("session"))).ok());
    }
    EXPECT_EQ(UserDefaults(file).data("LoginUser"), Value::data(std::string_view("session")));
    EXPECT_EQ(fileAttributes(dir.path() / "sub")->permissions, 0700u);
}

TEST(UserDefaults, StandardInstanceLivesInTheConfigFolder)
{
    tov::testing::TestHome home;
    UserDefaults::resetStandardForTesting();
    auto standard = UserDefaults::standard();
    EXPECT_EQ(standard->path(), configDirectory() / "defaults.plist");
    EXPECT_EQ(UserDefaults::standard(), standard);
    ASSERT_TRUE(standard->set("firstLaunch", true).ok());
    ASSERT_TRUE(standard->synchronize().ok());
    EXPECT_TRUE(fileExists(home.path() / "config" / "defaults.plist"));
    EXPECT_EQ(fileAttributes(home.path() / "config")->permissions, 0700u);

    tov::testing::TestHome other;
    UserDefaults::resetStandardForTesting();
    auto next = UserDefaults::standard();
    EXPECT_NE(next, standard);
    EXPECT_EQ(next->path(), other.path() / "config" / "defaults.plist");
    EXPECT_TRUE(next->object("firstLaunch").isNil());
    UserDefaults::resetStandardForTesting();
}

TEST(UserDefaults, ConcurrentUseKeepsEveryKey)
{
    tov::testing::TempDir dir;
    auto file = dir.path() / "defaults.plist";
    UserDefaults defaults(file);
    constexpr int kThreads = 4;
    constexpr int kKeys = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kKeys; ++i) {
                std::string key = threadKey(t, i);
                EXPECT_TRUE(defaults.set(key, i).ok());
                EXPECT_EQ(defaults.integer(key), i);
                if (i % 10 == 0) {
                    EXPECT_TRUE(defaults.synchronize().ok());
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(defaults.synchronize().ok());
    UserDefaults reread(file);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(reread.integer(threadKey(t, i)), i);
}
