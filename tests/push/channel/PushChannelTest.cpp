// The push-channel client against tov-devserver: the bind request as sent,
// the edge cases of binding, unbinding, tags, credentials and notifications.
#include "PushChannelFixture.h"

#include "core/session/DeviceUDID.h"
#include "device/Device.h"
#include "dispatch/Clock.h"
#include "foundation/FileSaver.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "foundation/Settings.h"
#include "push/channel/PushChannelStatisticsManager.h"
#include "push/channel/PushChannelUtility.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace tov::testing {
namespace {

// Two tests lean on this value: the expected bind body carries it as apikey, and the credentials
// test searches every log message for it. It has to equal the key the fixture configures, or the
// byte comparison of the body fails.
constexpr const char* kDemoKey = "TovDemoPushKey8r2LmQ5wX3";

// Reads the persisted settings directly, so a test can check keys such as device_token_old and
// udid_old apart from what the getters of PushChannel return.
fd::Value storedSetting(std::string_view key)
{
    return PushChannelUtility::getPlist(kPushChannelSettingsName, key);
}

// The token goes first because a bind without a token is held back. A bind that is sent gets its
// reply later, so callers wait with waitForResults before reading the delegate's calls. Refusals
// by the throttle and answers from the store have already reached the delegate when this returns.
void registerAndBind(std::string_view hexToken)
{
    PushChannel::registerDeviceToken(tokenBytes(hexToken));
    PushChannel::bindChannel();
}

// Sets just the action; the other fields of the fault keep their defaults.
devserver::Fault fault(devserver::FaultAction action)
{
    devserver::Fault f;
    f.action = action;
    return f;
}

// What the delegate receives when the connection closes or the body is no JSON object. Tests
// compare the whole dictionary, so the wording of error_msg must match the client's letter for
// letter, and an extra key such as request_id would fail the comparison.
fd::Value networkFailure()
{
    return fd::Value::dictionary({{"error_code", "10002"}, {"error_msg", "Network invalible"}});
}

TEST_F(PushChannelTest, SetupTokenAndBindSendTheRequestByteForByte)
{
    ScopedTimeZone utc("UTC");
    // The fraction shows that the timestamp is cut, not rounded: 1700000000.75 is sent as
    // 1700000000, where rounding would give 1700000001.
    dispatch::VirtualClock clock(fd::Date{1700000000.75});
    device::DeviceSettings settings = device::Device::settings();
    // Each part of the name tries the encoding: a bare "&" would start a new parameter, the spaces
    // and the apostrophe must be escaped, and the two Chinese characters go out as the
    // percent-encoded bytes of their UTF-8 form, E6 89 8B and E6 9C BA. The name is set before the
    // client so that the bind already sees it.
    settings.name = "Tom & Jerry's 手机";
    device::Device::setSettings(settings);
    setUpClient();

    registerAndBind("0aff10");
    ASSERT_TRUE(waitForResults(1));

    std::vector<DevServerProcess::RecordedRequest> calls = restCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "POST");
    EXPECT_EQ(calls[0].target, "/rest/channel/channel");
    EXPECT_EQ(calls[0].contentType, "application/x-www-form-urlencoded");
    const std::string name = "Tom%20%26%20Jerry%27s%20%E6%89%8B%E6%9C%BA";
    // The body is compared as one string, so the order of the parameters counts as well as their
    // values. The device id is read at run time because it belongs to the machine the test runs
    // on.
    const std::string expected = "method=bind&device_type=4&device_name=" + name + "&apikey=" + kDemoKey +
                                 "&timestamp=1700000000&v=2&sdk_version=3"
                                 "&vcode=5f12ed8653ebd2390bea811fd8595c01"
                                 "&device_id=" + DeviceUDID::value() + "&device_token=0aff10&bind_name=" + name +
                                 "&is_product=1";
    EXPECT_EQ(calls[0].body, expected);
    // The "&" in the name stayed inside its value: no parameter was added.
    EXPECT_EQ(calls[0].params.size(), 12u);
    EXPECT_EQ(calls[0].param("device_name"), "Tom & Jerry's 手机");
    EXPECT_EQ(calls[0].param("bind_name"), "Tom & Jerry's 手机");

