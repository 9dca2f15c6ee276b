// Keychain items on disk: modes, persistence, matching and status codes.
#include "security/Keychain.h"
#include "Bytes.h"
#include "foundation/FileSaver.h"
#include "security/Digest.h"
#include "support/Command.h"
#include "support/Descriptors.h"
#include "support/ForkedChild.h"
#include "support/HeldSaver.h"
#include "support/OtherUser.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tov::sec;
using namespace tov::sec::test;

namespace {

KeychainStatus statusOf(const tov::fd::Error& error)
{
    EXPECT_EQ(error.domain(), kKeychainErrorDomain);
    return static_cast<KeychainStatus>(error.code());
}

KeychainItem item(std::string service, std::string account, std::string data, std::string group = "")
{
    return {std::move(service), std::move(account), std::move(group), KeychainAccessibility::AlwaysThisDeviceOnly,
            std::vector<std::uint8_t>(data.begin(), data.end())};
}

// The file of the item of exactly this service, account and group: named by a digest of the three.
std::filesystem::path itemFile(const Keychain& keychain, const KeychainQuery& identity)
{
    Digester d(DigestAlgorithm::SHA256);
    for (const std::string* part : {&identity.service, &identity.account, &identity.accessGroup}) {
        d.update(*part);
        d.update(std::string_view("\0", 1));
    }
    return keychain.directory() / (hex(d.final()) + ".item");
}

template <class Result> KeychainStatus statusOrSuccess(const Result& result)
{
    return result ? KeychainStatus::Success : statusOf(result.error());
}

// What a query, an update and a removal of one item answer, as "find S update S remove S".
std::string answersOf(Keychain& keychain)
{
    const KeychainQuery query{"s", "a", ""};
    const long find = static_cast<long>(statusOrSuccess(keychain.find(query)));
    const long update = static_cast<long>(statusOrSuccess(keychain.update(query, bytesOf("changed"))));
    const long remove = static_cast<long>(statusOrSuccess(keychain.remove(query)));
    return "find " + std::to_string(find) + " update " + std::to_string(update) + " remove " + std::to_string(remove);
}

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

namespace tov::sec {
// Status codes by number in a failure's message.
void PrintTo(KeychainStatus status, std::ostream* out)
{
    *out << static_cast<long>(status);
}
} // namespace tov::sec

TEST(Keychain, ItemsLiveInPrivateFilesUnderTheConfigFolder)
{
    tov::testing::TestHome home;
    Keychain keychain;
    EXPECT_EQ(keychain.directory(), home.path() / "config" / "keychain");
    ASSERT_TRUE(keychain.add(item("vivud.preference", "vivudKeyPre-k", "secret")));
    // Added on the main thread, the item is written in the background.
    tov::fd::flushFileSaves();

    EXPECT_EQ(modeOf(keychain.directory()), 0700u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keychain.directory())) {
        if (entry.path().extension() != ".item")
            continue;
        ++files;
        EXPECT_EQ(modeOf(entry.path()), 0600u);
    }
    EXPECT_EQ(files, 1);
}

TEST(Keychain, AFolderWithLooserModeIsTightened)
{
    tov::testing::TempDir dir;
    const auto path = dir.path() / "keychain";
    std::filesystem::create_directory(path);
    ::chmod(path.c_str(), 0755);
    Keychain keychain(path);
    ASSERT_TRUE(keychain.add(item("s", "a", "x")));
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST(Keychain, ItemsPersistAcrossInstances)
{
    tov::testing::TestHome home;
    {
        Keychain first;
        ASSERT_TRUE(first.add(item("ridarezadazuz", "ridarezadazuz", std::string("\0\1binary", 8))));
    }
    Keychain second;
    auto found = second.find({"ridarezadazuz", "ridarezadazuz", ""});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, std::vector<std::uint8_t>({0, 1, 'b', 'i', 'n', 'a', 'r', 'y'}));
    EXPECT_EQ(found->accessibility, KeychainAccessibility::AlwaysThisDeviceOnly);
}

TEST(Keychain, AddFindUpdateRemove)
{
    tov::testing::TempDir dir;
    Keychain keychain(dir.path() / "kc");

    EXPECT_EQ(statusOf(keychain.find({"s", "a", ""}).error()), KeychainStatus::ItemNotFound);
    ASSERT_TRUE(keychain.add(item("s", "a", "one")));
    EXPECT_EQ(statusOf(keychain.add(item("s", "a", "two")).error()), KeychainStatus::DuplicateItem);
    ASSERT_TRUE(keychain.add(item("s", "b", "other account")));
    ASSERT_TRUE(keychain.add(item("s", "a", "grouped", "group.x")));

    ASSERT_TRUE(keychain.update({"s", "a", "group.x"}, bytesOf("changed")));
    auto grouped = keychain.find({"s", "a", "group.x"});
    ASSERT_TRUE(grouped);
    EXPECT_EQ(std::string(grouped->data.begin(), grouped->data.end()), "changed");
    auto plain = keychain.find({"s", "b", ""});
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), "other account");

    ASSERT_TRUE(keychain.remove({"s", "b", ""}));
    EXPECT_EQ(statusOf(keychain.find({"s", "b", ""}).error()), KeychainStatus::ItemNotFound);
    EXPECT_EQ(statusOf(keychain.remove({"s", "b", ""}).error()), KeychainStatus::ItemNotFound);
    EXPECT_EQ(statusOf(keychain.update({"s", "b", ""}, bytesOf("x")).error()), KeychainStatus::ItemNotFound);
}

