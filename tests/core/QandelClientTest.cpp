// The API client against the real devserver: signed calls, what goes over
// the wire, the failure path, delivery order on the main run loop, and the
// error gate over injected replies.
#include "ApiRoadFixture.h"
#include "support/MainLoopPump.h"

#include "core/requests/post/UnreadMessageApiListRequest.h"
#include "core/requests/user/UserLoginRequest.h"
#include "core/session/DeviceUDID.h"
#include "device/Device.h"
#include "dispatch/Clock.h"
#include "dispatch/Thread.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Settings.h"
#include "model/post/UnreadMessageApiListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "network/URLConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

using namespace tov;
using devserver::Fault;
using devserver::FaultAction;
using tov::testing::ApiRoadTest;
using tov::testing::Delivery;
using tov::testing::runMainLoopUntil;

// The account every test here logs in with unless it passes its own values. SignedLoginSucceeds
// compares the reply's login name, Chinese name and roles with it, so both constants must match an
// account in the devserver's data.
constexpr const char* kTeacher = "13800000001";
constexpr const char* kPassword = "123456";

namespace {

// With the default status of 200, a case that passes only a body tests how the client reads that
// body, not how it treats the status.
Fault bodyFault(std::string body, int status = 200, std::string contentType = {})
{
    Fault fault;
    fault.action = FaultAction::Body;
    fault.body = std::move(body);
    fault.status = status;
    fault.contentType = std::move(contentType);
    return fault;
}

// For faults that need no body of their own. Together with FaultAction::Normal, delayMs holds back
// an otherwise ordinary reply, as the time-out test does with 1500 and the ordering test with 400.
Fault actionFault(FaultAction action, int delayMs = 0)
{
    Fault fault;
    fault.action = action;
    fault.delayMs = delayMs;
    return fault;
}

// Only the two parameters of the login itself. The call adds method, appkey, signmethod,
// timestamp, deviceid and sign, so a login puts 2 + 6 = 8 parameters on the wire.
QandelParams loginParams(std::string name = kTeacher, std::string password = kPassword)
{
    return {{"loginName", std::move(name)}, {"pwd", std::move(password)}};
}

// Gives null both for a failed result and for a value of another type, so callers must assert on
// it before they dereference. ok() is tested first because a failed result has no value to cast.
fd::Ref<UserLoginResponse> loginReply(const Delivery& d)
{
    return d.result.ok() ? std::dynamic_pointer_cast<UserLoginResponse>(d.result.value()) : nullptr;
}

// The one shape that client-side failures share: the fixed domain, code -1, and an error text
// already on screen when the callback ran. An ASSERT in here returns from this helper only, so the
// calling test goes on to its next statement.
void expectClientFailure(const Delivery& d, const std::string& what)
{
    ASSERT_FALSE(d.result.ok()) << what;
    EXPECT_EQ(d.result.error().domain(), kQandelFailureDomain) << what;
    EXPECT_EQ(d.result.error().code(), -1) << what;
    // The error text was queued to the main run loop before the callback.
    ASSERT_FALSE(d.visibleWhenCalled.empty()) << what;
    // The failure domain doubles as the text the user reads, so one constant is compared with both
    // the error's domain and the overlay's label.
    EXPECT_EQ(d.visibleWhenCalled.back().label, kQandelFailureDomain) << what;
    EXPECT_EQ(d.visibleWhenCalled.back().mode, HUDMode::Text) << what;
    EXPECT_EQ(d.visibleWhenCalled.back().hideDelay, 2) << what;
    EXPECT_EQ(d.visibleWhenCalled.back().view, nullptr) << what;
}

} // namespace

// Follows the ordinary path from end to end: the typed reply, the gate, the indicators on screen,
// and then the request as the server received it.
TEST_F(ApiRoadTest, SignedLoginSucceeds)
{
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
    ASSERT_TRUE(d.result.ok()) << d.result.error().description();
    EXPECT_TRUE(d.onMainThread);
    auto reply = loginReply(d);
    ASSERT_TRUE(reply && reply->Obj);
    // Passing the gate must add nothing to the screen: the overlay count below is still 1 after
    // this call, and that one is the loading indicator.
    EXPECT_TRUE(QandeliOSUtil::handleMessage(d.result, std::make_shared<fd::Object>()));
    EXPECT_EQ(reply->Obj->U_LoginName.text(), kTeacher);
    EXPECT_EQ(reply->Obj->U_CName.text(), "王丽华");
    EXPECT_FALSE(reply->Obj->Roles.empty());
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 0);

    // "Loading..." showed on the key window for 10 s; the status HUD was dismissed once.
    auto overlays = hud_->overlays();
    ASSERT_EQ(overlays.size(), 1u);
    EXPECT_EQ(overlays[0].label, "Loading...");
    EXPECT_EQ(overlays[0].mode, HUDMode::Indeterminate);
    EXPECT_EQ(overlays[0].hideDelay, 10);
    // Polled on the main loop instead of read once, so the test does not depend on the dismissal
    // having run by the time the callback did.
    EXPECT_TRUE(runMainLoopUntil([&] { return hud_->statusDismissals() == 1; }));

    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].verb, "GET");
    for (const char* name : {"method", "loginName", "pwd", "appkey", "signmethod", "timestamp", "deviceid", "sign"})
        EXPECT_TRUE(sent[0].param(name)) << name;
    EXPECT_EQ(sent[0].param("method"), "User.Login");
    EXPECT_EQ(sent[0].param("appkey"), server_->appKey());
    EXPECT_EQ(sent[0].param("signmethod"), "md5");
    EXPECT_EQ(sent[0].param("deviceid"), client_->deviceUUID());
    // The secret goes into the signature but must not travel with the call itself.
    EXPECT_FALSE(sent[0].param("appsecret"));
}