    ASSERT_EQ(delegate_->calls.size(), 1u);
    EXPECT_EQ(delegate_->calls[0].method, "bind");
    // A reference into the delegate's list; it is good here because no further call is made that
    // could append to that list.
    const fd::Value& result = delegate_->calls[0].response;
    EXPECT_EQ(result["error_code"].text(), "0");
    EXPECT_FALSE(result["request_id"].text().empty());
    EXPECT_FALSE(result["channel_id"].text().empty());
    // The id stands twice in the result: inside response_params as the service sent it, and at the
    // top level, where the getters' values are compared with it below.
    EXPECT_EQ(result["response_params"]["channel_id"], result["channel_id"]);
    EXPECT_EQ(PushChannel::getChannelId(), std::string(result["channel_id"].text()));
    EXPECT_EQ(PushChannel::getUserId(), std::string(result["user_id"].text()));
    EXPECT_EQ(PushChannel::getAppId(), std::string(result["app_id"].text()));
    EXPECT_EQ(storedSetting("device_token").text(), "0aff10");
    // After a successful bind both token entries agree. The client compares them later to decide
    // whether a bind can be answered from the store; a failed bind leaves them different.
    EXPECT_EQ(storedSetting("device_token_old").text(), "0aff10");
    EXPECT_EQ(storedSetting("udid_old").text(), DeviceUDID::value());
}