TEST(Keychain, EmptyQueryFieldsMatchAnyValue)
{
    tov::testing::TempDir dir;
    Keychain keychain(dir.path());
    ASSERT_TRUE(keychain.add(item("service-1", "acct", "v1", "g1")));
    ASSERT_TRUE(keychain.add(item("service-2", "other", "v2")));

    struct Case {
        KeychainQuery query;
        const char* expected; // nullptr: not found
    };
    const Case cases[] = {
        {{"service-1", "acct", "g1"}, "v1"},  {{"", "acct", ""}, "v1"},
        {{"service-1", "acct", ""}, "v1"},    {{"service-1", "acct", "g2"}, nullptr},
        {{"service-2", "acct", ""}, nullptr}, {{"", "other", ""}, "v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.service + "/" + c.query.account + "/" + c.query.accessGroup);
        auto found = keychain.find(c.query);
        if (!c.expected) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(std::string(found->data.begin(), found->data.end()), c.expected);
    }
}

// A damaged file is not read as an item: its own query is told so, not that
// there is no item (a definite answer, which callers act on).
TEST(Keychain, DamagedItemFilesAreIgnored)
{
    tov::testing::TempDir dir;
    Keychain keychain(dir.path());
    ASSERT_TRUE(keychain.add(item("s", "a", "good")));
    tov::fd::flushFileSaves();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".item")
            std::filesystem::resize_file(entry.path(), 10);
    }
    EXPECT_EQ(statusOf(keychain.find({"s", "a", ""}).error()), KeychainStatus::Decode);
    EXPECT_EQ(statusOf(keychain.find({"s", "", ""}).error()), KeychainStatus::ItemNotFound);
}

