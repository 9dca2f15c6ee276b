// The shared school configuration: one object made on first use, empty or
// from the saved form in user defaults, and the switches of a reply.
#include "RecordSupport.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/UserDefaults.h"
#include "model/organization/GetSchoolConfResponse.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tov::GetSchoolConfResponse;
using tov::GetSchoolConfResponseObj;
using tov::testing::parsed;
namespace fd = tov::fd;

namespace {

// A private home with fresh user defaults and no shared configuration yet.
class SchoolConf : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd::UserDefaults::resetStandardForTesting();
        GetSchoolConfResponse::resetInstanceForTesting();
    }
    void TearDown() override
    {
        GetSchoolConfResponse::resetInstanceForTesting();
        fd::UserDefaults::resetStandardForTesting();
    }

    // The saved form: a keyed archive of a dictionary from field name to value.
    static fd::Value savedForm(const fd::Value& root)
    {
        auto bytes = fd::KeyedArchiver::archivedData(root, "Zstc Cxh Qsjgi");
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? fd::Value::data(bytes.value()) : fd::Value();
    }
    static void store(const fd::Value& value)
    {
        EXPECT_TRUE(fd::UserDefaults::standard()->set(GetSchoolConfResponse::kUserDefaultsKey, value).ok());
    }

    tov::testing::TestHome home_;
};

bool switches(const GetSchoolConfResponse& conf, bool myClass, bool space, bool publish, bool parentChat)
{
    const auto& obj = conf.Obj;
    return (obj && obj->C_ShowMyClass) == myClass && (obj && obj->C_ShowSpace) == space &&
           (obj && obj->C_CanPunlish) == publish && (obj && obj->C_CanParentChat) == parentChat;
}

} // namespace

TEST_F(SchoolConf, StartsEmptyAndStaysOneObject)
{
    auto conf = GetSchoolConfResponse::GetInstance();
    ASSERT_TRUE(conf);
    EXPECT_FALSE(conf->Obj);
    EXPECT_FALSE(conf->Error);
    EXPECT_TRUE(switches(*conf, false, false, false, false));
    EXPECT_EQ(GetSchoolConfResponse::GetInstance(), conf);

    // An accepted reply's Obj becomes the shared switches.
    auto reply = parsed<GetSchoolConfResponse>(
        R"({"Error":{"ErrCode":0,"SubCode":0},"Obj":{"ConfigId":3,"C_SchoolId":8,"C_ShowMyClass":1,
            "C_ShowSpace":true,"C_CanPunlish":null,"C_CanParentChat":"0","CreateOn":"2015-03-01"}})");
    ASSERT_TRUE(reply);
    conf->Obj = reply->Obj;
    EXPECT_TRUE(switches(*GetSchoolConfResponse::GetInstance(), true, true, false, false));

    // A reply without "Obj" brings a record whose switches are all NO; "Obj": null none at all.
    auto missing = parsed<GetSchoolConfResponse>(R"({"Error":{"ErrCode":0,"SubCode":0}})");
    ASSERT_TRUE(missing && missing->Obj);
    conf->Obj = missing->Obj;
    EXPECT_TRUE(switches(*conf, false, false, false, false));
    auto null = parsed<GetSchoolConfResponse>(R"({"Obj":null})");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->Obj);
}

TEST_F(SchoolConf, ConcurrentFirstCallsMakeOneObject)
{
    std::vector<fd::Ref<GetSchoolConfResponse>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = GetSchoolConfResponse::GetInstance(); });
    for (auto& t : threads)
        t.join();
    for (const auto& conf : seen)
        EXPECT_EQ(conf, seen[0]);
}

TEST_F(SchoolConf, ReadsTheSavedForm)
{
    auto saved = std::make_shared<GetSchoolConfResponseObj>();
    saved->ConfigId = fd::Value(5);
    saved->C_ShowMyClass = true;
    saved->C_CanParentChat = true;
    saved->CreateOn = fd::Value("2015-03-01 08:00:00");
    store(savedForm(fd::Value::dictionary({{"Obj", fd::Value(fd::Ref<fd::Object>(saved))}})));

    auto conf = GetSchoolConfResponse::GetInstance();
    ASSERT_TRUE(conf && conf->Obj);
    EXPECT_TRUE(switches(*conf, true, false, false, true));
    EXPECT_EQ(conf->Obj->ConfigId.asInt(), 5);
    EXPECT_EQ(conf->Obj->CreateOn.text(), "2015-03-01 08:00:00");
    EXPECT_FALSE(conf->Error); // the envelope stays empty
    EXPECT_FALSE(conf->Property);
}