// In both halves the server answers with well-formed JSON, so the transport succeeds and the
// refusal shows only as ErrCode 1 in the Error block.
TEST_F(ApiRoadTest, TamperedCallsAreRefused)
{
    // A client that signs with another secret.
    auto forger = std::make_shared<QandelClient>(server_->appKey(), "NotTheSecret000000", server_->apiUrl());
    Delivery d = deliver([&](QandelCallback cb) {
        // Key, endpoint and parameters are all correct and only the secret differs, so the refusal
        // can come from nothing but the signature.
        forger->api(HTTPVerb::GET, "User.Login", loginParams(), cb, UserLoginResponse::staticClass(),
                    CallbackThread::Main, ErrorAlert::Show, 20, std::nullopt, 0);
    });
    ASSERT_TRUE(d.result.ok());
    auto reply = loginReply(d);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 1);
    EXPECT_FALSE(QandeliOSUtil::handleMessage(d.result));
    EXPECT_NE(allLogged().find("接口错误："), std::string::npos);

    // A signed call whose value changed after signing.
    QandelTextParams params{{"method", "User.Login"}};
    QandelFileParams files;
    // Fills params with the complete signed set, sign included, without sending anything. That
    // leaves a gap between signing and sending in which the test can change a value.
    client_->prepareRequest(loginParams(), params, files);
    // The sign in params was computed for 13800000001, so it no longer fits the number that is
    // sent.
    params["loginName"] = "13800000002";
    // Sent past the client on purpose: going through api() would sign the changed value again and
    // the call would be accepted.
    auto raw = net::URLConnection::sendSynchronousRequest(
        net::URLRequest(server_->apiUrl() + "?" + QandeliOSUtil::queryText(params)));
    ASSERT_TRUE(raw.ok());
    auto json = fd::JsonSerialization::parse(std::string(raw->data.begin(), raw->data.end()));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(json.value()["Error"]["ErrCode"].asInt(), 1);
}

// A refusal by the login itself, not by the interface: the result is ok, yet SubCode 3 makes the
// gate return false and put the server's ErrMsg on the view it was given.
TEST_F(ApiRoadTest, WrongPasswordShowsTheServersMessageOnTheView)
{
    auto view = std::make_shared<fd::Object>();
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, "wrong"); });
    ASSERT_TRUE(d.result.ok());
    auto reply = loginReply(d);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Error->SubCode.asInt(), 3);
    EXPECT_FALSE(QandeliOSUtil::handleMessage(d.result, view));
    // Only overlays still visible are counted. The login's own loading indicator was recorded
    // earlier and must have given way to the message by now.
    auto shown = hud_->visibleOverlays();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].view, view);
    EXPECT_EQ(shown[0].label, reply->Error->ErrMsg.text());
    EXPECT_FALSE(shown[0].label.empty());
}

TEST_F(ApiRoadTest, UserTextCannotSplitOrAddParameters)
{
    // Without escaping, this single value would read as three parameters: loginName=a, pwd=x and
    // sign=y.
    const std::string name = "a&pwd=x&sign=y";
    // Mixes characters that have a meaning in a query string, a space, a percent sign with no hex
    // digits after it, and a character outside ASCII. Each must come back unchanged at the server.
    const std::string password = "p+q=r?s#t %中";
    Delivery d = deliver([&](QandelCallback cb) {
        client_->api(HTTPVerb::GET, "User.Login", loginParams(name, password), cb, UserLoginResponse::staticClass(),
                     CallbackThread::Main, ErrorAlert::Show, 20, std::nullopt, 0);
    });
    auto reply = loginReply(d);
    ASSERT_TRUE(reply);
    // The signature held (no interface error): the user is simply unknown.
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 0);
    EXPECT_EQ(reply->Error->SubCode.asInt(), 3);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("loginName"), name);
    EXPECT_EQ(sent[0].param("pwd"), password);
    // Two login parameters plus the six the call adds. A ninth would mean that a value had been
    // split at one of its separators.
    EXPECT_EQ(sent[0].params.size(), 8u);
}