namespace {

// An item's file is named by its service, account and access group: a
// file there that cannot be read or parsed is that item's, and no other's.
// It answers its own queries as damaged (Decode) or unreadable (IO), never
// as absent; others pass it by. A damaged one, a folder in its place and
// a file of no read permission are replaced by add and deleted by remove.
// A folder in the place of the folder's lock file is replaced by the lock
// file, and every answer is as if nothing had been there.
enum class Damage { Garbage, Folder, FolderWithFiles, NoReadPermission, FolderLock };
struct DamageCase {
    const char* name;
    Damage damage;
    KeychainStatus find;   // the damaged item's
    KeychainStatus other;  // another item's find
    KeychainStatus update; // the damaged item's
    KeychainStatus add;    // the damaged item's, anew
    KeychainStatus remove; // the damaged item's
};
constexpr auto Ok = KeychainStatus::Success;
constexpr auto IO = KeychainStatus::IO;
const DamageCase kDamageCases[] = {
    {"garbage in the item's file", Damage::Garbage, KeychainStatus::Decode, Ok, KeychainStatus::Decode, Ok, Ok},
    {"a folder where the item's file is expected", Damage::Folder, IO, Ok, IO, Ok, Ok},
    {"a folder of files where the item's file is expected", Damage::FolderWithFiles, IO, Ok, IO, Ok, Ok},
    {"the item's file not readable (mode 000)", Damage::NoReadPermission, IO, Ok, IO, Ok, Ok},
    {"a folder where the lock file is expected", Damage::FolderLock, Ok, Ok, Ok, KeychainStatus::DuplicateItem, Ok},
};

// Root reads a file of any mode: such a row runs as another user.
bool needsAnotherUser(const DamageCase& c)
{
    return c.damage == Damage::NoReadPermission;
}

void checkDamagedItem(const DamageCase& c)
{
    SCOPED_TRACE(c.name);
    tov::testing::TempDir dir;
    Keychain keychain(dir.path() / "kc");
    ASSERT_TRUE(keychain.add(item("s", "own", "one")));
    ASSERT_TRUE(keychain.add(item("s", "other", "two")));
    tov::fd::flushFileSaves();
    const auto own = itemFile(keychain, {"s", "own", ""});
    ASSERT_TRUE(std::filesystem::is_regular_file(own));
    const auto damage = [&] {
        switch (c.damage) {
        case Damage::Garbage: std::ofstream(own) << "garbage\n"; break;
        case Damage::Folder:
        case Damage::FolderWithFiles:
            std::filesystem::remove(own);
            std::filesystem::create_directory(own);
            if (c.damage == Damage::FolderWithFiles) {
                std::filesystem::create_directory(own / "inner");
                std::ofstream(own / "inner" / "file") << "x\n";
            }
            break;
        case Damage::NoReadPermission:
            std::ofstream(own) << "unread\n";
            std::filesystem::permissions(own, std::filesystem::perms::none);
            break;
        case Damage::FolderLock:
            std::filesystem::remove(keychain.directory() / ".lock");
            std::filesystem::create_directories(keychain.directory() / ".lock" / "inner");
            break;
        }
    };
    damage();

    EXPECT_EQ(statusOrSuccess(keychain.find({"s", "own", ""})), c.find);
    auto other = keychain.find({"s", "other", ""});
    EXPECT_EQ(statusOrSuccess(other), c.other);
    if (other) {
        EXPECT_EQ(std::string(other->data.begin(), other->data.end()), "two");
    }
    EXPECT_EQ(statusOrSuccess(keychain.update({"s", "own", ""}, bytesOf("changed"))), c.update);
    EXPECT_EQ(statusOrSuccess(keychain.add(item("s", "own", "anew"))), c.add);
    tov::fd::flushFileSaves();
    if (c.add == KeychainStatus::Success) {
        auto added = keychain.find({"s", "own", ""});
        EXPECT_TRUE(added);
        if (added) {
            EXPECT_EQ(std::string(added->data.begin(), added->data.end()), "anew");
        }
        std::filesystem::remove_all(own);
        damage(); // for remove to meet
    }
    if (c.damage == Damage::FolderLock) {
        auto updated = keychain.find({"s", "own", ""});
        EXPECT_TRUE(updated && std::string(updated->data.begin(), updated->data.end()) == "changed");
        EXPECT_TRUE(std::filesystem::is_regular_file(keychain.directory() / ".lock")) << "a lock file took its place";
    }
    EXPECT_EQ(statusOrSuccess(keychain.remove({"s", "own", ""})), c.remove);
    tov::fd::flushFileSaves();
    if (c.remove == KeychainStatus::Success) {
        EXPECT_FALSE(std::filesystem::exists(own));
        EXPECT_EQ(statusOf(keychain.find({"s", "own", ""}).error()), KeychainStatus::ItemNotFound);
    }
    other = keychain.find({"s", "other", ""});
    EXPECT_EQ(statusOrSuccess(other), c.other) << "the other item is left as it was";
    std::error_code ignored; // the file may be gone
    std::filesystem::permissions(own, std::filesystem::perms::owner_all, ignored);
}

} // namespace

TEST(Keychain, AFileThatCannotBeReadOrParsedAffectsOnlyItsOwnItem)
{
    tov::testing::checkRows(kDamageCases, needsAnotherUser, checkDamagedItem,
                            "KeychainAsAnotherUser.DISABLED_AFileOfNoReadPermission");
}

TEST(KeychainAsAnotherUser, DISABLED_AFileOfNoReadPermission)
{
    tov::testing::checkRowsAsAnotherUser(kDamageCases, needsAnotherUser, checkDamagedItem);
}

// Off the main thread each change is on disk when it returns; the saver
// takes the folder's lock for it, which the caller does not hold meanwhile.
TEST(Keychain, ChangesOffTheMainThreadAreOnDiskWhenTheyReturn)
{
    tov::testing::TempDir dir;
    Keychain keychain(dir.path() / "kc");
    std::thread([&] {
        ASSERT_TRUE(keychain.add(item("s", "a", "one")));
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(keychain.directory()))
            files += entry.path().extension() == ".item";
        EXPECT_EQ(files, 1);
        ASSERT_TRUE(keychain.update({"s", "a", ""}, bytesOf("two")));
        ASSERT_TRUE(keychain.remove({"s", "a", ""}));
        for (const auto& entry : std::filesystem::directory_iterator(keychain.directory()))
            EXPECT_NE(entry.path().extension(), ".item") << entry.path();
    }).join();
}

