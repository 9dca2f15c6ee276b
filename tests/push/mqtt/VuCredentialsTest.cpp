// The keychain wrapper's storage rules and the credential record.
#include "push/mqtt/VuKeychain.h"
#include "push/mqtt/VuUserDefauts.h"

#include "foundation/PropertyList.h"
#include "security/Keychain.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

using namespace tov;

namespace {

// Reads the raw bytes from the keychain, past the wrapper, so tests can check the stored form and
// not just the round trip. A missing item gives an empty string, the same as an empty one would.
std::string stored(const std::string& account)
{
    auto item = sec::Keychain().find({"vivud.preference", account, ""});
    return item ? std::string(item->data.begin(), item->data.end()) : std::string();
}

} // namespace

TEST(VuKeychain, StoresTextObjectsAndArchives)
{
    tov::testing::TestHome home;
    VuKeychain keychain("vivud.preference", "", 5);
    EXPECT_EQ(keychain.accessibility(), 5);

    // Plain text is stored as its own bytes, with no property list around it.
    ASSERT_TRUE(keychain.setObject(fd::Value("plain words"), "text"));
    EXPECT_EQ(stored("text"), "plain words");
    EXPECT_EQ(keychain.objectForKey("text").text(), "plain words");

    // Values that are not text are stored as a binary property list.
    ASSERT_TRUE(keychain.setObject(fd::Value::dictionary({{"c", fd::Value("id")}}), "dict"));
    EXPECT_TRUE(fd::PropertyList::isBinary(stored("dict")));
    EXPECT_EQ(keychain.objectForKey("dict")["c"].text(), "id");

    // Text whose bytes are a binary property list is stored as a property list of that text.
    std::string plistBytes = *fd::PropertyList::serializeBinary(fd::Value(7));
    ASSERT_TRUE(keychain.setObject(fd::Value(plistBytes), "tricky"));
    // Had the bytes been stored as they are, reading them back would have produced the number 7
    // and not the original text.
    EXPECT_NE(stored("tricky"), plistBytes);
    EXPECT_EQ(keychain.objectForKey("tricky").text(), plistBytes);

    // Archives are refused in any format; other XML comes back as its text.
    ASSERT_TRUE(keychain.setObject(fd::Value::dictionary({{"$archiver", fd::Value("x")}}), "archive"));
    EXPECT_TRUE(keychain.objectForKey("archive").isNil());
    std::string xml = *fd::PropertyList::serialize(fd::Value::dictionary({{"$archiver", fd::Value("x")}}));
    ASSERT_TRUE(keychain.setObject(fd::Value(xml), "xmlArchive"));
    EXPECT_TRUE(keychain.objectForKey("xmlArchive").isNil());
    // The counterpart to the case above: XML without that key is not parsed into a dictionary but
    // returned unchanged as text.
    std::string otherXml = *fd::PropertyList::serialize(fd::Value::dictionary({{"a", fd::Value("b")}}));
    ASSERT_TRUE(keychain.setObject(fd::Value(otherXml), "xml"));
    EXPECT_EQ(keychain.objectForKey("xml").text(), otherXml);

    // Updating replaces; nil deletes.
    ASSERT_TRUE(keychain.setObject(fd::Value("second"), "text"));
    EXPECT_EQ(keychain.objectForKey("text").text(), "second");
    EXPECT_TRUE(keychain.removeObjectForKey("text"));
    EXPECT_FALSE(keychain.dataForKey("text"));
    EXPECT_TRUE(keychain.objectForKey("text").isNil());
}

TEST(VuKeychain, SubscriptsReadAndWriteAsTheKeyedForms)
{
    tov::testing::TestHome home;
    VuKeychain keychain("vivud.preference", "", 0);
    // One value for each kind of storage: text, dictionary and array. They share one slot, so each
    // write also has to replace a value of another kind.
    const fd::Value values[] = {fd::Value("words"), fd::Value::dictionary({{"c", fd::Value("id")}}),
                                fd::Value::array({fd::Value(1), fd::Value("two")})};
    for (const fd::Value& value : values) {
        ASSERT_TRUE(keychain.setObjectForKeyedSubscript(value, "slot"));
        EXPECT_EQ(keychain["slot"], value);
        EXPECT_EQ(keychain["slot"], keychain.objectForKey("slot"));
    }
    // The loop leaves the last value, the array, in the slot.
    EXPECT_EQ(stored("slot"), std::string(*fd::PropertyList::serializeBinary(values[2])));
    // Assigning nil through the subscript deletes the item; it does not store an empty one.
    ASSERT_TRUE(keychain.setObjectForKeyedSubscript(fd::Value(), "slot"));
    EXPECT_FALSE(keychain.dataForKey("slot"));
    EXPECT_TRUE(keychain["slot"].isNil());
    EXPECT_TRUE(keychain["never stored"].isNil());
}

TEST(VuUserDefauts, RegistrationRefusalAndRestart)
{
    tov::testing::TestHome home;
    auto record = VuUserDefauts::initAppkey("k1");
    // The app key is part of the keychain key, which keeps the credentials of different apps
    // apart.
    EXPECT_EQ(record->keychainKey(), "vivudKeyPre-k1");
    EXPECT_FALSE(record->isRegistered());

    // "p" is missing, so this is no complete login.
    fd::Value incomplete = fd::Value::dictionary({{"c", fd::Value("c")}, {"u", fd::Value("u")}});
    EXPECT_FALSE(record->isRegisteredDict(incomplete));
    // A complete login but without a device id. It is refused here because none is known yet, and
    // the same dictionary is accepted at the end of the test.
    fd::Value withoutDevice =
        fd::Value::dictionary({{"c", fd::Value("c1")}, {"u", fd::Value("u1")}, {"p", fd::Value("p1")}});
    EXPECT_FALSE(record->isRegisteredDict(withoutDevice)) << "no device id known yet";
    fd::Value full = fd::Value::dictionary(
        {{"c", fd::Value("c1")}, {"u", fd::Value("u1")}, {"p", fd::Value("p1")}, {"d", fd::Value("d1")}, {"x", fd::Value(1)}});
    // A dictionary is checked first and then taken over by a separate call, the order used here
    // for both registrations.
    ASSERT_TRUE(record->isRegisteredDict(full));
    record->reloadWithInfoDict(full);
    EXPECT_TRUE(record->isRegistered());
    EXPECT_EQ(record->infoDict()["x"].asInt(), 1) << "other keys stay as given";

    // A restart reads the same credentials back from the keychain.
    auto again = VuUserDefauts::initAppkey("k1");
    EXPECT_TRUE(again->isRegistered());
    EXPECT_EQ(again->passwd(), std::optional<std::string>("p1"));
    EXPECT_FALSE(VuUserDefauts::initAppkey("k2")->isRegistered());

    // A refused login drops the credentials and keeps the device id.
    again->onLoginRefused();
    EXPECT_FALSE(again->isRegistered());
    EXPECT_EQ(again->deviceId(), std::optional<std::string>("d1"));
    // Reading through a third object shows that the refusal also changed the stored record, not
    // just the object in memory.
    auto third = VuUserDefauts::initAppkey("k1");
    EXPECT_FALSE(third->clientId());
    EXPECT_EQ(third->deviceId(), std::optional<std::string>("d1"));

    // A new registration without "d" keeps the device id.
    ASSERT_TRUE(third->isRegisteredDict(withoutDevice));
    third->reloadWithInfoDict(withoutDevice);
    EXPECT_TRUE(third->isRegistered());
    EXPECT_EQ(third->deviceId(), std::optional<std::string>("d1"));
}
