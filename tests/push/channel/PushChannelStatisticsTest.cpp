// The push statistics: records and their stored form, the log file, the
// upload document and body (read back with base64 and gzip), the answers
// that empty or keep the log, one upload at a time, and the device facts.
#include "PushChannelFixture.h"

#include "core/session/DeviceUDID.h"
#include "device/BundleInfo.h"
#include "device/Device.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/Settings.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "push/channel/ApiBehavior.h"
#include "push/channel/PushBehavior.h"
#include "push/channel/PushChannelStatisticsManager.h"
#include "push/channel/PushChannelStatisticsPoster.h"
#include "push/channel/PushChannelUtility.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tov::testing {
namespace {

using Manager = PushChannelStatisticsManager;

// Checks the statistics path from a received notification or finished call to the uploaded
// document. An event becomes a record in the manager's list and in the log file, an upload sends
// the pending records, and the server's answer decides whether they are removed. Tests queue an
// answer, trigger an event, wait until idle, and then compare the list, the file and the server's
// records. The manager is a shared instance that resetForTesting replaces, so it is fetched anew
// through this function instead of being held across a reset.
fd::Ref<Manager> manager()
{
    return Manager::sharedInstance();
}

std::filesystem::path logFile()
{
    // The path is worked out on each call, because a fresh start moves to a new home and a stored
    // path would still name the old one.
    return fd::documentsDirectory() / "push_statistics_log.plist";
}

fd::Value notification(std::string_view alert)
{
    // The alert's length is what ends up in the record: "new" is later uploaded with msg_len "3",
    // so tests choose alerts of different lengths to tell records apart.
    return fd::Value::dictionary({{"aps", fd::Value::dictionary({{"alert", alert}})}});
}

std::string readAll(const std::filesystem::path& path)
{
    // A file that can't be opened reads as an empty string, so callers that compare contents first
    // make sure they are not empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The document of an uploaded body, read back by the system's own tools:
// base64 -d, the gzip magic restored, gzip -d.
struct Decoded {
    std::string gzipHead; // the first three bytes as sent
    fd::Value document;
};

Decoded decodeWithSystemTools(const std::string& body)
{
    TempDir dir;
    // The value runs from after "stats=" to the first ampersand. In "stats=AAA&os=ios" the
    // ampersand is at 9, and 9 - 6 gives the 3 characters AAA. An ampersand inside the value can't
    // end it early, since the value is percent-escaped.
    std::string stats = body.substr(std::string_view("stats=").size(), body.find('&') - 6);
    std::optional<std::string> base64 = fd::text::percentUnescape(stats);
    EXPECT_TRUE(base64.has_value());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command below reads it.
    std::ofstream(dir.path() / "stats.txt") << base64.value_or("");
    std::string command = "base64 -d " + (dir.path() / "stats.txt").string() + " > " + (dir.path() / "stats.bin").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string zip = readAll(dir.path() / "stats.bin");
    // The head is copied before the magic is overwritten, so the caller sees the bytes as they
    // were sent.
    Decoded decoded{zip.substr(0, 3), {}};
    // Shorter data has no two bytes to replace; returning here leaves the document nil, and the
    // caller's checks on it fail.
    if (zip.size() < 2)
        return decoded;
    // A gzip stream starts with 1F 8B, and gzip refuses the file without them. The rest of the
    // stream is passed on as it was sent.
    zip[0] = '\x1F';
    zip[1] = '\x8B';
    std::ofstream(dir.path() / "stats.gz", std::ios::binary) << zip;
    command = "gzip -dc " + (dir.path() / "stats.gz").string() + " > " + (dir.path() / "stats.json").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    fd::ErrorOr<fd::Value> document = fd::JsonSerialization::parse(readAll(dir.path() / "stats.json"));
    EXPECT_TRUE(document.ok());
    decoded.document = document ? *document : fd::Value();
    return decoded;
}

fd::Value firstApp(const fd::Value& document)
{
    return document["application_info"][std::size_t{0}];
}

TEST_F(PushChannelTest, RecordsKeepTheirFieldsInTheStoredForm)
{
    const std::pair<const char*, const char*> actions[] = {
        {"bind", "020101"}, {"unbind", "020301"}, {"set_tag", "020401"},
        {"del_tag", "020501"}, {"list_tag", "029901"}, {"other", "029901"},
    };
    // The code 029901 is shared by list_tag and the unknown method "other", so a method without a
    // code of its own is still recorded.
    for (const auto& [method, code] : actions)
        EXPECT_EQ(ApiBehavior::actionNameForMethod(method), code) << method;

    const std::pair<net::ReachabilityFlags, const char*> networks[] = {
        {kWiFiFlags, "wifi"}, {kCellularFlags, "3gnet"}, {0, "connectionless"}};
    for (const auto& [flags, status] : networks) {
        reachability_->setFlags(flags);
        ApiBehavior record;
        // The input's network_status is there to be overruled: the record takes the state from
        // reachability at this moment. The number 77 also changes form and is stored as the text
        // "77".
        record.initWithDictionary(fd::Value::dictionary(
            {{"method", "bind"}, {"request_id", 77}, {"err_code", "0"}, {"network_status", "ignored"}}));
        EXPECT_EQ(record.netStatus, status);
        EXPECT_EQ(record.type, 2);
        EXPECT_EQ(record.toDictionary(), fd::Value::dictionary({{"action_name", "020101"},
                                                                {"request_id", "77"},
                                                                {"timestamp", std::to_string(record.timestamp)},
                                                                {"network_status", status},
                                                                {"err_code", "0"}}));
    }

    PushBehavior pushed;
    pushed.initWithDictionary(fd::Value::dictionary({{"msg_len", "12"}}));
    EXPECT_EQ(pushed.actionName, "010201");
    // No timestamp was passed in, so the record took the current time. Two seconds of tolerance
    // cover a clock tick between the two readings.
    EXPECT_NEAR(static_cast<double>(pushed.timestamp), fd::Date::now().secondsSince1970, 2);
    fd::Value stored = pushed.toDictionary();
    // Comparing the key list also shows that a notification record stores no request_id or
    // err_code, which only API records carry here.
    EXPECT_EQ(stored.keys(), (std::vector<std::string>{"action_name", "timestamp", "network_status", "msg_len"}));

    // Rebuilt by action code: a received notification keeps its length.
    fd::Ref<Behavior> restored = Behavior::fromCache(stored);
    // The stored form names no class, so fromCache has to choose it from action_name: 010201 gives
    // a PushBehavior and 029901 an ApiBehavior. Anything that is not a dictionary gives a null
    // reference.
    ASSERT_TRUE(std::dynamic_pointer_cast<PushBehavior>(restored));
    EXPECT_EQ(restored->toDictionary(), stored);
    EXPECT_EQ(restored->type, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<ApiBehavior>(
        Behavior::fromCache(fd::Value::dictionary({{"action_name", "029901"}, {"timestamp", "5"}}))));
    EXPECT_FALSE(Behavior::fromCache(fd::Value("not a record")));
}

TEST_F(PushChannelTest, TheLogFileIsReadLeniently)
{
    EXPECT_EQ(Manager::logDataFromBytes("garbage"), fd::Value::array({}));
    EXPECT_EQ(Manager::logDataFromBytes(""), fd::Value::array({}));
    // This is a well-formed property list with the wrong top-level type. It has to read as an
    // empty log too, because the code after it expects an array.
    fd::ErrorOr<std::string> dictionary = fd::PropertyList::serialize(fd::Value::dictionary({{"a", "b"}}));
    ASSERT_TRUE(dictionary.ok());
    EXPECT_EQ(Manager::logDataFromBytes(*dictionary), fd::Value::array({}));
    // The text "x" in the middle is no record and is skipped without ending the restore: three
    // entries give two records in their old order, and the third entry becomes records[1].
    fd::Value log = fd::Value::array({fd::Value::dictionary({{"action_name", "020101"}, {"timestamp", "9"}}), "x",
                                      fd::Value::dictionary({{"action_name", "010201"}, {"msg_len", "3"}})});
    std::vector<fd::Ref<Behavior>> records = Manager::restoreActions(log);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->timestamp, 9);
    EXPECT_EQ(std::dynamic_pointer_cast<PushBehavior>(records[1])->msgLength, "3");
}

TEST_F(PushChannelTest, WithStatisticsOffRecordsAreDropped)
{
    setUpClient();
    PushChannelUtility::disableStats();
    // The log is written directly, with statistics already off, so that there is an existing file
    // which the dropped notification must leave alone.
    ASSERT_TRUE(manager()->writeBPLogData(fd::Value::array({fd::Value::dictionary({{"action_name", "020101"}})})));
    // The log is saved in the background; compare what is on disk.
    fd::flushFileSaves();
    std::string before = readAll(logFile());
    // Without this check two failed reads would compare equal and the test would pass with no log
    // at all.
    ASSERT_FALSE(before.empty());
    PushChannel::handleNotification(notification("hi"));
    EXPECT_TRUE(manager()->actions().empty());
    EXPECT_FALSE(manager()->isUploading());
    // A save that was wrongly started would still be in the background; flushing again makes it
    // visible to the comparison.
    fd::flushFileSaves();
    EXPECT_EQ(readAll(logFile()), before);
    EXPECT_TRUE(statisticsUploads().empty());
}

TEST_F(PushChannelTest, AnswersDecideWhetherTheLogEmpties)
{
    struct Row {
        const char* name;
        std::function<void()> queueAnswer;
        std::size_t kept;
    };
    // The last column is the number of records left after one notification: 0 when the answer
    // empties the log, 1 when the record waits for a later upload. The first row queues nothing
    // and relies on the devserver's normal answer.
    const Row rows[] = {
        {"error_code 0 empties", [] {}, 0},
        {"no error_code keeps", [&] { queue("pushlog", bodyFault("{}")); }, 1},
        {"another code keeps", [&] { queue("pushlog", bodyFault(R"({"error_code":30700,"error_msg":"x"})")); }, 1},
        {"an HTML page keeps",
         [&] {
             devserver::Fault html;
             html.action = devserver::FaultAction::HtmlError;
             queue("pushlog", html);
         },
         1},
        {"a closed connection keeps", [&] { queueClosedConnection("pushlog"); }, 1},
        {"50009 empties", [&] { queue("pushlog", bodyFault(R"({"error_code":50009})")); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startFresh();
        setUpClient();
        // The answer is queued after startFresh, whose server reset drops queued faults, and
        // before the notification, which starts the upload at once.
        row.queueAnswer();
        PushChannel::handleNotification(notification("hello"));
        ASSERT_TRUE(waitUntilIdle());
        // The list in memory and the stored log have to agree, or a relaunch would send emptied
        // records again or lose kept ones. The file itself remains even when it holds no records.
        EXPECT_EQ(manager()->actions().size(), row.kept);
        EXPECT_EQ(manager()->readBPLogData().size(), row.kept);
        EXPECT_TRUE(fd::fileExists(logFile()));
    }
}

TEST_F(PushChannelTest, Answer50009KeepsStatisticsOffUntilANewVersion)
{
    setUpClient();
    queue("pushlog", bodyFault(R"({"error_code":50009,"error_msg":"stop"})"));
    PushChannel::handleNotification(notification("one"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(PushChannelUtility::isEnableStats());

    // A relaunch drops the client, the manager and the defaults held in memory but keeps the home
    // directory. Whatever the new client knows about the earlier answer must therefore come from
    // stored state; startFresh would erase that.
    auto relaunch = [&] {
        PushChannel::resetForTesting();
        Manager::resetForTesting();
        fd::UserDefaults::resetStandardForTesting();
        PushChannel::setupChannel(fd::Value());
    };
    relaunch();
    EXPECT_FALSE(PushChannelUtility::isEnableStats());
    PushChannel::handleNotification(notification("two"));
    EXPECT_TRUE(manager()->actions().empty());
    ASSERT_TRUE(waitUntilIdle());
    // The one upload is that of "one"; "two" was neither recorded nor sent.
    EXPECT_EQ(statisticsUploads().size(), 1u);

    // Storing a different old version makes the next setup see an application update, which is
    // what turns statistics on again.
    ASSERT_TRUE(fd::UserDefaults::standard()->set("pushchannel_app_version_old", "0.9").ok());
    // The change has to be written out first, as the relaunch discards the defaults object that
    // holds it.
    ASSERT_TRUE(fd::UserDefaults::standard()->synchronize().ok());
    relaunch();
    EXPECT_TRUE(PushChannelUtility::isEnableStats());
    PushChannel::handleNotification(notification("three"));
    ASSERT_TRUE(waitUntilIdle());
    // The uploads are those of "one" and "three". The record of "one" did not come back, because
    // the 50009 answer had emptied the log.
    EXPECT_EQ(statisticsUploads().size(), 2u);
    EXPECT_TRUE(manager()->actions().empty());
}

TEST_F(PushChannelTest, TheBodyIsTheDocumentZippedWithItsMagicReplaced)
{
    // The configuration is replaced before the client is set up, so that the tag is in place from
    // the start. It comes back below as app_from.
    useConfig(demoConfig({{"PUSH_CHANNEL_TAG", "store-a"}}));
    setUpClient();
    PushChannel::registerDeviceToken(tokenBytes("abcd"));
    PushChannel::bindChannel();
    // The bind result comes first and the statistics upload follows from it, so both waits are
    // needed before the server's records are complete.
    ASSERT_TRUE(waitForResults(1));
    ASSERT_TRUE(waitUntilIdle());
    // This refers to an element of the delegate's vector and would dangle if a further result made
    // the vector grow; no call is started after this point.
    const fd::Value& bound = delegate_->calls[0].response;

    std::vector<DevServerProcess::RecordedRequest> uploads = statisticsUploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& body = uploads[0].body;
    // The three bytes 75 7B 08 encode to exactly the four characters dXsI. The first two replace
    // the gzip magic and 08 is gzip's deflate method, so the prefix stays the same whatever the
    // document holds.
    EXPECT_TRUE(body.starts_with("stats=dXsI")) << body.substr(0, 20);
    EXPECT_TRUE(body.ends_with("&os=ios&pbVer=1.0"));
    EXPECT_EQ(uploads[0].contentType, "application/x-www-form-urlencoded");
    std::string_view stats = std::string_view(body).substr(6, body.find('&') - 6);
    // Plain base64 may contain these characters, and a form decoder reads a plus sign as a space,
    // so they have to be escaped before sending.
    EXPECT_EQ(stats.find_first_of("+/= "), std::string::npos);

    Decoded decoded = decodeWithSystemTools(body);
    EXPECT_EQ(decoded.gzipHead, "\x75\x7B\x08");
    const fd::Value& document = decoded.document;
    EXPECT_EQ(document.keys(), (std::vector<std::string>{"version", "common", "application_info"}));
    EXPECT_EQ(document["version"].text(), "1.0");
    const fd::Value& device = document["common"]["user_device"];
    EXPECT_EQ(device["os_name"].text(), "ios");
    EXPECT_EQ(device["model"].text(), manager()->platformString());
    EXPECT_EQ(device["device_uid"].text(), DeviceUDID::value());
    const fd::Value& network = document["common"]["user_network"];
    EXPECT_EQ(network["access_type"].text(), "wifi");
    EXPECT_EQ(network["detail"].text(), "");
    // The country and network codes go out as the integer 0, not as text, although the carrier
    // lookup reports them as empty strings.
    EXPECT_EQ(network["mcc"], fd::Value(std::int64_t{0}));
    EXPECT_EQ(network["mnc"], fd::Value(std::int64_t{0}));
    EXPECT_EQ(network["user_ip"].text(), manager()->getIPAddress());
    // The upload's document was built after the bind's ids were stored.
    const fd::Value& channel = document["common"]["push_channel"];
    EXPECT_EQ(channel["channel_id"], bound["channel_id"]);
    EXPECT_EQ(channel["push_running_version"].text(), "3");
    const fd::Value app = firstApp(document);
    const device::BundleInfo& bundle = device::bundleInfo();
    EXPECT_EQ(app["app_vername"].text(), bundle.shortVersion);
    EXPECT_EQ(app["app_package_name"].text(), bundle.identifier);
    EXPECT_EQ(app["app_name"].text(), bundle.displayName);
    EXPECT_EQ(app["app_push_version"].text(), "3");
    EXPECT_EQ(app["user_id"], bound["user_id"]);
    EXPECT_EQ(app["app_apppid"], bound["app_id"]);
    EXPECT_EQ(app["app_from"].text(), "store-a");
    ASSERT_EQ(app["push_action"].size(), 1u);
    EXPECT_EQ(app["push_action"][std::size_t{0}]["action_name"].text(), "020101");
    // The record carries the same request_id the delegate was given, which ties the statistics
    // entry to the bind that caused it.
    EXPECT_EQ(app["push_action"][std::size_t{0}]["request_id"], bound["request_id"]);

    // The server's reader agrees with the system's tools.
    EXPECT_EQ(uploadedActions(), std::vector<fd::Value>(app["push_action"].begin(), app["push_action"].end()));
}

TEST_F(PushChannelTest, TheNetworkPartFollowsReachability)
{
    // Offline, the document's access_type is nil, whereas a single record stores "connectionless"
    // for the same state. The two forms must not be merged.
    const std::pair<net::ReachabilityFlags, fd::Value> cases[] = {
        {kWiFiFlags, "wifi"}, {kCellularFlags, "3gnet"}, {0, fd::Value()}};
    for (const auto& [flags, access] : cases) {
        reachability_->setFlags(flags);
        fd::Value network = manager()->generateUserNetwork();
        EXPECT_EQ(network["access_type"], access) << std::hex << flags;
        EXPECT_EQ(network["detail"], fd::Value(""));
        EXPECT_EQ(network["mcc"], fd::Value(std::int64_t{0}));
    }
    NetworkInfoData carrier = manager()->getCellularProviderName();
    EXPECT_EQ(carrier.providerName, "");
    EXPECT_EQ(carrier.mcc, "");
    EXPECT_EQ(carrier.mnc, "");
}

TEST_F(PushChannelTest, RestoredRecordsGoOutAsTheyWereStored)
{
    PushChannel::setupChannel(fd::Value());
    fd::Value log = fd::Value::array({
        fd::Value::dictionary({{"action_name", "020301"},
                               {"request_id", "55"},
                               {"timestamp", "1400000000"},
                               {"network_status", "3gnet"},
                               {"err_code", "0"}}),
        fd::Value::dictionary(
            {{"action_name", "010201"}, {"timestamp", "1400000001"}, {"network_status", "wifi"}, {"msg_len", "7"}}),
    });
    // The first reset discards the manager from setup. The second, after the log is written,
    // forces the next manager to fill its list from the stored log.
    Manager::resetForTesting();
    ASSERT_TRUE(manager()->writeBPLogData(log));
    Manager::resetForTesting();
    ASSERT_EQ(manager()->actions().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PushBehavior>(manager()->actions()[1]));

    PushChannel::handleNotification(notification("new"));
    ASSERT_TRUE(waitUntilIdle());
    std::vector<fd::Value> actions = uploadedActions();
    ASSERT_EQ(actions.size(), 3u);
    // Stored records are sent with their old timestamp and network: the first still says 3gnet
    // although the test runs on Wi-Fi. They also go ahead of the new record.
    EXPECT_EQ(actions[0], log[std::size_t{0}]);
    EXPECT_EQ(actions[1], log[std::size_t{1}]);
    EXPECT_EQ(actions[2]["msg_len"].text(), "3");
    EXPECT_TRUE(manager()->actions().empty());
}

TEST_F(PushChannelTest, OneUploadAtATimeEachCarryingWhatWasPendingWhenItStarted)
{
    setUpClient();
    // The first upload is answered without a verdict: its record stays.
    queue("pushlog", bodyFault("{}"));
    // The upload starts inside this call, but its answer is handled only when the main loop runs.
    // The next two notifications are therefore certain to arrive while it is in flight.
    PushChannel::handleNotification(notification("a"));
    EXPECT_TRUE(manager()->isUploading());
    PushChannel::handleNotification(notification("bb"));
    PushChannel::handleNotification(notification("ccc"));
    EXPECT_EQ(manager()->actions().size(), 3u);
    ASSERT_TRUE(waitUntilIdle());

    std::vector<DevServerProcess::RecordedRequest> uploads = statisticsUploads();
    // Three notifications make two uploads, because those that arrive during an upload share the
    // next one. The first carries length 1; the second carries 1, 2 and 3, since the answer {}
    // left the first record in place.
    ASSERT_EQ(uploads.size(), 2u);
    auto lengths = [](const DevServerProcess::RecordedRequest& upload) {
        std::vector<std::string> out;
        fd::Value document = decodeWithSystemTools(upload.body).document;
        for (const fd::Value& action : firstApp(document)["push_action"])
            out.emplace_back(action["msg_len"].text());
        return out;
    };
    EXPECT_EQ(lengths(uploads[0]), (std::vector<std::string>{"1"}));
    EXPECT_EQ(lengths(uploads[1]), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(manager()->actions().empty());
    EXPECT_EQ(manager()->readBPLogData().size(), 0u);

    // A record added while an upload runs stays when that upload succeeds.
    PushChannel::handleNotification(notification("dddd"));
    PushChannel::handleNotification(notification("eeeee"));
    EXPECT_EQ(manager()->actions().size(), 2u);
    ASSERT_TRUE(waitUntilIdle());
    // The server's list was not reset, so the two new uploads are entries 2 and 3. The last holds
    // only length 5: success removed just the record that had been sent, not the one added
    // meanwhile.
    uploads = statisticsUploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(lengths(uploads[2]), (std::vector<std::string>{"4"}));
    EXPECT_EQ(lengths(uploads[3]), (std::vector<std::string>{"5"}));
}

TEST_F(PushChannelTest, WithoutAUsableAddressNothingIsSentAndTheRecordsStay)
{
    // The text has no scheme and contains a space, so no request can be made from it. The poster
    // then answers with -1 directly, without the main loop being run.
    environment_.set(fd::Settings::environmentName(kPushStatisticsUrlKey), "no address");
    PushChannelStatisticsPoster poster;
    PushChannelStatisticsResponse response = poster.sendLogData("stats=x");
    EXPECT_EQ(response.errorCode, -1);

    // A space in an otherwise usable address is escaped rather than refused, while the ftp address
    // below gives no request at all.
    std::optional<net::URLRequest> request = poster.createUrlRequest("https://stats.example/push log");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->url(), "https://stats.example/push%20log");
    EXPECT_EQ(request->timeoutInterval(), 500);
    EXPECT_EQ(request->cachePolicy(), net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_FALSE(poster.createUrlRequest("ftp://stats.example/pushlog").has_value());

    setUpClient();
    PushChannel::handleNotification(notification("kept"));
    ASSERT_TRUE(waitUntilIdle());
    // A failure to send is treated like an unanswered upload: the record stays in the list for a
    // later attempt.
    EXPECT_EQ(manager()->actions().size(), 1u);
    EXPECT_TRUE(statisticsUploads().empty());
}

TEST_F(PushChannelTest, WhenUploadsNeverSucceedTheLogGrowsInPlaceAndKeepsWithinItsBound)
{
    environment_.set(fd::Settings::environmentName(kPushStatisticsUrlKey), "no address");
    setUpClient();
    // The first record creates the log file, so there is an inode to compare after the second one
    // is added.
    PushChannel::handleNotification(notification("first"));
    ASSERT_TRUE(waitUntilIdle());
    struct stat before{};
    ASSERT_EQ(::stat(logFile().c_str(), &before), 0);
    PushChannel::handleNotification(notification("second"));
    ASSERT_TRUE(waitUntilIdle());
    struct stat after{};
    ASSERT_EQ(::stat(logFile().c_str(), &after), 0);
    // A whole write replaces the file; a record added in place keeps it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GT(after.st_size, before.st_size);
    ASSERT_EQ(manager()->readBPLogData().size(), 2u);
    // The word "second" has six characters, so this shows that the record added in place is
    // readable and comes last.
    EXPECT_EQ(manager()->readBPLogData()[1ul]["msg_len"], fd::Value("6"));

    // Alerts of 1 to 9 characters, over and over: the newest records stay.
    for (std::size_t i = 0; i < kPushStatisticsMaxRecords + 100; ++i)
        PushChannel::handleNotification(notification(std::string(1 + i % 9, 'a')));
    ASSERT_TRUE(waitUntilIdle());
    const std::size_t kept = manager()->actions().size();
    // How many records one trim drops is left open: any count from half the limit up to the limit
    // passes.
    EXPECT_LE(kept, kPushStatisticsMaxRecords);
    EXPECT_GE(kept, kPushStatisticsMaxRecords / 2);
    const fd::Value stored = manager()->readBPLogData();
    ASSERT_EQ(stored.size(), kept) << "the file holds what the list holds";
    // The loop's last index is the limit plus 99, and index i produced an alert of 1 + i % 9
    // characters: index 8 gives 9 and index 9 gives 1. Checking the last two records catches a
    // trim that drops the newest ones.
    const std::size_t last = kPushStatisticsMaxRecords + 99;
    EXPECT_EQ(stored[kept - 1]["msg_len"], fd::Value(std::to_string(1 + last % 9)));
    EXPECT_EQ(stored[kept - 2]["msg_len"], fd::Value(std::to_string(1 + (last - 1) % 9)));
    ASSERT_EQ(::stat(logFile().c_str(), &after), 0);
    // The file has a byte limit besides the record limit, which matters because records are added
    // in place and the file grows until it is trimmed.
    EXPECT_LE(static_cast<std::uint64_t>(after.st_size), kPushStatisticsMaxLogBytes);

    // A new manager reads the bounded log back.
    Manager::resetForTesting();
    EXPECT_EQ(manager()->actions().size(), kept);
}

TEST_F(PushChannelTest, StatisticsRepliesAreReadByTheirErrorCode)
{
    struct Case {
        std::string body;
        std::int64_t code;
        std::optional<std::string> message;
    };
    // Code 0 discards any message, and a code given as text is converted, so "12" becomes 12.
    // Without a readable code the result is -1, which can't be confused with success; a message
    // that came without a code is still kept.
    const Case cases[] = {
        {R"({"error_code":0})", 0, std::nullopt},
        {R"({"error_code":0,"error_msg":"ignored"})", 0, std::nullopt},
        {R"({"error_code":50009,"error_msg":"stop"})", 50009, "stop"},
        {R"({"error_code":"12"})", 12, std::nullopt},
        {R"({"error_msg":"no code"})", -1, "no code"},
        {"{}", -1, std::nullopt},
        {"[0]", -1, std::nullopt},
        {"<html></html>", -1, std::nullopt},
        {"", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.body.begin(), c.body.end());
        PushChannelStatisticsResponse response = PushChannelStatisticsResponse::fromReplyData(bytes);
        EXPECT_EQ(response.errorCode, c.code) << c.body;
        EXPECT_EQ(response.errorMessage, c.message) << c.body;
    }
}

TEST_F(PushChannelTest, FirstTimeUploadTriggersOnce)
{
    // The first call answers true and leaves a mark in the defaults, which makes the second answer
    // false. The key's spelling has to stay as it is: under another key, installations that
    // already have the mark would trigger again.
    EXPECT_TRUE(manager()->checkFirstTimeUpload());
    EXPECT_FALSE(manager()->checkFirstTimeUpload());
    EXPECT_EQ(fd::UserDefaults::standard()->text("push_statictics_first_trigger"), "trigger");
}

TEST_F(PushChannelTest, TheAddressIsTheWiFiInterfacesElseTheCellularOnes)
{
    using device::AddressFamily;
    auto entry = [](const char* name, AddressFamily family, const char* address) {
        device::InterfaceAddress a;
        a.name = name;
        a.family = family;
        a.address = address;
        return a;
    };
    struct Case {
        const char* name;
        std::vector<device::InterfaceAddress> interfaces;
        const char* expected;
    };
    const Case cases[] = {
        {"both", {entry("pdp_ip0", AddressFamily::IPv4, "10.1.1.1"), entry("en0", AddressFamily::IPv4, "192.168.1.5")},
         "192.168.1.5"},
        {"cellular only", {entry("lo", AddressFamily::IPv4, "127.0.0.1"), entry("pdp_ip0", AddressFamily::IPv4, "10.1.1.1")},
         "10.1.1.1"},
        {"neither", {entry("lo", AddressFamily::IPv4, "127.0.0.1"), entry("eth0", AddressFamily::IPv4, "172.16.0.2")},
         "0.0.0.0"},
        {"none", {}, "0.0.0.0"},
        {"IPv6 does not count", {entry("en0", AddressFamily::IPv6, "fe80::1")}, "0.0.0.0"},
        {"a later entry replaces an earlier one",
         {entry("en0", AddressFamily::IPv4, "192.168.1.5"), entry("en0", AddressFamily::IPv4, "192.168.1.6")},
         "192.168.1.6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Manager::getIPAddress(c.interfaces), c.expected) << c.name;

    // The settings are shared by the whole process; the fixture's TearDown resets them, so the
    // renamed interfaces don't reach other tests.
    device::DeviceSettings settings = device::Device::settings();
    settings.wifiInterface = "wlan0";
    settings.cellularInterface = "wwan0";
    device::Device::setSettings(settings);
    // With Wi-Fi renamed to wlan0, the en0 entry is just another interface, and the address falls
    // through to wwan0.
    EXPECT_EQ(Manager::getIPAddress({entry("en0", AddressFamily::IPv4, "192.168.1.5"),
                                     entry("wwan0", AddressFamily::IPv4, "10.0.0.9")}),
              "10.0.0.9");
    EXPECT_EQ(Manager::getIPAddress({entry("wlan0", AddressFamily::IPv4, "192.168.7.7"),
                                     entry("wwan0", AddressFamily::IPv4, "10.0.0.9")}),
              "192.168.7.7");
}

TEST_F(PushChannelTest, ModelNamesComeFromTheMachineIdentifier)
{
    // An identifier is matched exactly first. One from a known family but without a name of its
    // own, such as iPhone1,3, gives that family's unknown entry, and one from no known family,
    // including the empty text, gives the general one.
    const std::pair<const char*, const char*> cases[] = {
        {"iFPGA", "iFPGA"},
        {"iPhone1,1", "iPhone 1G"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPhone1,3", "Unknown iPhone"},
        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4"},
        {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,2", "iPhone 5"},
        {"iPhone6,1", "Unknown iPhone"},
        {"iPod1,1", "iPod touch 1G"},
        {"iPod4,1", "iPod touch 4G"},
        {"iPod5,1", "Unknown iPod"},
        {"iPad1,1", "iPad 1G"},
        {"iPad4,1", "iPad 4G"},
        {"iPad5,1", "Unknown iPad"},
        {"AppleTV2,1", "Apple TV 2G"},
        {"AppleTV3,1", "Apple TV 3G"},
        {"AppleTV5,3", "Unknown Apple TV"},
        {"x86_64", "Unknown iOS device"},
        {"", "Unknown iOS device"},
    };
    for (const auto& [machine, model] : cases)
        EXPECT_EQ(Manager::platformString(machine), model) << machine;
    // The instance's name must come from the same table, applied to the machine identifier it
    // reports, so this holds on whatever machine runs the test.
    EXPECT_EQ(manager()->platformString(), Manager::platformString(manager()->platformType()));
    EXPECT_EQ(manager()->getDeviceAndOSInfo()["os_version"].text(), "8.0");
}

} // namespace
} // namespace tov::testing
