// Keychain items on disk: modes, persistence, matching and status codes.
#include "Bytes.h"
#include "security/Keychain.h"
#include "foundation/FileSaver.h"
#include "support/HeldSaver.h"
#include "support/ForkedChild.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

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
    return {std::move(service), std::move(account), std::move(group),
            KeychainAccessibility::AlwaysThisDeviceOnly, std::vector<std::uint8_t>(data.begin(), data.end())};
}

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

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
        {{"service-1", "acct", "g1"}, "v1"},
        {{"", "acct", ""}, "v1"},
        {{"service-1", "acct", ""}, "v1"},
        {{"service-1", "acct", "g2"}, nullptr},
        {{"service-2", "acct", ""}, nullptr},
        {{"", "other", ""}, "v2"},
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
    EXPECT_EQ(statusOf(keychain.find({"s", "a", ""}).error()), KeychainStatus::ItemNotFound);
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
