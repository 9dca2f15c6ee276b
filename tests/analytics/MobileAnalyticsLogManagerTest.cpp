// The log store: merging of counted events by hour, sessions replaced in
// place, the split at 204800 bytes, the exception cap, the old-log cap, the
// in-progress session, the header, JSON sizes and gzip.
#include "AnalyticsFixture.h"

#include "analytics/MobileAnalytics.h"
#include "analytics/MobileAnalyticsLogManager.h"
#include "analytics/ReruvEVER.h"
#include "device/BundleInfo.h"
#include "device/Device.h"
#include "device/SystemFacts.h"
#include "dispatch/Clock.h"
#include "foundation/JsonSerialization.h"
#include "foundation/UserDefaults.h"
#include "support/Command.h"
#include "support/json/SJSONSerializer.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>

using namespace tov;
using namespace tov::testing;
using fd::Value;

namespace {

// 2015-08-19 16:00:00 UTC, a whole hour.
constexpr double kWholeHour = 400000.0 * 3600;

// Fetched anew at each call instead of kept in a variable, so a test that calls relaunch() goes on
// with whatever the singleton is afterwards.
fd::Ref<MobileAnalyticsLogManager> manager()
{
    return MobileAnalyticsLogManager::sharedManager();
}

// Times are doubles in milliseconds and the end is fixed one second after the start. The id is
// given apart from the start, so two records can share an id and differ in content, which is what
// the replacement tests need.
Value sessionRecord(const std::string& id, double start, std::vector<Value> pageViews = {})
{
    return Value::dictionary({{"s", Value(start)},
                              {"e", Value(start + 1000)},
                              {"i", Value(id)},
                              {"p", Value::array(std::move(pageViews))},
                              {"c", Value(0)}});
}

// Only the label varies. Each plain ASCII character in it adds exactly one byte to the JSON, so a
// test can bring a log to a chosen size through the label's length.
Value eventWithLabel(std::string label)
{
    return Value::dictionary({{"c", Value(1)},
                              {"l", Value(std::move(label))},
                              {"i", Value("Pad")},
                              {"t", Value(1e12)},
                              {"d", Value(std::int64_t{5})},
                              {"s", Value("0")}});
}

// A record of the given JSON size whose text starts with `tag`.
Value exceptionOfSize(std::size_t jsonBytes, char tag = 'x')
{
    // Measuring the record with empty text gives the bytes that the text does not account for:
    // {"t":1000000000000,"c":"","y":""} is 33 bytes, so a size of 200 leaves 167 characters. The
    // requested size must be larger than this base, because the unsigned subtraction would
    // otherwise wrap and text[0] needs at least one character.
    const Value empty = Value::dictionary({{"t", Value(1e12)}, {"c", Value("")}, {"y", Value("")}});
    const std::size_t base = MobileAnalyticsLogManager::getOBJSizeForJSON(empty);
    std::string text(jsonBytes - base, 'x');
    // The tag replaces a character instead of adding one, so records stay the same size and can
    // still be told apart when their order is checked.
    text[0] = tag;
    return Value::dictionary({{"t", Value(1e12)}, {"c", Value(text)}, {"y", Value("")}});
}

// The gzip functions take and return byte vectors, so plain text is converted before it is passed
// in or compared.
std::vector<std::uint8_t> bytes(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

class LogManagerTest : public AnalyticsTest {};

} // namespace

TEST_F(LogManagerTest, ACountedEventRepeatedWithinItsHourIsOneRecordWithItsGaps)
{
    // Ten minutes past the hour leaves the three events, four seconds apart in all, well clear of
    // the point where the hour bucket changes.
    dispatch::VirtualClock clock(fd::Date{kWholeHour + 600});
    auto stat = MobileAnalytics::defaultStat();
    // Strategy 3 neither sends nor starts a timer, so the recorded events stay in the current log
    // to be read.
    stat->setLogStrategy(3);
    stat->startWithAppId("3e7a0c95bd");
    const double first = nowMillis();
    stat->logEvent("TabClick3", "Tab1");
    // The steps of 1.5 and 2.5 seconds differ so that offsets from the first event (1500, 4000)
    // cannot be mistaken for gaps between neighbours (1500, 2500).
    clock.advance(1.5);
    stat->logEvent("TabClick3", "Tab1");
    clock.advance(2.5);
    stat->logEvent("TabClick3", "Tab1");
    stat->logEvent("TabClick3", "Tab2");
    settle();
    const Value events = storedLog()["ev"];
    ASSERT_EQ(events.size(), 2u);
    // Merging raises the count and appends one offset with its closing bar, while "t" keeps the
    // time of the first event. A reader can thus rebuild each moment as "t" plus an offset.
    EXPECT_EQ(events[0ul], Value::dictionary({{"c", Value(3)},
                                            {"l", Value("Tab1")},
                                            {"i", Value("TabClick3")},
                                            {"t", Value(first)},
                                            {"d", Value(std::int64_t{0})},
                                            {"s", Value("0|1500|4000|")}}));
    // Integers and doubles stay apart in the defaults' file: the JSON depends on it.
    fd::UserDefaults::resetStandardForTesting();
    // The defaults were reset just before, so this value has been through their file. The type
    // checks stand beside the equality to pin that counts come back as integers and times as
    // doubles.
    const Value reread = storedLog()["ev"][0ul];
    EXPECT_EQ(reread, events[0ul]);
    EXPECT_TRUE(reread["c"].isInt());
    EXPECT_TRUE(reread["d"].isInt());
    EXPECT_TRUE(reread["t"].isDouble());
    EXPECT_EQ(events[1ul]["l"], Value("Tab2")) << "another label is another record";
    EXPECT_EQ(events[1ul]["s"], Value("0|"));
}

// Events share a bucket when their time rounds to the same hour number. 1799.999 seconds past hour
// 400000 still rounds to 400000, while 1800 seconds is 400000.5 and rounds up to 400001, so two
// events one millisecond apart become two records.
TEST_F(LogManagerTest, TheHourBucketTurnsAtHalfPastTheHour)
{
    dispatch::VirtualClock clock(fd::Date{kWholeHour + 1799.999});
    auto stat = MobileAnalytics::defaultStat();
    stat->setLogStrategy(3);
    stat->startWithAppId("3e7a0c95bd");
    stat->logEvent("TabClick3", "Tab1");
    clock.advance(0.001);
    stat->logEvent("TabClick3", "Tab1");
    settle();
    const Value events = storedLog()["ev"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0ul]["t"].asDouble(), (kWholeHour + 1799.999) * 1000);
    EXPECT_EQ(events[1ul]["t"].asDouble(), (kWholeHour + 1800) * 1000);
    EXPECT_EQ(events[1ul]["c"], Value(1));
}