TEST_F(ApiRoadTest, PostCarriesTextAndFileParts)
{
    QandelParams params = loginParams();
    // The sizes, 3000 and 2 bytes, differ so that the checks below can tell that each file arrived
    // whole and under its own name.
    params["image_0"] = std::make_shared<QandelAttachment>("20150301120000000.jpg", std::vector<std::uint8_t>(3000, 7));
    params["image_1"] = std::make_shared<QandelAttachment>("b.jpg", std::vector<std::uint8_t>{1, 2});
    Delivery d = deliver([&](QandelCallback cb) {
        client_->api(HTTPVerb::POST, "User.Login", params, cb, UserLoginResponse::staticClass(), CallbackThread::Main,
                     ErrorAlert::Show, 20, "提交中...", 60);
    });
    // The gate passes only with ErrCode 0, so this also shows that the signature is accepted when
    // files travel with the text.
    ASSERT_TRUE(QandeliOSUtil::handleMessage(d.result)) << server_->log();
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].verb, "POST");
    EXPECT_TRUE(sent[0].contentType.starts_with("multipart/form-data; boundary=")) << sent[0].contentType;
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::size_t>> files;
    // A part with a filename is an attachment and any other is a text field, which is how the two
    // kinds are told apart in a multipart body.
    for (const auto& part : sent[0].parts) {
        if (part.filename)
            files.emplace_back(*part.filename, part.size);
        else
            texts.push_back(part.name);
    }
    // Text parts are sorted because their order does not matter here. The files are left as they
    // came, so the checks below also hold them to image_0 before image_1.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"appkey", "deviceid", "loginName", "method", "pwd", "sign",
                                               "signmethod", "timestamp"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], std::make_pair(std::string("20150301120000000.jpg"), std::size_t(3000)));
    EXPECT_EQ(files[1], std::make_pair(std::string("b.jpg"), std::size_t(2)));
    // The loading text of the call.
    ASSERT_FALSE(hud_->overlays().empty());
    EXPECT_EQ(hud_->overlays()[0].label, "提交中...");
    EXPECT_EQ(hud_->overlays()[0].hideDelay, 60);
}

// With no attachment there is no need for multipart: the same text parameters go in the body as a
// URL-encoded form.
TEST_F(ApiRoadTest, PostWithoutFilesSendsTheQueryAsAForm)
{
    Delivery d = deliver([&](QandelCallback cb) {
        // In a form body a bare "+" decodes to a space, so it has to be escaped. The password is
        // also wrong, which is why the test looks at ErrCode alone and does not ask the gate.
        client_->api(HTTPVerb::POST, "User.Login", loginParams(kTeacher, "a+b"), cb, UserLoginResponse::staticClass(),
                     CallbackThread::Main, ErrorAlert::Show, 20, std::nullopt, 0);
    });
    auto reply = loginReply(d);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 0); // signed correctly: "+" arrived as "+"
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].verb, "POST");
    EXPECT_EQ(sent[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].param("pwd"), "a+b");
    EXPECT_TRUE(sent[0].parts.empty());
}

// A GET has no body for a file, so the attachment is dropped and the rest still goes.
TEST_F(ApiRoadTest, GetLeavesFilesOut)
{
    QandelParams params = loginParams();
    params["image"] = std::make_shared<QandelAttachment>("head.jpg", std::vector<std::uint8_t>{1});
    Delivery d = deliver([&](QandelCallback cb) {
        client_->api(HTTPVerb::GET, "User.Login", params, cb, UserLoginResponse::staticClass(), CallbackThread::Main,
                     ErrorAlert::Show, 20, std::nullopt, 0);
    });
    // The server never receives the image, yet it accepts the signature, so what is signed must
    // not depend on attachments. If it did, ErrCode would be 1 and the gate would return false.
    EXPECT_TRUE(QandeliOSUtil::handleMessage(d.result));
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].param("image"));
    EXPECT_TRUE(sent[0].parts.empty());
}

// Replies that cannot be turned into a UserLoginResponse, and a connection that gives none, must
// all end in the same failure. No partly filled response may reach the callback.
TEST_F(ApiRoadTest, FailuresTakeTheFailurePath)
{
    struct Case {
        const char* what;
        Fault fault;
    };
    // The bodyFault cases carry status 200, so the content alone makes them fail. One misfit
    // inside Obj fails the whole reply. The null Error block belongs here, whereas a null Obj or a
    // missing Error is read without failure in GateOverInjectedReplies.
    const Case cases[] = {
        {"empty body", actionFault(FaultAction::EmptyBody)},
        {"HTML error page", actionFault(FaultAction::HtmlError)},
        {"text that is not JSON", bodyFault("OK", 200, "text/plain")},
        {"truncated JSON", bodyFault(R"({"Error":{"ErrCode":0)")},
        {"JSON that is no object", bodyFault("[1,2,3]")},
        {"a null Error block", bodyFault(R"({"Error":null,"Obj":{}})")},
        {"a list where a record belongs", bodyFault(R"({"Error":{"ErrCode":0,"SubCode":0},"Obj":[]})")},
        {"a null role", bodyFault(R"({"Error":{"ErrCode":0,"SubCode":0},"Obj":{"Roles":[null]}})")},
        {"a closed connection", actionFault(FaultAction::CloseConnection)},
    };
    for (const Case& c : cases) {
        // A fault is queued under the API method's name and must be in place before the call that
        // is to meet it.
        queueFault("User.Login", c.fault);
        // A reused connection that closes is tried once more on a fresh one: close that too.
        if (c.fault.action == FaultAction::CloseConnection)
            queueFault("User.Login", c.fault);
        Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
        expectClientFailure(d, c.what);
        EXPECT_FALSE(QandeliOSUtil::handleMessage(d.result)) << c.what;
    }
    // No failed call dismisses the status HUD, unlike the successful login in SignedLoginSucceeds,
    // which does so once.
    EXPECT_EQ(hud_->statusDismissals(), 0);
    EXPECT_NE(allLogged().find("Error happened = "), std::string::npos);
}

