// The device identifier: slot claims, adoption, opt-out, the process cache,
// and stability across launches (in-process and in two child processes).
#include "core/session/DeviceUDID.h"
#include "foundation/UserDefaults.h"
#include "security/Pasteboard.h"
#include "support/Command.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

using namespace tov;
using fd::Value;

namespace {

// Plays several applications on one device, each with its record in a numbered pasteboard slot,
// and checks which identifier DeviceUDID settles on and which slot it writes. A test lays out the
// local record in the user defaults and the slots of others, asks for the value, then reads both
// places back. relaunch drops the process cache and the loaded defaults, so the next call has to
// decide from storage; without it the remembered identifier is used. The last tests ask from two
// threads and from child processes.
const std::string kX = "1111111111111111111111111111111111111111";
const std::string kY = "2222222222222222222222222222222222222222";

std::string slotName(int i)
{
    return "org.DeviceUDID.slot." + std::to_string(i);
}

bool isIdentifier(const std::string& s)
{
    return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class DeviceUDIDTest : public ::testing::Test {
protected:
    // home_ is constructed before SetUp and destroyed after TearDown, so a test neither starts
    // with the cache of an earlier home nor leaves its own behind.
    void SetUp() override { relaunch(); }
    void TearDown() override { relaunch(); }

    // What a new process would start from: no cache, defaults read afresh.
    static void relaunch()
    {
        fd::UserDefaults::resetStandardForTesting();
        DeviceUDID::resetCacheForTesting();
    }

    // Writes a slot as another application would, with just the identifier and the application's
    // id. A failed assertion ends only this helper, not the test that called it.
    static void putSlot(int i, const std::string& identifier, const std::string& appUID)
    {
        auto board = sec::Pasteboard::create(slotName(i));
        ASSERT_TRUE(board);
        const Value record =
            Value::dictionary({{"DeviceUDID", Value(identifier)}, {"DeviceUDID_appUID", Value(appUID)}});
        DeviceUDID::_setDict(record, *board);
    }

    // The record in the slot, or nil when the slot does not exist.
    static Value slot(int i)
    {
        auto board = sec::Pasteboard::find(slotName(i));
        if (!board || !*board)
            return Value();
        return DeviceUDID::_getDictFromPasteboard(**board);
    }

    // An equal count before and after a call shows that the slot was not written, not even with
    // the same content. -1 means no slot or no readable count.
    static long changeCount(int i)
    {
        auto board = sec::Pasteboard::find(slotName(i));
        if (!board || !*board)
            return -1;
        auto n = (*board)->changeCount();
        return n ? *n : -1;
    }

    static Value localRecord() { return fd::UserDefaults::standard()->object("DeviceUDID"); }
    static void setLocalRecord(Value record) { ASSERT_TRUE(fd::UserDefaults::standard()->set("DeviceUDID", record)); }

    // The error is filled in on success too, with code 0, so the status is checked whatever the
    // outcome; the identifier goes back to the caller to compare.
    static std::string valueWithStatus(long expectedCode, const std::string& expectedDescription)
    {
        fd::Error error;
        std::string value = DeviceUDID::valueWithError(&error);
        EXPECT_EQ(error.domain(), "org.DeviceUDID");
        EXPECT_EQ(error.code(), expectedCode);
        EXPECT_EQ(error.userInfo()["description"].text(), expectedDescription);
        return value;
    }

    tov::testing::TestHome home_;
};

TEST_F(DeviceUDIDTest, FirstValueClaimsSlotZeroAndRecordsIt)
{
    const std::string id = valueWithStatus(0, "DeviceUDID succesfully retrieved");
    EXPECT_TRUE(isIdentifier(id)) << id;

    const Value record = localRecord();
    ASSERT_TRUE(record.isDictionary());
    EXPECT_EQ(record["DeviceUDID"].text(), id);
    EXPECT_EQ(record["DeviceUDID_appUID"].text().size(), 36u);
    EXPECT_TRUE(record["DeviceUDID_createdTS"].isDate());
    // The record names the slot it claimed and the slot holds an equal record, so each leads to
    // the other.
    EXPECT_EQ(record["DeviceUDID_slot"].text(), "org.DeviceUDID.slot.0");
    EXPECT_EQ(slot(0), record);
    auto board = sec::Pasteboard::find(slotName(0));
    ASSERT_TRUE(board && *board);
    EXPECT_EQ((*board)->persistence().value(), sec::Persistence::Persistent);
    EXPECT_TRUE(slot(1).isNil());
}

TEST_F(DeviceUDIDTest, SecondCallAnswersFromTheCache)
{
    const std::string id = DeviceUDID::value();
    // Take away everything a computation would read: the cache must not need it.
    ASSERT_TRUE(sec::Pasteboard::remove(slotName(0)));
    fd::UserDefaults::standard()->remove("DeviceUDID");
    EXPECT_EQ(valueWithStatus(0, "DeviceUDID in cache from first call"), id);
    EXPECT_TRUE(slot(0).isNil()) << "no slot was written again";
}

TEST_F(DeviceUDIDTest, FirstLaunchAdoptsTheMostFrequentIdentifier)
{
    // X stands in two slots and Y in one, so X is adopted. Slot 2 is the lowest free one and takes
    // this application's copy.
    putSlot(0, kX, "APP-B");
    putSlot(1, kX, "APP-C");
    putSlot(3, kY, "APP-D");
    EXPECT_EQ(valueWithStatus(0, "DeviceUDID succesfully retrieved"), kX);
    const Value own = slot(2);
    EXPECT_EQ(own["DeviceUDID"].text(), kX);
    EXPECT_EQ(own["DeviceUDID_slot"].text(), slotName(2));
    EXPECT_EQ(own, localRecord());
    EXPECT_EQ(slot(0)["DeviceUDID_appUID"].text(), "APP-B") << "others' slots untouched";
}

TEST_F(DeviceUDIDTest, LaterLaunchWithItsSlotTakenWritesNothing)
{
    // The record names slot 0, but that slot now carries the id APP-B. The identifier there still
    // agrees, so no other slot is claimed and the record stays as it is.
    const Value record = Value::dictionary({{"DeviceUDID", Value(kY)},
                                            {"DeviceUDID_appUID", Value("APP-A")},
                                            {"DeviceUDID_createdTS", Value(fd::Date{1400000000})},
                                            {"DeviceUDID_slot", Value(slotName(0))}});
    setLocalRecord(record);
    putSlot(0, kY, "APP-B");
    const long before = changeCount(0);
    EXPECT_EQ(valueWithStatus(0, "DeviceUDID succesfully retrieved"), kY);
    EXPECT_EQ(changeCount(0), before);
    EXPECT_TRUE(slot(1).isNil()) << "the free slot stays free";
    EXPECT_EQ(localRecord(), record);
}

TEST_F(DeviceUDIDTest, SlotsWithoutIdentifierCountAsFree)
{
    struct Case {
        const char* name;
        void (*prepareSlotZero)();
    };
    // In each case slot 0 is there but holds no usable identifier, while slot 1 offers X. X must
    // be adopted and slot 0 taken over.
    const Case cases[] = {
        {"empty board", [] { ASSERT_TRUE(sec::Pasteboard::create(slotName(0))); }},
        {"unreadable archive",
         [] {
             auto board = sec::Pasteboard::create(slotName(0));
             ASSERT_TRUE(board);
             const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
             ASSERT_TRUE(board->setData(junk, "org.DeviceUDID"));
         }},
        {"record without identifier", [] { putSlot(0, "", "APP-E"); }},
        // Any application writes the slots: only 40 lower-case hexadecimal digits count.
        {"malformed identifier", [] { putSlot(0, "3333333333333333333333333333333333333333X", "APP-E"); }},
        {"upper-case identifier", [] { putSlot(0, "ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD", "APP-E"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This home replaces the fixture's for one case, and relaunch has to follow it, or the
        // identifier cached in the previous case would be returned.
        tov::testing::TestHome home;
        relaunch();
        c.prepareSlotZero();
        putSlot(1, kX, "APP-B");
        EXPECT_EQ(DeviceUDID::value(), kX);
        EXPECT_EQ(slot(0)["DeviceUDID"].text(), kX) << "slot 0 claimed";
        EXPECT_EQ(slot(0), localRecord());
        // Forgets the inner home's state before that home is destroyed at the end of the pass.
        relaunch();
    }
}

TEST_F(DeviceUDIDTest, OptedOutGetsTheZeroIdentifier)
{
    // The presence of the opt-out date decides, not its value: date 0 still opts out and appears
    // in the description as 1970.
    setLocalRecord(Value::dictionary({{"DeviceUDID", Value(kY)},
                                      {"DeviceUDID_appUID", Value("APP-A")},
                                      {"DeviceUDID_optOutTS", Value(fd::Date{0})}}));
    EXPECT_EQ(valueWithStatus(1, "Application with unique id APP-A is opted-out from DeviceUDID as of "
                                 "1970-01-01 00:00:00 +0000"),
              std::string(40, '0'));
    EXPECT_EQ(slot(0)["DeviceUDID"].text(), kY) << "the slot still carries the real identifier";
}

TEST_F(DeviceUDIDTest, SetOptOutSwitchesAndLeavesSlotsAlone)
{
    const std::string id = DeviceUDID::value();
    const long before = changeCount(0);
    DeviceUDID::setOptOut(true);
    EXPECT_TRUE(localRecord()["DeviceUDID_optOutTS"].isDate());
    // The identifier is already cached here, so the switch has to act on a cached answer as well.
    EXPECT_EQ(DeviceUDID::value(), std::string(40, '0'));
    DeviceUDID::setOptOut(false);
    EXPECT_FALSE(localRecord().contains("DeviceUDID_optOutTS"));
    EXPECT_EQ(DeviceUDID::value(), id);
    EXPECT_EQ(changeCount(0), before);
}

TEST_F(DeviceUDIDTest, StoredIdentifierWinsOverADifferingMajority)
{
    // Two slots say X and only the application's own slot 2 says Y, yet the stored Y is returned.
    // The disagreement shows only in code 2 and its description.
    setLocalRecord(Value::dictionary({{"DeviceUDID", Value(kY)},
                                      {"DeviceUDID_appUID", Value("APP-A")},
                                      {"DeviceUDID_slot", Value(slotName(2))}}));
    putSlot(0, kX, "APP-B");
    putSlot(1, kX, "APP-C");
    putSlot(2, kY, "APP-A");
    EXPECT_EQ(valueWithStatus(2, "Found a discrepancy between stored DeviceUDID (reliable) and redundant copies; "
                                 "one of the apps on the device is most likely corrupting the DeviceUDID protocol"),
              kY);
}

// The installation id is kept in the record, so a relaunch finds its own slot
// instead of claiming another one.
TEST_F(DeviceUDIDTest, RelaunchesKeepOneSlot)
{
    setLocalRecord(Value::dictionary({{"DeviceUDID", Value(kY)}})); // no installation id yet
    EXPECT_EQ(DeviceUDID::value(), kY);
    const std::string appUID(localRecord()["DeviceUDID_appUID"].text());
    EXPECT_EQ(appUID.size(), 36u);
    // The id made by the first call must be in the slot as well as in the record, since a relaunch
    // compares the two.
    EXPECT_EQ(slot(0)["DeviceUDID_appUID"].text(), appUID);
    for (int launch = 0; launch < 3; ++launch) {
        relaunch();
        EXPECT_EQ(DeviceUDID::value(), kY);
    }
    EXPECT_EQ(localRecord()["DeviceUDID_appUID"].text(), appUID);
    EXPECT_TRUE(slot(1).isNil());
}

TEST_F(DeviceUDIDTest, RecognisesItsSlotByInstallationId)
{
    // The record names no slot, but slot 3 carries this installation's id.
    setLocalRecord(Value::dictionary({{"DeviceUDID", Value(kY)}, {"DeviceUDID_appUID", Value("APP-A")}}));
    // Slots 0 to 2 are free, so a search that took the first free slot before looking for its own
    // would claim slot 0.
    putSlot(3, kY, "APP-A");
    EXPECT_EQ(DeviceUDID::value(), kY);
    EXPECT_TRUE(slot(0).isNil()) << "no second slot claimed";
}

TEST_F(DeviceUDIDTest, ThreadsAskingAtOnceShareOneIdentifierAndOneSlot)
{
    std::string a, b;
    // Each thread writes only its own string, and both are read after the joins. If the two calls
    // computed side by side, each could generate a different identifier.
    std::thread first([&] { a = DeviceUDID::value(); });
    std::thread second([&] { b = DeviceUDID::value(); });
    first.join();
    second.join();
    EXPECT_TRUE(isIdentifier(a));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(slot(1).isNil());
}

TEST(DeviceUDIDFresh, FortyLowerCaseDigitsEachTimeNew)
{
    const std::string a = DeviceUDID::_generateFreshDeviceUDID();
    const std::string b = DeviceUDID::_generateFreshDeviceUDID();
    EXPECT_TRUE(isIdentifier(a)) << a;
    EXPECT_TRUE(isIdentifier(b)) << b;
    EXPECT_NE(a, b);
}

// Run only as the child process of StableAcrossProcesses.
TEST(DeviceUDIDChild, DISABLED_PrintsIdentifier)
{
    // The prefix lets the parent find the value among the test runner's own output.
    std::printf("identifier=%s\n", DeviceUDID::value().c_str());
}

TEST_F(DeviceUDIDTest, StableAcrossProcesses)
{
    // The link is resolved here because in the launched command /proc/self would name that
    // process, not this test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto launch = [&]() -> std::string {
        auto out = tov::testing::runCommand(
            "'" + self + "' --gtest_also_run_disabled_tests --gtest_filter=DeviceUDIDChild.DISABLED_PrintsIdentifier",
            "");
        if (!out)
            return "<failed>";
        const auto at = out->find("identifier=");
        // 11 is the length of "identifier=" and 40 that of the identifier. A failed launch gives a
        // text that isIdentifier refuses.
        return at == std::string::npos ? "<missing>" : out->substr(at + 11, 40);
    };
    const std::string first = launch();
    const std::string second = launch();
    EXPECT_TRUE(isIdentifier(first)) << first;
    EXPECT_EQ(first, second);
    EXPECT_EQ(slot(0)["DeviceUDID"].text(), first);
    EXPECT_TRUE(slot(1).isNil()) << "the second launch recognised its own slot";
    // This process has not asked for a value in this test yet, so its first call acts as a third
    // launch on the same storage.
    EXPECT_EQ(DeviceUDID::value(), first);
}

} // namespace