TEST_F(LogManagerTest, AMergedEventWithoutOffsetsStartsThemAfresh)
{
    // The stored event has no "s" at all, unlike the records that counting produces, and is
    // written directly into the store to get that shape.
    storeLog(Value::dictionary({{"pr", Value::array({})},
                                {"ev", Value::array({Value::dictionary(
                                           {{"c", Value(4)}, {"l", Value("L")}, {"i", Value("I")}, {"t", Value(1e12)}})})},
                                {"ex", Value::array({})}}));
    // Same label and id, ten milliseconds later and in the same hour, so it merges with the stored
    // event.
    manager()->_syncPutEvent(Value::dictionary(
        {{"c", Value(1)}, {"l", Value("L")}, {"i", Value("I")}, {"t", Value(1e12 + 10)}, {"s", Value("0|")}}));
    const Value event = storedLog()["ev"][0ul];
    // The count still adds up, 4 + 1 = 5, but with no earlier offsets to extend, the string is the
    // newcomer's own "0|" and not an offset of 10. The count and the number of offsets may
    // therefore differ.
    EXPECT_EQ(event["c"], Value(5));
    EXPECT_EQ(event["s"], Value("0|"));
}

TEST_F(LogManagerTest, StoringASessionAgainReplacesItAndMovesItToTheEnd)
{
    manager()->_syncPutSession(sessionRecord("100", 100));
    manager()->_syncPutSession(sessionRecord("200", 200));
    // Same id as the first record but now with a page view. The id alone decides that it is the
    // same session, and the newer content wins.
    manager()->_syncPutSession(sessionRecord("100", 100, {Value::dictionary({{"n", Value("Home")}})}));
    const Value sessions = storedLog()["pr"];
    ASSERT_EQ(sessions.size(), 2u);
    // The earlier copy is removed and the new one appended, so 200 moves to the front. Order in
    // "pr" follows the last store, not the session's start.
    EXPECT_EQ(sessions[0ul]["i"], Value("200"));
    EXPECT_EQ(sessions[1ul]["i"], Value("100"));
    EXPECT_EQ(sessions[1ul]["p"].size(), 1u);
    EXPECT_TRUE(oldLogs().isNil());
}