// A GET whose request line a server would not take is not sent: it fails at
// once, with no spinner first, and says why in place of the usual text; by
// POST the same text goes. A refusal for length that comes back anyway (413,
// 414, whatever the body) fails and is said the same way; other failures are not.
TEST_F(ApiRoadTest, CallsTooLongToGoFailAtOnceAndSaySo)
{
    // The loading text is an empty string, not nullopt, so a call that is sent shows "Loading...".
    // That gives the overlay count below its meaning: a single overlay proves the indicator was
    // skipped.
    const auto login = [&](HTTPVerb verb, const std::string& password) {
        return deliver([&](QandelCallback cb) {
            client_->api(verb, "User.Login", loginParams(kTeacher, password), cb, UserLoginResponse::staticClass(),
                         CallbackThread::Main, ErrorAlert::Show, 20, std::string(), 0);
        });
    };
    // 8200 characters are over the cap and the 7000 used further down are under it. The test
    // brackets the limit without fixing its exact value.
    const std::string tooLong(8200, 'x');
    const Delivery refused = login(HTTPVerb::GET, tooLong);
    ASSERT_FALSE(refused.result.ok());
    EXPECT_EQ(refused.result.error().domain(), kQandelFailureDomain);
    EXPECT_EQ(refused.result.error().code(), -1);
    EXPECT_TRUE(failedAsTooLong(refused.result.error()));
    ASSERT_EQ(hud_->overlays().size(), 1u) << "no loading indicator for what does not go";
    EXPECT_EQ(hud_->overlays()[0].label, kSendTooLongMessage);
    EXPECT_EQ(hud_->overlays()[0].mode, HUDMode::Text);
    EXPECT_EQ(hud_->overlays()[0].hideDelay, 2);
    // The refusal is made in the client, so the server has no record of the call.
    EXPECT_TRUE(requests().empty());

    // The password is wrong, but the result is still ok: a reply that was delivered counts as
    // success here, and the refusal stays inside its Error block.
    const Delivery inside = login(HTTPVerb::GET, std::string(7000, 'x'));
    EXPECT_TRUE(inside.result.ok()) << "well inside the cap it goes";
    const Delivery posted = login(HTTPVerb::POST, tooLong);
    EXPECT_TRUE(posted.result.ok()) << "a body has no such cap";
    // Requests add up over the test. The refused call left none, so index 0 is the 7000-character
    // GET and index 1 the POST.
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].param("pwd"), tooLong);

    struct Case {
        const char* what;
        Fault fault;
        bool tooLong;
    };
    // A well-formed envelope like this is delivered as a reply under another error status, as
    // ServerErrorStatusWithJsonIsDelivered shows. With 413 or 414 the status has to win over the
    // body.
    const std::string envelope = R"({"Error":{"ErrCode":1,"SubCode":2,"RequestArgs":"","ErrMsg":"请求地址过长"}})";
    const Case cases[] = {
        {"414 with an envelope", bodyFault(envelope, 414, "application/json"), true},
        {"414 with a web page", bodyFault("<html>URI Too Long</html>", 414, "text/html"), true},
        {"413 with an envelope", bodyFault(envelope, 413, "application/json"), true},
        {"HTML error page", actionFault(FaultAction::HtmlError), false},
    };
    for (const Case& c : cases) {
        queueFault("User.Login", c.fault);
        const Delivery d = login(HTTPVerb::GET, kPassword);
        ASSERT_FALSE(d.result.ok()) << c.what;
        // Checked in both directions: the three length refusals must be recognised, and the
        // ordinary HTML error page must not be taken for one.
        EXPECT_EQ(failedAsTooLong(d.result.error()), c.tooLong) << c.what;
        ASSERT_FALSE(d.visibleWhenCalled.empty()) << c.what;
        EXPECT_EQ(d.visibleWhenCalled.back().label, c.tooLong ? kSendTooLongMessage : kQandelFailureDomain) << c.what;
        EXPECT_EQ(d.visibleWhenCalled.back().mode, HUDMode::Text) << c.what << ": the spinner goes at once";
    }
}

TEST_F(ApiRoadTest, ClosedPortTakesTheFailurePath)
{
    // Read while the server is still running, so that the new client can be pointed at a port on
    // which it has just stopped listening.
    int port = server_->port();
    ASSERT_TRUE(server_->stop().ok());
    auto client = std::make_shared<QandelClient>(server_->appKey(), server_->appSecret(),
                                                 "http://127.0.0.1:" + std::to_string(port) + "/api.ashx");
    Delivery d = deliver([&](QandelCallback cb) {
        client->api(HTTPVerb::GET, "User.Login", loginParams(), cb, UserLoginResponse::staticClass(),
                    CallbackThread::Main, ErrorAlert::Show, 20, std::nullopt, 0);
    });
    expectClientFailure(d, "closed port");
}