// Each row is a small test of its own, run by the loop at the end. An ASSERT that fails inside a
// row returns from that row's lambda, not from the test, so the following rows still run.
TEST_F(PushChannelTest, BindEdgeCases)
{
    struct Row {
        const char* name;
        std::function<void()> run;
    };
    const Row rows[] = {
        {"a fourth bind within 60 s is refused with 22; a bind 61 s after the second is sent",
         [&] {
             // With virtual time the binds fall at 0, 10 and 20 s, and the one at 30 s finds three
             // within the last 60 s and is refused. Advancing by 41 leads to 71 s, which is 61 s
             // after the bind at 10 s, so the binds at 0 and 10 s no longer count and the fifth is
             // sent.
             dispatch::VirtualClock clock;
             setUpClient();
             registerAndBind("01");
             clock.advance(10);
             registerAndBind("02");
             clock.advance(10);
             registerAndBind("03");
             clock.advance(10);
             registerAndBind("04");
             // Guards back(), which is undefined on an empty list. There is no wait before it
             // because the refusal is delivered during the bind call itself.
             ASSERT_FALSE(delegate_->calls.empty());
             EXPECT_EQ(delegate_->calls.back().response,
                       fd::Value::dictionary({{"error_code", "22"}, {"error_msg", "Bind too frequence"}}));
             clock.advance(41);
             registerAndBind("05");
             // Four replies from the server and one local refusal make five results; the refused
             // token 04 must then be missing from the recorded requests.
             ASSERT_TRUE(waitForResults(5));
             std::vector<std::string> sent;
             for (const auto& call : restCalls())
                 sent.push_back(call.param("device_token").value_or(""));
             // The binds go out on their own connections: they may arrive in any order.
             std::sort(sent.begin(), sent.end());
             EXPECT_EQ(sent, (std::vector<std::string>{"01", "02", "03", "05"}));
         }},
        // Changed: the throttle reads the monotonic clock.
        {"moving the wall clock neither lifts nor extends the throttle",
         [&] {
             dispatch::VirtualClock clock;
             // Static, because the lambda given to setWallClock captures nothing and can still
             // name this variable. It also outlives the row, so the installed function does not
             // read a dead local.
             static double wall = 1700000000;
             fd::setWallClock([] { return wall; });
             setUpClient();
             registerAndBind("11");
             registerAndBind("12");
             registerAndBind("13");
             // An hour passes on the wall clock while the monotonic clock stands still, so the
             // fourth bind must still be refused.
             wall += 3600;
             registerAndBind("14");
             ASSERT_FALSE(delegate_->calls.empty());
             EXPECT_EQ(delegate_->calls.back().response["error_code"].text(), "22");
             // The wall clock now stands an hour before its start. If the throttle read it, the 61
             // monotonic seconds would not free the next bind.
             wall -= 7200;
             clock.advance(61);
             registerAndBind("15");
             ASSERT_TRUE(waitForResults(5));
             EXPECT_EQ(restCalls().size(), 4u);
         }},
        {"after a successful bind the same token is answered from the store with 88888888, nothing sent",
         [&] {
             setUpClient();
             registerAndBind("0a0b");
             ASSERT_TRUE(waitForResults(1));
             // A copy, since the second bind appends to the list this value comes from.
             fd::Value bound = delegate_->calls[0].response;
             registerAndBind("0a0b");
             // Checked without waiting: an answer from the store arrives before bindChannel
             // returns.
             ASSERT_EQ(delegate_->calls.size(), 2u);
             EXPECT_EQ(delegate_->calls[1].response, fd::Value::dictionary({{"request_id", "88888888"},
                                                                            {"error_code", "0"},
                                                                            {"app_id", bound["app_id"]},
                                                                            {"user_id", bound["user_id"]},
                                                                            {"channel_id", bound["channel_id"]}}));
             EXPECT_EQ(restCalls().size(), 1u);
         }},
        {"a bind before any token waits for the token, then is sent by itself",
         [&] {
             setUpClient();
             // The early bind shows up in the log alone; neither the delegate nor the server hears
             // of it. It stays pending, and registering the token below sends it without a second
             // bindChannel.
             PushChannel::bindChannel();
             EXPECT_TRUE(log_.has("enter bind, device token is null"));
             EXPECT_TRUE(delegate_->calls.empty());
             EXPECT_TRUE(restCalls().empty());
             PushChannel::registerDeviceToken(tokenBytes("c0ffee"));
             ASSERT_TRUE(waitForResults(1));
             EXPECT_EQ(delegate_->calls[0].response["error_code"].text(), "0");
             ASSERT_EQ(restCalls().size(), 1u);
             EXPECT_EQ(restCalls()[0].param("device_token"), "c0ffee");
         }},
        {"the token bytes 0A FF become the text 0aff",
         [&] {
             setUpClient();
             // 0x0A must keep its leading zero: written as "a" the text would be "aff", which no
             // longer gives two digits for each byte. The token is stored on registration, with no
             // bind needed.
             PushChannel::registerDeviceToken(std::vector<std::uint8_t>{0x0A, 0xFF});
             EXPECT_EQ(PushChannel::sharedInstance()->mDeviceToken(), "0aff");
             EXPECT_EQ(storedSetting("device_token").text(), "0aff");
         }},
        {"a service error reaches the delegate and the statistic as received",
         [&] {
             setUpClient();
             // The reply holds request_id and error_code as numbers, yet the delegate gets the
             // texts "321" and "30607". Although the status is 400, the JSON object is taken as
             // the service's own answer and not turned into the 10002 of a transport failure.
             queue("bind", bodyFault(R"({"request_id":321,"error_code":30607,"error_msg":"Channel token timeout"})",
                                     400));
             registerAndBind("0b");
             ASSERT_TRUE(waitForResults(1));
             EXPECT_EQ(delegate_->calls[0].response, fd::Value::dictionary({{"request_id", "321"},
                                                                            {"error_code", "30607"},
                                                                            {"error_msg", "Channel token timeout"}}));
             EXPECT_EQ(PushChannel::getChannelId(), std::nullopt);
             // The statistic travels separately from the reply, so a delivered result does not
             // mean it has been uploaded; the wait for idle covers that.
             ASSERT_TRUE(waitUntilIdle());
             std::vector<fd::Value> actions = uploadedActions();
             ASSERT_EQ(actions.size(), 1u);
             EXPECT_EQ(actions[0]["action_name"].text(), "020101");
             EXPECT_EQ(actions[0]["request_id"].text(), "321");
             EXPECT_EQ(actions[0]["err_code"].text(), "30607");
         }},
        {"notifications count their alert length; without aps or alert msg_len is 0",
         [&] {
             setUpClient();
             // Lengths are counted in UTF-16 units, not bytes or characters. "你好 world" gives 2 +
             // 1 + 5 = 8, though it takes 12 bytes in UTF-8; the emoji is one character but a
             // surrogate pair, so it gives 2. When alert is a dictionary, its body is counted:
             // "abc" gives 3.
             const std::pair<fd::Value, const char*> notifications[] = {
                 {fd::Value::dictionary({}), "0"},
                 {fd::Value::dictionary({{"aps", fd::Value::dictionary({})}}), "0"},
                 {fd::Value::dictionary({{"aps", fd::Value::dictionary({{"alert", "你好 world"}})}}), "8"},
                 {fd::Value::dictionary({{"aps", fd::Value::dictionary({{"alert", "😀"}})}}), "2"},
                 {fd::Value::dictionary(
                      {{"aps", fd::Value::dictionary({{"alert", fd::Value::dictionary({{"body", "abc"}})}})}}),
                  "3"},
             };
             for (const auto& [notification, length] : notifications)
                 PushChannel::handleNotification(notification);
             ASSERT_TRUE(waitUntilIdle());
             std::vector<fd::Value> actions = uploadedActions();
             // Fatal on a mismatch, because the loop uses the index of an action to look into
             // notifications. It also relies on the actions being uploaded in the order in which
             // the notifications were handled.
             ASSERT_EQ(actions.size(), std::size(notifications));
             for (std::size_t i = 0; i < actions.size(); ++i) {
                 EXPECT_EQ(actions[i]["action_name"].text(), "010201");
                 EXPECT_EQ(actions[i]["msg_len"].text(), notifications[i].second) << i;
                 EXPECT_FALSE(actions[i].contains("err_code"));
             }
         }},
        {"empty tag lists send nothing",
         [&] {
             useConfig(demoConfig({{"DEBUG", true}}));
             setUpClient();
             // There is nothing to wait for: an empty list ends in the log message, with neither a
             // request nor a call to the delegate.
             PushChannel::setTags({});
             PushChannel::delTags({});
             EXPECT_TRUE(restCalls().empty());
             EXPECT_TRUE(delegate_->calls.empty());
             EXPECT_TRUE(log_.has("setTags: tags is empty."));
             EXPECT_TRUE(log_.has("delTags: tags is empty."));
         }},
        // Changed: the old token is kept until a bind succeeds.
        {"a bind whose new token failed in transit is sent again, not answered from the store",
         [&] {
             setUpClient();
             registerAndBind("aa01");
             ASSERT_TRUE(waitForResults(1));
             std::string oldChannel(delegate_->calls[0].response["channel_id"].text());
             // Queued after the first bind has been answered, so the fault meets the bind of aa02.
             queueClosedConnection("bind");
             registerAndBind("aa02");
             ASSERT_TRUE(waitForResults(2));
             EXPECT_EQ(delegate_->calls[1].response, networkFailure());
             EXPECT_EQ(PushChannel::getChannelId(), oldChannel);
             // The failed bind leaves the pair apart, with device_token_old still aa01. If
             // registering aa02 had overwritten it, the next bind would be answered from the store
             // with the channel that belongs to aa01.
             EXPECT_EQ(storedSetting("device_token_old").text(), "aa01");
             PushChannel::bindChannel();
             ASSERT_TRUE(waitForResults(3));
             // The bind whose connection was closed counts too: the server recorded it before
             // dropping the connection. Three binds in quick succession still pass the throttle,
             // which refuses the fourth.
             EXPECT_EQ(restCalls().size(), 3u);
             EXPECT_EQ(delegate_->calls[2].response["error_code"].text(), "0");
             EXPECT_NE(PushChannel::getChannelId(), oldChannel);
             EXPECT_EQ(storedSetting("device_token_old").text(), "aa02");
         }},
        // Changed: replies are stored and counted without a delegate too.
        {"without a delegate the reply is still stored and counted",
         [&] {
             // Calls setupChannel directly instead of setUpClient, so no delegate is set. With no
             // delegate calls to count, the row waits for the client to become idle.
             PushChannel::setupChannel(fd::Value());
             registerAndBind("bb");
             ASSERT_TRUE(waitUntilIdle());
             EXPECT_TRUE(PushChannel::getChannelId().has_value());
             std::vector<fd::Value> actions = uploadedActions();
             ASSERT_EQ(actions.size(), 1u);
             EXPECT_EQ(actions[0]["err_code"].text(), "0");
         }},
        {"a delegate that does not answer onMethod gets nothing, and the reply is still stored",
         [&] {
             delegate_->responds = false;
             setUpClient();
             registerAndBind("bc");
             ASSERT_TRUE(waitUntilIdle());
             EXPECT_TRUE(delegate_->calls.empty());
             EXPECT_TRUE(PushChannel::getChannelId().has_value());
         }},
        // Changed: a transport failure is counted as 10002.
        {"a transport failure reaches the delegate and the statistic as 10002",
         [&] {
             setUpClient();
             queueClosedConnection("bind");
             registerAndBind("cc");
             ASSERT_TRUE(waitForResults(1));
             EXPECT_EQ(delegate_->calls[0].response, networkFailure());
             ASSERT_TRUE(waitUntilIdle());
             std::vector<fd::Value> actions = uploadedActions();
             ASSERT_EQ(actions.size(), 1u);
             EXPECT_EQ(actions[0]["err_code"].text(), "10002");
             // No reply came back, so there is no request_id to report, and the key is left out
             // rather than sent empty.
             EXPECT_FALSE(actions[0].contains("request_id"));
         }},
        // Changed: a body that is not a JSON object is a failure that keeps the ids.
        {"an HTML 500 page or a JSON array keeps the stored ids",
         [&] {
             setUpClient();
             registerAndBind("dd01");
             ASSERT_TRUE(waitForResults(1));
             std::optional<std::string> channel = PushChannel::getChannelId();
             queue("bind", fault(devserver::FaultAction::HtmlError));
             registerAndBind("dd02");
             ASSERT_TRUE(waitForResults(2));
             // Valid JSON, but an array at the top level has no fields to read, so it is handled
             // like the HTML page.
             queue("bind", bodyFault("[1,2]"));
             // No new token is needed: dd02 is still registered while device_token_old is dd01, so
             // this bind goes to the server again and meets the queued reply.
             PushChannel::bindChannel();
             ASSERT_TRUE(waitForResults(3));
             EXPECT_EQ(delegate_->calls[1].response, networkFailure());
             EXPECT_EQ(delegate_->calls[2].response, networkFailure());
             EXPECT_EQ(PushChannel::getChannelId(), channel);
             EXPECT_EQ(storedSetting("device_token_old").text(), "dd01");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a fresh start the binds of one row would count towards the throttle of the next,
        // and stored ids would let a bind be answered without a request. The log is cleared as
        // well, since a message left by an earlier row could satisfy a has() check.
        startFresh();
        log_.clear();
        row.run();
    }
}

TEST_F(PushChannelTest, UnbindGoesToTheChannelAndClearsTheIds)
{
    setUpClient();
    registerAndBind("ee");
    ASSERT_TRUE(waitForResults(1));
    // Taken as an own string before the unbind, which clears the stored id; it is needed
    // afterwards to check the path.
    std::string channel(delegate_->calls[0].response["channel_id"].text());

    PushChannel::unbindChannel();
    ASSERT_TRUE(waitForResults(2));
    std::vector<DevServerProcess::RecordedRequest> calls = restCalls();
    ASSERT_EQ(calls.size(), 2u);
    // An unbind addresses the channel by its id in the path, while a bind uses the fixed last
    // segment "channel" because no id is needed for it.
    EXPECT_EQ(calls[1].target, "/rest/channel/" + channel);
    EXPECT_EQ(calls[1].param("method"), "unbind");
    EXPECT_EQ(delegate_->calls[1].method, "unbind");
    fd::Value result = delegate_->calls[1].response;
    EXPECT_EQ(result["error_code"].text(), "0");
    EXPECT_TRUE(result["response_params"].isDictionary());
    EXPECT_FALSE(result.contains("channel_id"));
    // The ids are overwritten with empty strings, not removed, so code reading them must treat ""
    // as no id; isEmptyString below does.
    for (const char* key : {"channel_id", "user_id", "app_id"})
        EXPECT_EQ(storedSetting(key), fd::Value("")) << key;
    EXPECT_TRUE(PushChannelUtility::isEmptyString(storedSetting("channel_id")));

    // With the ids cleared the same token is bound again, not answered from the store.
    PushChannel::bindChannel();
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(restCalls().size(), 3u);
    EXPECT_EQ(restCalls()[2].target, "/rest/channel/channel");
    EXPECT_EQ(delegate_->calls[2].response["error_code"].text(), "0");
}

// Each call waits for its result before the next is made. Requests use their own connections and
// may overtake one another, and the checks below rely on the order of requests, delegate calls and
// statistics.
TEST_F(PushChannelTest, TagsAreSentAsJsonArraysAndCounted)
{
    setUpClient();
    registerAndBind("ff");
    ASSERT_TRUE(waitForResults(1));

    PushChannel::setTags({"a", "b\"c", "班级"});
    ASSERT_TRUE(waitForResults(2));
    PushChannel::delTag("a");
    ASSERT_TRUE(waitForResults(3));
    PushChannel::listTags();
    ASSERT_TRUE(waitForResults(4));

    std::vector<DevServerProcess::RecordedRequest> calls = restCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].param("method"), "settags");
    // param() returns the decoded value, which shows the JSON escaping alone. The next check looks
    // at the raw body, where both layers are visible: the quote in b"c becomes \" in JSON and then
    // %5C%22 in the form.
    EXPECT_EQ(calls[1].param("tags"), R"(["a","b\"c","班级"])");
    EXPECT_NE(calls[1].body.find("&tags=%5B%22a%22%2C%22b%5C%22c%22%2C%22%E7%8F%AD%E7%BA%A7%22%5D"), std::string::npos);
    EXPECT_EQ(calls[2].param("method"), "deltags");
    EXPECT_EQ(calls[2].param("tags"), R"(["a"])");
    EXPECT_EQ(calls[3].param("method"), "listags");

    std::vector<std::string> methods;
    for (const DelegateCall& call : delegate_->calls)
        methods.push_back(call.method);
    // The delegate's names differ from the method names on the wire: settags is reported as
    // set_tag, deltags as del_tag and listags as list_tag.
    EXPECT_EQ(methods, (std::vector<std::string>{"bind", "set_tag", "del_tag", "list_tag"}));
    const fd::Value& listed = delegate_->calls[3].response["response_params"];
    // Three tags were set and "a" was deleted, which leaves two, with b"c now first.
    EXPECT_EQ(listed["tag_num"].longLongValue(), 2);
    EXPECT_EQ(listed["tags"][std::size_t{0}]["name"].text(), "b\"c");

    ASSERT_TRUE(waitUntilIdle());
    std::vector<std::string> codes;
    for (const fd::Value& action : uploadedActions())
        codes.emplace_back(action["action_name"].text());
    EXPECT_EQ(codes, (std::vector<std::string>{"020101", "020401", "020501", "029901"}));
}