TEST_F(LogManagerTest, ASessionStoreThatReachesTheSplitSizeStartsANewLog)
{
    // One byte short gives 204799 and stays in the current log; the exact 204800 already splits.
    // The limit is therefore reached at equality, not only when exceeded.
    for (std::size_t shortBy : {std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(shortBy);
        // Each round gets a home of its own, so the old log written by one case cannot show up in
        // the other.
        TestHome home;
        relaunch();
        const Value record = sessionRecord("1428940800000", 1428940800000.0);
        const std::size_t recordSize = MobileAnalyticsLogManager::getOBJSizeForJSON(record);
        auto logWith = [](const std::string& label) {
            return Value::dictionary({{"pr", Value::array({})},
                                      {"ev", Value::array({eventWithLabel(label)})},
                                      {"ex", Value::array({})}});
        };
        // The log is measured with an empty label first, and the label then fills what remains
        // after the record and this base. Since 'p' needs no escaping, the total lands on the
        // wanted byte.
        const std::size_t base = MobileAnalyticsLogManager::getOBJSizeForJSON(logWith(""));
        const Value log = logWith(std::string(kMobileAnalyticsLogSplitSize - shortBy - recordSize - base, 'p'));
        storeLog(log);
        // Checks the arithmetic before the store is exercised; if the sizes were off by one, the
        // two cases would no longer sit on either side of the limit.
        ASSERT_EQ(manager()->logSize() + recordSize, kMobileAnalyticsLogSplitSize - shortBy);
        manager()->_syncPutSession(record);
        if (shortBy == 1) {
            EXPECT_TRUE(oldLogs().isNil());
            EXPECT_EQ(storedLog()["pr"], Value::array({record}));
            EXPECT_EQ(storedLog()["ev"], log["ev"]);
        } else {
            EXPECT_EQ(oldLogs(), Value::array({log})) << "the whole log, events included, waits as an old log";
            // After the split the new log holds just the session that caused it, and its event and
            // exception arrays start empty.
            EXPECT_EQ(storedLog(), Value::dictionary({{"pr", Value::array({record})},
                                                      {"ev", Value::array({})},
                                                      {"ex", Value::array({})}}));
        }
        // Runs while this round's home still exists, because home is destroyed at the end of the
        // loop body.
        relaunch();
    }
}

TEST_F(LogManagerTest, ASplitDropsTheSessionsEarlierCopyAndCapsTheOldLogs)
{
    ::setenv("TOV_ANALYTICS_OLDLOGLIMIT", "2", 1);
    // With the limit set to 2 the store of old logs is already full, so the log split off below is
    // the third and pushes out oldA, the first in the array.
    const Value oldA = Value::dictionary({{"pr", Value::array({sessionRecord("1", 1)})}});
    const Value oldB = Value::dictionary({{"pr", Value::array({sessionRecord("2", 2)})}});
    ASSERT_TRUE(fd::UserDefaults::standard()->set(kMobileAnalyticsLogOldKey, Value::array({oldA, oldB})).ok());
    // The page name alone is as long as the split size, so storing this session forces a split
    // however small the current log is.
    const Value big = sessionRecord("3", 3, {Value::dictionary({{"n", Value(std::string(kMobileAnalyticsLogSplitSize, 'n'))}})});
    // The current log already holds a short copy of session 3. If it went along with the split,
    // the same session would be present in both an old log and the new one.
    storeLog(Value::dictionary({{"pr", Value::array({sessionRecord("3", 3)})},
                                {"ev", Value::array({eventWithLabel("x")})},
                                {"ex", Value::array({})}}));
    manager()->_syncPutSession(big);
    ::unsetenv("TOV_ANALYTICS_OLDLOGLIMIT");
    // The limit variable is already unset here, before an ASSERT can leave the test early and let
    // the setting reach later tests.
    const Value old = oldLogs();
    ASSERT_EQ(old.size(), 2u) << "the oldest was dropped";
    EXPECT_EQ(old[0ul], oldB);
    EXPECT_TRUE(old[1ul]["pr"].empty()) << "the session's earlier copy left with the split";
    // The event shows that the split log really was moved and not just emptied.
    EXPECT_EQ(old[1ul]["ev"].size(), 1u);
    EXPECT_EQ(storedLog()["pr"], Value::array({big}));
}

TEST_F(LogManagerTest, CrashRecordsWaitTogetherAndTheOldestGoFirstPastEitherBound)
{
    // A signal record of the real program is about this large.
    constexpr std::size_t kTypical = 13600;
    std::vector<Value> records;
    // Each record gets its own letter, so the comparisons below prove which records stayed and in
    // what order. Together the five take 68006 bytes as an array: 5 * 13600 plus four commas and
    // two brackets.
    for (int i = 0; i < 5; ++i) {
        records.push_back(exceptionOfSize(kTypical, static_cast<char>('a' + i)));
        manager()->putException(records.back());
    }
    EXPECT_EQ(storedLog()["ex"], Value::array(records)) << "five typical records all wait for the upload";
    for (int i = 5; i < 8; ++i) {
        records.push_back(exceptionOfSize(kTypical, static_cast<char>('a' + i)));
        manager()->putException(records.back());
    }
    // Eight records would come to 108809 bytes. How many remain depends on the cap, so the check
    // is relative: if six were kept, kept[0] would have to be records[2].
    const Value kept = storedLog()["ex"];
    EXPECT_LE(MobileAnalyticsLogManager::getOBJSizeForJSON(kept), kMobileAnalyticsExceptionLogCap);
    ASSERT_GE(kept.size(), 5u);
    // The newest stay, in order.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], records[records.size() - kept.size() + i]) << i;

    // The second half tests the bound on the number of records and begins with an empty home, so
    // the large records above take no part in it.
    TestHome home;
    relaunch();
    std::vector<Value> small;
    // Records of 200 bytes are meant to reach the count limit before the size cap. Three more than
    // the limit are stored, so exactly the first three must go.
    for (std::size_t i = 0; i < kMobileAnalyticsExceptionLogLimit + 3; ++i) {
        small.push_back(exceptionOfSize(200, static_cast<char>('a' + i)));
        manager()->putException(small.back());
    }
    EXPECT_EQ(storedLog()["ex"], Value::array(std::vector<Value>(small.end() - kMobileAnalyticsExceptionLogLimit,
                                                                 small.end())));
    // A hundred bytes over the cap on its own. It drives out the small records, but dropping the
    // oldest stops at the last one, so the newest crash is kept even when it breaks the cap.
    const Value large = exceptionOfSize(kMobileAnalyticsExceptionLogCap + 100);
    manager()->putException(large);
    EXPECT_EQ(storedLog()["ex"], Value::array({large})) << "a single record stays whatever its size";
}

TEST_F(LogManagerTest, TheInProgressSessionIsLookedUpInTheCurrentLogOnly)
{
    EXPECT_TRUE(manager()->getInprogressSession().isNil()) << "no id stored";
    // Only the id is stored here; the session itself is looked up in the log at each call, so an
    // id without a record gives nil.
    manager()->putInprogressSession("200");
    EXPECT_TRUE(manager()->getInprogressSession().isNil()) << "no record";
    ASSERT_TRUE(fd::UserDefaults::standard()
                    ->set(kMobileAnalyticsLogOldKey, Value::array({Value::dictionary(
                                                         {{"pr", Value::array({sessionRecord("200", 2)})}})}))
                    .ok());
    EXPECT_TRUE(manager()->getInprogressSession().isNil()) << "old logs are not searched";
    // Session 100 is stored first so that the lookup has to match the id and cannot pass by
    // returning the first record.
    manager()->_syncPutSession(sessionRecord("100", 1));
    manager()->_syncPutSession(sessionRecord("200", 2));
    EXPECT_EQ(manager()->getInprogressSession(), sessionRecord("200", 2));
    // A log that is not a dictionary gives nil as well, although the id is still stored.
    storeLog(Value("not a log"));
    EXPECT_TRUE(manager()->getInprogressSession().isNil());
}

TEST_F(LogManagerTest, TheHeaderCarriesTheDeviceAndTheSettings)
{
    FixedNetwork wifi(kWiFiFlags);
    // The clock stands still, so the header's time and the nowMillis() in the expected value are
    // equal.
    dispatch::VirtualClock clock;
    auto made = manager();
    made->_setLogSentIndexPerSession(3);
    // Only the app id and the session start are set. The other fields show their fallbacks: the
    // channel becomes "AppStore", the version comes from the bundle, and "ad" is an empty string
    // instead of being left out.
    MobileAnalyticsLogManager::SendContext context;
    context.appId = "3e7a0c95bd";
    context.sessionStart = 1428940800000.0;
    const Value header = made->createLogHeader(context);
    const Value expected = Value::dictionary({
        {"t", Value(nowMillis())},
        {"op", Value("")},
        {"d", Value("")},
        {"wl", Value("")},
        {"c", Value("AppStore")},
        {"a", Value(0)},
        {"n", Value(device::bundleInfo().version)},
        {"o", Value("iOS")},
        {"l", Value("wifi")},
        {"m", Value(device::kernelFacts().machine)},
        {"k", Value("3e7a0c95bd")},
        {"i", Value(ReruvEVER::value())},
        {"h", Value(1136)},
        {"w", Value(640)},
        {"v", Value("3.22")},
        {"gl", Value("")},
        {"s", Value("8.0")},
        {"cl", Value("")},
        {"ad", Value("")},
        {"vd", Value("")},
        {"sq", Value(3)},
        {"ss", Value(1428940800000.0)},
    });
    EXPECT_EQ(header, expected) << header.description();
    EXPECT_EQ(made->deviceId(), ReruvEVER::value());
    // The number types are pinned separately because they affect the JSON: times are doubles and
    // the send index is an integer.
    EXPECT_TRUE(header["t"].isDouble());
    EXPECT_TRUE(header["ss"].isDouble());
    EXPECT_TRUE(header["sq"].isInt());

    // The lower-case channel differs from the "AppStore" fallback only in case, which shows that a
    // given channel is passed on unchanged.
    context.channelId = "appstore";
    context.adid = "ad-1";
    context.shortAppVersion = "2.1";
    {
        // Takes over from the Wi-Fi network for this scope only. On a cellular connection "l" is
        // empty; no name for the carrier network is sent.
        FixedNetwork cellular(kCellularFlags);
        const Value set = made->createLogHeader(context);
        EXPECT_EQ(set["c"], Value("appstore"));
        EXPECT_EQ(set["ad"], Value("ad-1"));
        EXPECT_EQ(set["n"], Value("2.1"));
        EXPECT_EQ(set["l"], Value(""));
    }
}

TEST_F(LogManagerTest, TheBodyIsTheLogWithItsHeaderAsGzippedJson)
{
    // The quote inside the label has to be escaped in the JSON, so getting the same events back
    // after parsing also covers the escaping.
    const Value log = Value::dictionary({{"pr", Value::array({sessionRecord("100", 1e12)})},
                                         {"ev", Value::array({eventWithLabel("a\"b")})},
                                         {"ex", Value::array({})}});
    MobileAnalyticsLogManager::SendContext context;
    context.appId = "k";
    auto body = manager()->uploadBody(log, context);
    ASSERT_TRUE(body);
    ASSERT_GE(body->size(), 2u);
    // 0x1f 0x8b is the fixed start of a gzip stream; a zlib stream would begin differently. The
    // size check before it keeps the indexing valid.
    EXPECT_EQ((*body)[0ul], 0x1f);
    EXPECT_EQ((*body)[1ul], 0x8b);
    // The system's gzip reads it as we do.
    auto text = runCommand("gzip -dc", std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    ASSERT_TRUE(text);
    auto inflated = MobileAnalyticsLogManager::gzipInflate(*body);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(std::string(inflated->begin(), inflated->end()), *text);
    auto document = fd::JsonSerialization::parse(*text);
    ASSERT_TRUE(document.ok());
    // The log's arrays stay at the top level of the document, and the header is added beside them
    // under "he".
    EXPECT_EQ((*document)["pr"], log["pr"]);
    EXPECT_EQ((*document)["ev"], log["ev"]);
    EXPECT_EQ((*document)["he"]["k"], Value("k"));
    // The comma directly after the digits is part of the check: with "1000000000000.0" the search
    // would fail.
    EXPECT_NE(text->find("\"s\":1000000000000,"), std::string::npos) << "whole doubles print without a fraction";

    // A date has no JSON form, so no body is made at all, rather than one that lacks the session.
    const Value unwritable = Value::dictionary({{"pr", Value::array({Value(fd::Date{5})})}});
    EXPECT_FALSE(manager()->uploadBody(unwritable, context));
}

TEST_F(LogManagerTest, GzipKeepsEmptyEmptyAndReadsBothWrappers)
{
    // Empty input gives a present but empty result, which differs from the absent result that
    // reports a failure. A real gzip stream would not be empty even for no data, since it has a
    // header and a trailer.
    EXPECT_EQ(MobileAnalyticsLogManager::gzipDeflate({}), std::vector<std::uint8_t>());
    EXPECT_EQ(MobileAnalyticsLogManager::gzipInflate({}), std::vector<std::uint8_t>());
    std::string large;
    // 7919 shares no factor with 1000, so each run of 1000 rounds goes through all the numbers
    // from 0 to 999 in scattered order. That makes 10890 bytes per run and 217800 in all.
    for (int i = 0; i < 20000; ++i)
        large += "record " + std::to_string(i * 7919 % 1000) + ";";
    for (const std::string& text : {std::string("x"), large}) {
        auto packed = MobileAnalyticsLogManager::gzipDeflate(bytes(text));
        ASSERT_TRUE(packed);
        EXPECT_EQ(MobileAnalyticsLogManager::gzipInflate(*packed), bytes(text));
        EXPECT_EQ(runCommand("gzip -dc", std::string_view(reinterpret_cast<const char*>(packed->data()), packed->size())),
                  text);
    }
    // A zlib stream is read too: the header is detected.
    std::vector<std::uint8_t> zlibbed(compressBound(large.size()));
    // In: the room in the buffer, where compressBound gives the worst case so that compress cannot
    // run out of space. Out: the number of bytes written.
    uLongf length = zlibbed.size();
    ASSERT_EQ(compress(zlibbed.data(), &length, reinterpret_cast<const Bytef*>(large.data()), large.size()), Z_OK);
    // Cuts off the unused end of the buffer, which would otherwise follow the stream as stray zero
    // bytes.
    zlibbed.resize(length);
    EXPECT_EQ(MobileAnalyticsLogManager::gzipInflate(zlibbed), bytes(large));

    auto packed = *MobileAnalyticsLogManager::gzipDeflate(bytes(large));
    // A gzip stream ends with an eight-byte trailer of checksum and length. Removing twelve bytes
    // takes that and the last four bytes before it, so the end of the stream is never reached and
    // the result must be absent, not a partial text.
    const std::vector<std::uint8_t> truncated(packed.begin(), packed.end() - 12);
    EXPECT_FALSE(MobileAnalyticsLogManager::gzipInflate(truncated));
    EXPECT_FALSE(MobileAnalyticsLogManager::gzipInflate(bytes("not compressed at all")));
}

TEST_F(LogManagerTest, JsonSizesOfWhatCanBeWritten)
{
    // The JSON is compact: {"a":1} is 7 bytes and ["x",2.5] is 9. In "a\nb" the newline becomes
    // two characters, which with the quotes makes 6.
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value::dictionary({{"a", Value(1)}})), 7u);
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value::array({Value("x"), Value(2.5)})), 9u);
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value("a\nb")), 6u);
    // Zero means that the value cannot be written as a document. A bare number and nil count as
    // such although a bare string does not, and one date inside an array makes the whole array
    // zero.
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value(5)), 0u);
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value()), 0u);
    EXPECT_EQ(MobileAnalyticsLogManager::getOBJSizeForJSON(Value::array({Value(fd::Date{1})})), 0u);
}

TEST_F(LogManagerTest, ALogThatIsNoDictionaryIsTakenAsBlank)
{
    // An array sits where the log dictionary belongs. The next store replaces it with a complete
    // log of three arrays holding only the new event, so nothing of the damaged value is carried
    // over.
    storeLog(Value::array({Value(1)}));
    manager()->_syncPutEventWithDurationTime(eventWithLabel("x"));
    EXPECT_EQ(storedLog(), Value::dictionary({{"pr", Value::array({})},
                                              {"ev", Value::array({eventWithLabel("x")})},
                                              {"ex", Value::array({})}}));
}