// The same empty body shows an error text in FailuresTakeTheFailurePath. ErrorAlert::Silent
// suppresses only that text, and the caller still gets the failed result.
TEST_F(ApiRoadTest, SilentFailuresShowNothing)
{
    queueFault("User.Login", actionFault(FaultAction::EmptyBody));
    Delivery d = deliver([&](QandelCallback cb) {
        // nullopt keeps the loading indicator away too, so the overlay list must stay completely
        // empty.
        client_->api(HTTPVerb::GET, "User.Login", loginParams(), cb, UserLoginResponse::staticClass(),
                     CallbackThread::Main, ErrorAlert::Silent, 20, std::nullopt, 0);
    });
    ASSERT_FALSE(d.result.ok());
    EXPECT_TRUE(d.visibleWhenCalled.empty());
    EXPECT_TRUE(hud_->overlays().empty());
}

TEST_F(ApiRoadTest, TimeOutTakesTheFailurePath)
{
    // Must exist before the call starts, so that the call's time limit is measured on this clock
    // and 20 seconds pass without real waiting.
    dispatch::VirtualClock clock;
    // Holds the reply back so that the time limit, not an answer from the server, ends the call.
    queueFault("User.Login", actionFault(FaultAction::Normal, 1500));
    auto slot = std::make_shared<std::optional<Delivery>>();
    // Uses recorder and a slot in place of deliver, because the test has to move the clock between
    // starting the call and receiving its callback.
    UserLoginRequest::Instance()->Login(recorder(slot), kTeacher, kPassword);
    // Pins the limit from both sides: nothing has arrived at 19 seconds, and one more second, 20
    // in all, ends the call.
    clock.advance(19);
    EXPECT_FALSE(slot->has_value());
    clock.advance(1);
    ASSERT_TRUE(runMainLoopUntil([&] { return slot->has_value(); }));
    expectClientFailure(**slot, "time-out");
}

// An error status alone does not make a call fail. If the body is a readable envelope the result
// is ok, and the gate turns it down for its ErrCode of 1.
TEST_F(ApiRoadTest, ServerErrorStatusWithJsonIsDelivered)
{
    queueFault("User.Login", actionFault(FaultAction::JsonError));
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
    ASSERT_TRUE(d.result.ok());
    auto reply = loginReply(d);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Error->ErrCode.asInt(), 1);
    EXPECT_FALSE(QandeliOSUtil::handleMessage(d.result));
}

TEST_F(ApiRoadTest, CallbacksRunInCompletionOrder)
{
    // The first call's reply is held back; the second fails at once.
    queueFault("UnreadMessageApi.List", actionFault(FaultAction::Normal, 400));
    queueFault("User.Login", actionFault(FaultAction::EmptyBody));
    std::vector<std::string> order;
    std::vector<std::vector<HUDRecorder::Overlay>> shown;
    // Each callback records its name and takes a snapshot of the screen at that moment. The name
    // is captured by value because the callback runs long after this lambda has returned.
    auto note = [&](std::string name) {
        return [&order, &shown, name, hud = hud_](const QandelResult&) {
            order.push_back(name);
            shown.push_back(hud->visibleOverlays());
        };
    };
    UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(note("unread"), fd::Value(2001), "all",
                                                                  "2015-03-01 00:00:00");
    UserLoginRequest::Instance()->Login(note("login"), kTeacher, kPassword);
    ASSERT_TRUE(runMainLoopUntil([&] { return order.size() == 2; }));
    // Unread was started first but its reply is held for 400 ms, so login, which fails straight
    // away, comes first. Calls do not wait for one another.
    EXPECT_EQ(order, (std::vector<std::string>{"login", "unread"}));
    ASSERT_FALSE(shown[0].empty());
    // The snapshot from the login callback already holds the error text, so the text went up
    // before the callback and not after it.
    EXPECT_EQ(shown[0].back().label, kQandelFailureDomain);
}

// The callback is queued to the main thread, not waited for: a main thread
// that waits on the client's queue gets it back, and the callback runs after.
TEST_F(ApiRoadTest, ReplyDeliveredWhileMainWaitsOnTheClientsQueue)
{
    auto slot = std::make_shared<std::optional<Delivery>>();
    // With the queue suspended the operation cannot start, let alone finish, before the main
    // thread is ready to wait for it. Otherwise the count of 1 awaited below could be missed.
    client_->queue()->setSuspended(true);
    UserLoginRequest::Instance()->Login(recorder(slot), kTeacher, kPassword);
    ASSERT_TRUE(runMainLoopUntil([&] { return client_->queue()->operationCount() == 1; }));
    client_->queue()->setSuspended(false);
    // If the client waited for the callback to run on the main thread, the two would block each
    // other here and this line would never return.
    client_->queue()->waitUntilAllOperationsAreFinished();
    // The main loop has not turned since the operation finished, so the callback can only be
    // queued at this point.
    EXPECT_FALSE(slot->has_value());
    ASSERT_TRUE(runMainLoopUntil([&] { return slot->has_value(); }));
    EXPECT_TRUE((*slot)->onMainThread);
    EXPECT_NE(loginReply(**slot), nullptr);
}

