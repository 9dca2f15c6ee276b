// The legacy preferences: what each operation keeps under which key, the
// password kept out of the defaults file, and the in-memory text caches.
#include "core/session/Config.h"

#include "core/Tool.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;
using fd::Value;

namespace {

// Runs the preferences object against a test home and looks at values from two sides: through the
// getters, and through a second UserDefaults opened on the same file, which shows what reached the
// disk. The standard defaults are shared by the whole process, so they are reset once home_ exists
// and again before it goes. config_ is the shared instance too, and what it holds in memory stays
// from test to test.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { fd::UserDefaults::resetStandardForTesting(); }
    void TearDown() override { fd::UserDefaults::resetStandardForTesting(); }

    // What another process reads from the defaults file.
    static Value onDisk(std::string_view key)
    {
        return fd::UserDefaults(fd::UserDefaults::standard()->path()).object(key);
    }

    tov::testing::TestHome home_;
    fd::Ref<Config> config_ = Config::Instance();
};

TEST_F(ConfigTest, OneInstance)
{
    EXPECT_EQ(Config::Instance(), config_);
}

TEST_F(ConfigTest, KeysAndValues)
{
    EXPECT_EQ(config_->getUID(), 0);
    EXPECT_EQ(config_->getPubPostCatalog(), 0);
    EXPECT_FALSE(config_->isCookie());
    EXPECT_FALSE(config_->isPostPubNoticeMe());

    config_->saveUID(1001);
    config_->savePubPostCatalog(-3);
    // saveCookie takes no argument but stores the isLogin member, so that has to be set first.
    config_->isLogin = true;
    config_->saveCookie();
    config_->savePostPubNoticeMe(true);
    config_->saveIsPostToMyZone(false);
    // Numbers and flags are kept as text: -3 as "-3", true as "1", false as "0".
    const std::pair<const char*, Value> stored[] = {
        {"UID", Value("1001")},   {"PubPostCatalog", Value("-3")}, {"cookie", Value("1")},
        {"isNotice", Value("1")}, {"isToMyZone", Value("0")},
    };
    for (const auto& [key, value] : stored)
        EXPECT_EQ(onDisk(key), value) << key << ": written to the file at once";
    EXPECT_EQ(config_->getUID(), 1001);
    EXPECT_EQ(config_->getPubPostCatalog(), -3);
    EXPECT_TRUE(config_->isCookie());
    EXPECT_TRUE(config_->isPostPubNoticeMe());
    EXPECT_FALSE(config_->getIsPostToMyZone());

    config_->isLogin = false;
    config_->saveCookie();
    EXPECT_FALSE(config_->isCookie());
    // This write goes past config_, yet getUID must see it: the getter answers from the defaults,
    // not from a number remembered by saveUID.
    ASSERT_TRUE(Tool::saveUserDefault(Value(""), "UID"));
    EXPECT_EQ(config_->getUID(), 0) << "empty reads as 0";
}

TEST_F(ConfigTest, UserNameAndPasswordWithThePasswordOutOfTheDefaults)
{
    // Plants an entry under the old key, which saving the new password has to remove.
    ASSERT_TRUE(Tool::saveUserDefault(Value("old cipher text"), "Password"));
    config_->saveUserNameAndPwd("13800000001", "p@ss word");
    EXPECT_EQ(config_->getUserName(), "13800000001");
    EXPECT_EQ(config_->getPwd(), "p@ss word");
    EXPECT_TRUE(onDisk("Password").isNil());
    auto file = fd::readFile(fd::UserDefaults::standard()->path());
    ASSERT_TRUE(file);
    // The whole file is searched, since a password written under another key would escape the
    // check by key above.
    EXPECT_EQ(file->find("p@ss word"), std::string::npos);

    config_->saveUserNameAndPwd("other", "second");
    EXPECT_EQ(config_->getUserName(), "other");
    EXPECT_EQ(config_->getPwd(), "second");
}

TEST_F(ConfigTest, GuidIsMadeOnceAndKept)
{
    std::string guid = config_->getIOSGuid();
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(config_->getIOSGuid(), guid);
    EXPECT_EQ(onDisk("guid"), Value(guid));
    ASSERT_TRUE(Tool::saveUserDefault(Value(""), "guid"));
    EXPECT_NE(config_->getIOSGuid(), guid) << "an empty value is replaced";
}

TEST_F(ConfigTest, UserArchive)
{
    EXPECT_TRUE(config_->getUser().isNil());
    Value user = Value::dictionary({{"name", Value("李静")}, {"id", Value(1002)}});
    ASSERT_TRUE(config_->saveUser(user));
    EXPECT_TRUE(onDisk("User").isData());
    EXPECT_EQ(config_->getUser(), user);
    // These bytes are no archive: a stored user that cannot be read back counts as no user.
    ASSERT_TRUE(Tool::saveUserDefault(Value::data(std::string_view("junk")), "User"));
    EXPECT_TRUE(config_->getUser().isNil());
}

TEST_F(ConfigTest, TextCaches)
{
    // An object of its own instead of the shared instance, so the caches start empty. Replies are
    // found by both numbers in order: (1, 2) and (2, 1) are different entries.
    Config fresh;
    EXPECT_EQ(fresh.getMsg(1), "");
    fresh.setMsg(1, "m");
    fresh.setComment(1, "c");
    fresh.setReply(1, 2, "r");
    EXPECT_EQ(fresh.getMsg(1), "m");
    EXPECT_EQ(fresh.getComment(1), "c");
    EXPECT_EQ(fresh.getReply(1, 2), "r");
    EXPECT_EQ(fresh.getReply(2, 1), "");
    EXPECT_EQ(fresh.getMsg(2), "");
}

} // namespace