TEST_F(PushChannelTest, CredentialsReplaceTheKeyAndNeverReachTheLog)
{
    useConfig(demoConfig({{"DEBUG", true}, {"PRODUCTION_MODE", true}}));
    setUpClient();
    const std::string accessToken = "Acc3ss-T0ken-Value";
    const std::string ticket = "T1cket-Value-9";
    PushChannel::setAccessToken(accessToken);
    registerAndBind("1234");
    ASSERT_TRUE(waitForResults(1));
    // The ticket takes the place of the access token set earlier: the second request must carry
    // login_ticket and appid and no access_token. A different device token makes sure that this
    // bind is sent and not answered from the store.
    PushChannel::setLoginTicket(ticket, "4242");
    registerAndBind("5678");
    ASSERT_TRUE(waitForResults(2));

    std::vector<DevServerProcess::RecordedRequest> calls = restCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].param("access_token"), accessToken);
    EXPECT_EQ(calls[0].param("apikey"), std::nullopt);
    // PRODUCTION_MODE true gives 2 here; the byte-for-byte test, which does not set it, expects 1.
    EXPECT_EQ(calls[0].param("is_product"), "2");
    EXPECT_EQ(calls[1].param("login_ticket"), ticket);
    EXPECT_EQ(calls[1].param("appid"), "4242");
    EXPECT_EQ(calls[1].param("access_token"), std::nullopt);
    EXPECT_EQ(delegate_->calls[1].response["error_code"].text(), "0");
    EXPECT_EQ(delegate_->calls[1].response["app_id"].text(), "4242");

    // These two checks show that requests and replies were logged at all; without them the search
    // for secrets below would also pass on an empty log.
    EXPECT_TRUE(log_.hasPrefix("Start request, url: " + server().baseUrl() + "/rest/channel/ \n post body: method=bind"));
    EXPECT_TRUE(log_.hasPrefix("HTTP Response: "));
    for (const std::string& message : log_.messages()) {
        EXPECT_EQ(message.find(accessToken), std::string::npos) << message;
        EXPECT_EQ(message.find(ticket), std::string::npos) << message;
        EXPECT_EQ(message.find(kDemoKey), std::string::npos) << message;
    }
    fd::flushFileSaves(); // the settings' save is written in the background
    // The keyword struct is needed because stat is also the name of the function called on the
    // next line.
    struct stat info {};
    ASSERT_EQ(stat((fd::documentsDirectory() / "settings.plist").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0600, read and write
    // for the owner and nothing for others, as the settings hold the ids and the device token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PushChannelTest, TheConfiguredHostReplacesTheRestBase)
{
    // The environment names a base that cannot be reached, so a successful bind proves that
    // PUSH_HOST takes precedence over it.
    environment_.set(fd::Settings::environmentName(kPushRestBaseKey), "not an address");
    useConfig(demoConfig({{"PUSH_HOST", server().baseUrl()}}));
    setUpClient();
    registerAndBind("77");
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_->calls[0].response["error_code"].text(), "0");
    EXPECT_EQ(restCalls().size(), 1u);
}

TEST_F(PushChannelTest, ALaunchNotificationIsCountedWithoutItsText)
{
    fd::Value notification =
        fd::Value::dictionary({{"aps", fd::Value::dictionary({{"alert", "private words"}, {"badge", 1}})}});
    // Passing the notification in the launch options is enough to have it counted;
    // handleNotification is not called here, and no bind is made, so one action is expected.
    PushChannel::setupChannel(fd::Value::dictionary({{PushChannel::kLaunchNotificationKey, notification}}));
    ASSERT_TRUE(waitUntilIdle());
    std::vector<fd::Value> actions = uploadedActions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["msg_len"].text(), "13");
    // The log may give sizes but not the text. "private words" has 7 + 1 + 5 = 13 units, and the
    // compact JSON {"aps":{"alert":"private words","badge":1}} has 43 bytes, so a change in how
    // the JSON is spaced would alter this message.
    EXPECT_TRUE(log_.has("handle notify info json 43 bytes, msg length 13"));
    for (const std::string& message : log_.messages())
        EXPECT_EQ(message.find("private words"), std::string::npos) << message;
}

} // namespace
} // namespace tov::testing