// Fixes the gate's whole rule. It passes with ErrCode 0 and SubCode 0 or 1, and it shows ErrMsg
// with ErrCode 0 and SubCode 1 or 3. SubCode 1 therefore both passes and shows, while 3 shows and
// refuses.
TEST_F(ApiRoadTest, GateOverInjectedReplies)
{
    struct Case {
        std::string reply;
        bool pass;
        bool shows; // ErrMsg shows on the view
    };
    std::vector<Case> cases;
    // Every ErrCode against every SubCode: only ErrCode 0 looks at SubCode.
    const char* errCodes[] = {"0", "1", "-1", "7", "null", nullptr};
    // "null" writes a JSON null and nullptr leaves the key out. Neither may count as 0, so a reply
    // without a readable code does not pass.
    const char* subCodes[] = {"0", "1", "2", "3", "null", nullptr};
    for (const char* err : errCodes) {
        for (const char* sub : subCodes) {
            // For err "0" and sub "3" the block becomes
            // {"ErrMsg":"服务器的话","ErrCode":0,"SubCode":3}, and its case expects no pass but a
            // message on the view.
            std::string block = "{\"ErrMsg\":\"服务器的话\"";
            if (err)
                block += std::string(",\"ErrCode\":") + err;
            if (sub)
                block += std::string(",\"SubCode\":") + sub;
            block += "}";
            const bool zero = err && std::string_view(err) == "0";
            const bool subZero = sub && std::string_view(sub) == "0";
            const bool subOne = sub && std::string_view(sub) == "1";
            const bool subThree = sub && std::string_view(sub) == "3";
            cases.push_back({"{\"Error\":" + block + "}", zero && (subZero || subOne), zero && (subOne || subThree)});
        }
    }
    // Missing and null blocks.
    cases.push_back({R"({"Error":{}})", false, false});
    // An envelope with no Error at all still parses, so the call succeeds, but the gate refuses it
    // without showing anything.
    cases.push_back({R"({})", false, false});
    // A null Obj or Property is acceptable as long as the codes are good, since the gate looks
    // only at the Error block.
    cases.push_back({R"({"Error":{"ErrCode":0,"SubCode":0},"Obj":null})", true, false});
    cases.push_back({R"({"Error":{"ErrCode":0,"SubCode":0},"Property":null})", true, false});
    // SubCode 1 shows a message even when ErrMsg is null. The overlay then appears with an empty
    // label, which the label check below allows for.
    cases.push_back({R"({"Error":{"ErrCode":0,"SubCode":1,"ErrMsg":null}})", true, true});

    auto view = std::make_shared<fd::Object>();
    for (const Case& c : cases) {
        queueFault("User.Login", bodyFault(c.reply));
        Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
        ASSERT_TRUE(d.result.ok()) << c.reply;
        QandeliOSUtil::hideHUD(); // the call's own loading indicator
        // Marks where the recorded list ends, so that only overlays added by the gate are
        // examined. The list keeps those of earlier calls and cases.
        std::size_t before = hud_->overlays().size();
        EXPECT_EQ(QandeliOSUtil::handleMessage(d.result, view), c.pass) << c.reply;
        // What the gate showed (an earlier case's message may still be within its time).
        auto overlays = hud_->overlays();
        const std::vector<HUDRecorder::Overlay> shown(overlays.begin() + static_cast<std::ptrdiff_t>(before),
                                                      overlays.end());
        ASSERT_EQ(shown.size(), c.shows ? 1u : 0u) << c.reply;
        if (!c.shows)
            continue;
        EXPECT_TRUE(shown[0].visible) << c.reply;
        // A new message replaces whatever an earlier case left on screen.
        EXPECT_EQ(hud_->visibleOverlays().size(), 1u) << "one at a time";
        auto reply = loginReply(d);
        EXPECT_EQ(shown[0].label, reply->Error->ErrMsg.isText() ? "服务器的话" : "") << c.reply;
        EXPECT_EQ(shown[0].view, view);
        EXPECT_EQ(shown[0].hideDelay, 2);
    }
    // The two codes with a log line of their own.
    std::string log = allLogged();
    EXPECT_NE(log.find("接口错误：服务器的话"), std::string::npos);
    EXPECT_NE(log.find("Session失效：服务器的话"), std::string::npos);
}

// This form of api() takes no callback or callback thread and returns the result to the caller
// directly.
TEST_F(ApiRoadTest, SynchronousCalls)
{
    QandelResult ok = client_->api(HTTPVerb::GET, "User.Login", loginParams(), UserLoginResponse::staticClass(),
                                   ErrorAlert::Show, 20, std::nullopt, 0);
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(QandeliOSUtil::handleMessage(ok));

    // A web page under status 502 has no envelope to deliver, so this takes the failure path and
    // not the one for JSON error replies.
    queueFault("User.Login", bodyFault("<html>", 502, "text/html"));
    QandelResult failed = client_->api(HTTPVerb::GET, "User.Login", loginParams(), UserLoginResponse::staticClass(),
                                       ErrorAlert::Show, 20, std::nullopt, 0);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain(), kQandelFailureDomain);
    // The error text was queued, not shown at once.
    EXPECT_TRUE(hud_->visibleOverlays().empty());
    // The synchronous call occupies the main thread until it returns, so the queued text can
    // appear only once the loop runs again.
    ASSERT_TRUE(runMainLoopUntil([&] { return !hud_->visibleOverlays().empty(); }));
    EXPECT_EQ(hud_->visibleOverlays()[0].label, kQandelFailureDomain);
}