TEST_F(SchoolConf, UnreadableSavedFormsStartEmpty)
{
    struct Case {
        const char* what;
        fd::Value stored;
    };
    const Case cases[] = {
        {"foreign bytes", fd::Value::data(std::string_view("not an archive"))},
        {"a text", fd::Value("GetSchoolConf")},
        {"an archive of no dictionary", savedForm(fd::Value("Obj"))},
        {"a dictionary without Obj", savedForm(fd::Value::dictionary({{"ConfigId", fd::Value(1)}}))},
        {"an Obj of another class", savedForm(fd::Value::dictionary({{"Obj", fd::Value("on")}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GetSchoolConfResponse::resetInstanceForTesting();
        store(c.stored);
        auto conf = GetSchoolConfResponse::GetInstance();
        ASSERT_TRUE(conf);
        EXPECT_FALSE(conf->Obj);
    }
    EXPECT_FALSE(GetSchoolConfResponse::fromSavedForm(std::vector<std::uint8_t>{1, 2, 3}).ok());
}

TEST_F(SchoolConf, InstanceIsTheSharedObjectAndSavesAndCleansItsForm)
{
    // Instance never reads the saved form: it makes an empty object...
    auto other = std::make_shared<GetSchoolConfResponseObj>();
    other->C_ShowSpace = true;
    store(savedForm(fd::Value::dictionary({{"Obj", fd::Value(fd::Ref<fd::Object>(other))}})));
    auto conf = GetSchoolConfResponse::Instance();
    ASSERT_TRUE(conf);
    EXPECT_FALSE(conf->Obj);
    // ...and it is the one GetInstance hands out.
    EXPECT_EQ(GetSchoolConfResponse::GetInstance(), conf);
    EXPECT_EQ(GetSchoolConfResponse::Instance(), conf);

    // Saved, then restored after a restart.
    auto reply = parsed<GetSchoolConfResponse>(
        R"({"Error":{"ErrCode":0,"SubCode":0},"Obj":{"ConfigId":3,"C_ShowMyClass":1,"C_CanPunlish":true}})");
    ASSERT_TRUE(reply);
    conf->Obj = reply->Obj;
    GetSchoolConfResponse::SaveInstance();
    GetSchoolConfResponse::resetInstanceForTesting();
    fd::UserDefaults::resetStandardForTesting();
    auto restored = GetSchoolConfResponse::GetInstance();
    ASSERT_TRUE(restored && restored->Obj);
    EXPECT_NE(restored, conf);
    EXPECT_TRUE(switches(*restored, true, false, true, false));
    EXPECT_EQ(restored->Obj->ConfigId.asInt(), 3);
    EXPECT_FALSE(restored->Error); // the envelope is not saved

    // Cleaned: the form is gone at once (on disk too); the object in memory stays.
    GetSchoolConfResponse::CleanInstance();
    EXPECT_TRUE(fd::UserDefaults::standard()->data(GetSchoolConfResponse::kUserDefaultsKey).isNil());
    EXPECT_TRUE(switches(*GetSchoolConfResponse::GetInstance(), true, false, true, false));
    GetSchoolConfResponse::resetInstanceForTesting();
    fd::UserDefaults::resetStandardForTesting();
    EXPECT_FALSE(GetSchoolConfResponse::GetInstance()->Obj);
}

TEST_F(SchoolConf, ForgettingTakesTheSwitchesInMemoryAndTheSavedForm)
{
    auto saved = std::make_shared<GetSchoolConfResponseObj>();
    saved->C_ShowSpace = true;
    saved->C_CanParentChat = true;
    const fd::Value form = savedForm(fd::Value::dictionary({{"Obj", fd::Value(fd::Ref<fd::Object>(saved))}}));

    // Made already: whoever holds it sees the switches go, and it stays the shared one.
    store(form);
    auto held = GetSchoolConfResponse::GetInstance();
    ASSERT_TRUE(switches(*held, false, true, false, true));
    GetSchoolConfResponse::forgetInstance();
    EXPECT_TRUE(switches(*held, false, false, false, false));
    EXPECT_EQ(GetSchoolConfResponse::GetInstance(), held);
    EXPECT_TRUE(fd::UserDefaults::standard()->data(GetSchoolConfResponse::kUserDefaultsKey).isNil());
    GetSchoolConfResponse::resetInstanceForTesting();
    fd::UserDefaults::resetStandardForTesting();
    EXPECT_FALSE(GetSchoolConfResponse::GetInstance()->Obj) << "nor do they come back after a restart";

    // Not made yet: the first use after it finds no saved form to make it from.
    GetSchoolConfResponse::resetInstanceForTesting();
    store(form);
    GetSchoolConfResponse::forgetInstance();
    EXPECT_FALSE(GetSchoolConfResponse::GetInstance()->Obj);
}