// An update waiting in the saver's queue is written only while the item
// exists: another process that removed it meanwhile keeps it removed.
TEST(Keychain, AQueuedUpdateDoesNotBringBackAnItemRemovedMeanwhile)
{
    TOV_SKIP_IF_FORKED_CHILD_CANNOT_START_THREADS();
    tov::testing::TempDir dir;
    Keychain keychain(dir.path() / "kc");
    ASSERT_TRUE(keychain.add(item("s", "a", "one")));
    tov::fd::flushFileSaves();

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t remover = ::fork();
    if (remover == 0) {
        char byte = 0;
        const bool told = ::read(go[0], &byte, 1) == 1;
        const bool removed = told && Keychain(dir.path() / "kc").remove({"s", "a", ""}).ok();
        tov::fd::flushFileSaves();
        ::_exit(removed ? 0 : 1);
    }
    ASSERT_GT(remover, 0);
    {
        tov::testing::HeldSaver held(dir.path());
        ASSERT_TRUE(keychain.update({"s", "a", ""}, bytesOf("changed")));
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(remover, &status, 0), remover);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(go[0]);
    ::close(go[1]);
    tov::fd::flushFileSaves();
    const auto found = keychain.find({"s", "a", ""});
    ASSERT_FALSE(found) << "the removed item is back";
    EXPECT_EQ(statusOf(found.error()), KeychainStatus::ItemNotFound);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "kc"))
        EXPECT_NE(entry.path().extension(), ".item") << entry.path();
}

// Run only as the child of the listing test: the keychain of
// TOV_KEYCHAIN_DIR asked with one descriptor left, which the folder's lock
// takes, so that the folder's listing fails for want of descriptors.
TEST(KeychainChild, DISABLED_AnswersWithOneDescriptorLeft)
{
    const char* dir = std::getenv("TOV_KEYCHAIN_DIR");
    ASSERT_TRUE(dir);
    Keychain keychain{std::filesystem::path(dir)};
    std::string answers;
    {
        tov::testing::AllDescriptorsButOne full;
        ASSERT_TRUE(full.filled());
        answers = answersOf(keychain);
    }
    std::printf("answers<<%s>>\n", answers.c_str());
}

namespace {

enum class Trouble { NoDescriptors, NoReadPermission, AFile };
struct TroubleCase {
    const char* name;
    Trouble trouble;
};
const TroubleCase kTroubleCases[] = {
    {"no descriptor left for the listing", Trouble::NoDescriptors},
    {"the folder not readable (mode 0300)", Trouble::NoReadPermission},
    {"a file in the folder's place", Trouble::AFile},
};

// Root lists a folder of any mode: such a row runs as another user.
bool listsAsRoot(const TroubleCase& c)
{
    return c.trouble == Trouble::NoReadPermission;
}

void checkUnlistedFolder(const TroubleCase& c)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string io = std::to_string(static_cast<long>(KeychainStatus::IO));
    const std::string allIO = "find " + io + " update " + io + " remove " + io;
    SCOPED_TRACE(c.name);
    tov::testing::TempDir dir;
    Keychain keychain(dir.path() / "kc");
    ASSERT_TRUE(keychain.add(item("s", "a", "one")));
    tov::fd::flushFileSaves();
    std::string answers;
    switch (c.trouble) {
    case Trouble::NoDescriptors: {
        auto out =
            tov::testing::runCommand(tov::testing::withoutTypeChecks(dir.path()) + "TOV_KEYCHAIN_DIR='" +
                                         keychain.directory().string() + "' '" + self +
                                         "' --gtest_also_run_disabled_tests "
                                         "--gtest_filter=KeychainChild.DISABLED_AnswersWithOneDescriptorLeft",
                                     "");
        ASSERT_TRUE(out) << "the child failed";
        const auto begin = out->find("answers<<");
        const auto end = out->find(">>", begin);
        ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << *out;
        answers = out->substr(begin + 9, end - begin - 9);
        break;
    }
    case Trouble::NoReadPermission:
        std::filesystem::permissions(keychain.directory(),
                                     std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
        answers = answersOf(keychain);
        std::filesystem::permissions(keychain.directory(), std::filesystem::perms::owner_all);
        break;
    case Trouble::AFile: {
        Keychain inAFile(itemFile(keychain, {"s", "a", ""}));
        answers = answersOf(inAFile);
        EXPECT_EQ(statusOrSuccess(inAFile.add(item("s", "b", "two"))), KeychainStatus::IO);
        break;
    }
    }
    EXPECT_EQ(answers, allIO);
    tov::fd::flushFileSaves();
    auto kept = keychain.find({"s", "a", ""});
    ASSERT_TRUE(kept) << "the item is intact";
    EXPECT_EQ(std::string(kept->data.begin(), kept->data.end()), "one");
}

} // namespace

// A listing of the folder that fails tells nothing of the items stored:
// every query answers IO, never that there is no item (which callers act
// on), and so does a keychain whose folder is a file.
TEST(Keychain, AFolderThatCannotBeListedAnswersIO)
{
    tov::testing::checkRows(kTroubleCases, listsAsRoot, checkUnlistedFolder,
                            "KeychainAsAnotherUser.DISABLED_AFolderOfNoReadPermission");
}

TEST(KeychainAsAnotherUser, DISABLED_AFolderOfNoReadPermission)
{
    tov::testing::checkRowsAsAnotherUser(kTroubleCases, listsAsRoot, checkUnlistedFolder);
}