TEST_F(ApiRoadTest, CallbackOnAThreadOfItsOwn)
{
    // Shared with the callback, so the promise lives until the other thread has set it, even if
    // the test has stopped waiting by then.
    auto done = std::make_shared<std::promise<bool>>();
    client_->api(
        HTTPVerb::GET, "User.Login", loginParams(), [done](const QandelResult& r) { done->set_value(
            r.ok() && !dispatch::Thread::isMainThread()); },
        UserLoginResponse::staticClass(), CallbackThread::Own, ErrorAlert::Show, 20, std::nullopt, 0);
    auto future = done->get_future();
    // This wait does not turn the main loop. A callback sent to the main thread would never run,
    // and the wait would end after 20 seconds without a value.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

TEST(QandelCallbacks, TargetsAreHeldWeakly)
{
    struct Screen : fd::Object {
        int calls = 0;
        void loginDone(const QandelResult&) { ++calls; }
    };
    auto screen = std::make_shared<Screen>();
    // Binds the object and its member function into an ordinary callback. While the object lives,
    // calling it counts one call on the screen.
    QandelCallback callback = targetCallback(screen, &Screen::loginDone);
    const QandelResult result = fd::Error(kQandelFailureDomain, -1);
    callback(result);
    EXPECT_EQ(screen->calls, 1);
    std::weak_ptr<Screen> watch = screen;
    // Drops the only strong reference the test holds. If the callback held another, the weak
    // pointer below would not have expired.
    screen.reset();
    EXPECT_TRUE(watch.expired()); // the callback does not keep its target alive
    callback(result);             // and does nothing once it is gone
}

TEST_F(ApiRoadTest, NothingSecretReachesTheLog)
{
    // One refused and one accepted login, so the log is searched for a wrong password as well as
    // for the right one.
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, "S3cr3t-Pw"); });
    ASSERT_TRUE(d.result.ok());
    Delivery ok = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
    ASSERT_TRUE(QandeliOSUtil::handleMessage(ok.result));
    std::string log = allLogged();
    EXPECT_NE(log.find("_url:"), std::string::npos); // the URL and the reply were logged...
    EXPECT_NE(log.find("U_CName"), std::string::npos);
    EXPECT_EQ(log.find("S3cr3t-Pw"), std::string::npos); // ...without the secrets in them
    // The digits of this password could turn up inside other numbers in the log, so they are
    // looked for only as a URL parameter and, next, as a quoted value.
    EXPECT_EQ(log.find("pwd=" + std::string(kPassword)), std::string::npos);
    EXPECT_EQ(log.find("\"" + std::string(kPassword) + "\""), std::string::npos);
    EXPECT_EQ(log.find(server_->appSecret()), std::string::npos);
    // The signature differs from call to call, so each is taken from the request the server
    // received and then searched for in the log.
    for (const auto& sent : requests()) {
        ASSERT_TRUE(sent.param("sign"));
        EXPECT_EQ(log.find(*sent.param("sign")), std::string::npos);
    }
}

TEST_F(ApiRoadTest, UnreadCounts)
{
    Delivery d = deliver([](QandelCallback cb) {
        UnreadMessageApiListRequest::Instance()->UnreadMessageApiList(cb, fd::Value(2001), "all", "2015-03-01 00:00:00");
    });
    ASSERT_TRUE(QandeliOSUtil::handleMessage(d.result)) << server_->log();
    auto reply = std::dynamic_pointer_cast<UnreadMessageApiListResponse>(d.result.value());
    ASSERT_TRUE(reply && reply->Obj);
    EXPECT_TRUE(reply->Obj->datetime.isText());
    EXPECT_TRUE(hud_->overlays().empty()); // no loading indicator
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // The user id is passed as the number 2001 and must reach the server as plain text.
    EXPECT_EQ(sent[0].param("userId"), "2001");
    EXPECT_EQ(sent[0].param("type"), "all");
    EXPECT_EQ(sent[0].param("time"), "2015-03-01 00:00:00");
}

TEST_F(ApiRoadTest, UnreadCountsNeedAUser)
{
    bool called = false;
    // A default-constructed Value and an explicit null, used in the next call, are both ways of
    // having no user. Either must stop the request, and neither runs its callback.
    UnreadMessageApiListRequest::Instance()->UnreadMessageApiList([&](const QandelResult&) { called = true; },
                                                                  fd::Value(), "all", "t");
    UnreadMessageApiListRequest::Instance()->UnreadMessageApiList([&](const QandelResult&) { called = true; },
                                                                  fd::Value::null(), "all", "t");
    // A later call completes; the guarded ones never sent anything.
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
    EXPECT_FALSE(called);
    auto sent = requests();
    // Only the login reached the server, so the guarded calls were dropped before sending and not
    // merely left unanswered.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("method"), "User.Login");
}

// The text decides whether an indicator appears and the time decides how long it stays, each with
// its own fallback.
TEST_F(ApiRoadTest, LoadingIndicatorOfACall)
{
    struct Case {
        // An empty string and nullopt differ: empty means the default label, nullopt means no
        // indicator at all, whatever the time.
        std::optional<std::string> text;
        double time;
        const char* label; // nullptr: nothing shows
        double seconds;
    };
    // The time is cut to whole seconds, so 2.7 becomes 2, and 0 falls back to 10. With nullopt the
    // 5 seconds have no effect.
    const Case cases[] = {
        {"提交中...", 2.7, "提交中...", 2},
        {"", 0, "Loading...", 10},
        {"", 3, "Loading...", 3},
        {std::nullopt, 5, nullptr, 0},
    };
    for (const Case& c : cases) {
        auto before = hud_->overlays().size();
        Delivery d = deliver([&](QandelCallback cb) {
            client_->api(HTTPVerb::GET, "User.Login", loginParams(), cb, UserLoginResponse::staticClass(),
                         CallbackThread::Main, ErrorAlert::Show, 20, c.text, c.time);
        });
        auto overlays = hud_->overlays();
        if (!c.label) {
            EXPECT_EQ(overlays.size(), before);
            continue;
        }
        // Exactly one overlay is added per call, since a login that succeeds shows no error text.
        // Earlier ones stay in the list, hence the comparison with before.
        ASSERT_EQ(overlays.size(), before + 1);
        EXPECT_EQ(overlays.back().label, c.label);
        EXPECT_EQ(overlays.back().hideDelay, c.seconds);
        EXPECT_EQ(overlays.back().view, nullptr);
    }
}

TEST_F(ApiRoadTest, TimestampCarriesWholeSeconds)
{
    const double second = std::floor(fd::Date::now().secondsSince1970);
    // Starting at nine tenths of a second separates cutting from rounding: 1000.9 must be sent as
    // 1000, where rounding would give 1001.
    dispatch::VirtualClock clock(fd::Date{second + 0.9});
    Delivery d = deliver([](QandelCallback cb) { UserLoginRequest::Instance()->Login(cb, kTeacher, kPassword); });
    ASSERT_TRUE(QandeliOSUtil::handleMessage(d.result));
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("timestamp"), std::to_string(static_cast<long>(second)));
}

TEST(QandelClientRegistry, DefaultIsTheFirstKeyRegistered)
{
    tov::testing::TestHome home;
    // The registry is shared by the whole process, so another test may already have set a default.
    // The expectations below allow for either state.
    fd::Ref<QandelClient> before = QandelClient::getDefaultiOSClient();
    auto first = QandelClient::registeriOSClient("RegistryKeyOne", "s1", "http://one/api.ashx");
    auto second = QandelClient::registeriOSClient("RegistryKeyTwo", "s2", "http://two/api.ashx");
    EXPECT_EQ(QandelClient::getDefaultiOSClient(), before ? before : first);
    EXPECT_EQ(QandelClient::getiOSClientByAppKey("RegistryKeyTwo"), second);
    EXPECT_EQ(QandelClient::getiOSClientByAppKey("unknown"), nullptr);
    // Registering a known key again puts a new client in its place.
    auto replaced = QandelClient::registeriOSClient("RegistryKeyOne", "s3", "http://three/api.ashx");
    EXPECT_EQ(QandelClient::getiOSClientByAppKey("RegistryKeyOne"), replaced);
    // The default follows the key and not the object: if RegistryKeyOne was the first key, the
    // default is now the replacement and no longer the first client.
    EXPECT_EQ(QandelClient::getDefaultiOSClient(), before ? before : replaced);
    EXPECT_EQ(replaced->appSecret(), "s3");
    EXPECT_EQ(replaced->apiUrl(), "http://three/api.ashx");
}

TEST(QandelClientRegistry, KeySecretAndEndpointAreSettings)
{
    tov::testing::TempDir dir;
    // No such file exists in the fresh directory, so the client has to fall back on its built-in
    // key, secret and endpoint.
    fd::Settings defaults(dir.path() / "none.json");
    auto client = QandelClient::registerFromSettings(defaults);
    EXPECT_EQ(client->appKey(), "BxmlbGehYpqqjxPxrJ");
    EXPECT_EQ(client->appSecret(), "EgfmzEmmHroslvUpjI");
    EXPECT_EQ(client->apiUrl(), QandelClient::kDefaultApiUrl);

    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Settings opens it.
    std::ofstream(dir.path() / "settings.json")
        << R"({"app":{"key":"OtherKey","secret":"OtherSecret"},"api":{"url":"https://school.example/api.ashx"}})";
    fd::Settings configured(dir.path() / "settings.json");
    auto other = QandelClient::registerFromSettings(configured);
    EXPECT_EQ(other->appKey(), "OtherKey");
    EXPECT_EQ(other->appSecret(), "OtherSecret");
    EXPECT_EQ(other->apiUrl(), "https://school.example/api.ashx");
}

TEST(QandelClientDevice, IdentifierFollowsTheSystemVersion)
{
    tov::testing::TestHome home;
    auto modern = std::make_shared<QandelClient>("k", "s", "http://h/api.ashx");
    auto vendor = device::Device::identifierForVendor();
    ASSERT_TRUE(vendor.ok());
    EXPECT_EQ(modern->deviceUUID(), vendor.value());

    device::Device::setSystemVersion("5.1");
    // Clears any value cached earlier in the process, so the identifier is worked out anew for the
    // old system version.
    DeviceUDID::resetCacheForTesting();
    auto old = std::make_shared<QandelClient>("k", "s", "http://h/api.ashx");
    // Restored before the checks so that later tests see the normal version. The old client must
    // keep the identifier it got under 5.1 even though the version has changed back.
    device::Device::resetSettings();
    EXPECT_EQ(old->deviceUUID(), DeviceUDID::value());
    EXPECT_NE(old->deviceUUID(), modern->deviceUUID());
}
