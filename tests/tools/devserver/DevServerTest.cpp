// The real tov-devserver process over HTTP: signed calls, refusals, the
// reply envelope, test-mode faults and records, bad input and its log.
#include "devserver/ServerTime.h"
#include "tools/devserver/DevServerProcess.h"
#include "tools/devserver/ReplyJson.h"
#include "tools/devserver/SignedCall.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

using namespace tov;
using devserver::Fault;
using devserver::FaultAction;
using devserver::FormField;
using tov::testing::CallFile;
using tov::testing::DevServerProcess;
using tov::testing::ReplyJson;
using Fields = std::vector<FormField>;

namespace {

// Drives a real server process over HTTP and checks its replies, its records of calls and its log.
// The fixture starts a server before each test; its helpers sign a list of fields with that
// server's key and secret, encode it as query, form or multipart, and send it to the API path.
// verdictOf() reduces a reply to three values that can be compared at once. Faults have to be
// queued before the call they are meant for, and records are read after it. Tests that need other
// settings replace the fixture's server, and the start-up test at the end runs processes of its
// own.
const std::string kTeacher = "13800000001";
// With the login name above, this matches an account in the freshly seeded database; the login
// test expects both back in the reply.
const std::string kPassword = "123456";

class DevServerEndToEnd : public ::testing::Test {
protected:
    // A failed start is a fatal failure, after which googletest skips the test body, so tests may
    // use server_ without checking it.
    void SetUp() override { startServer({}); }

    // Also called from test bodies to change settings. The old server is stopped before the new
    // one starts, and the new one has its own folder, port and records. The helpers read server_
    // at each call, so they follow the change by themselves.
    void startServer(DevServerProcess::Options options)
    {
        server_.reset();
        fd::ErrorOr<std::unique_ptr<DevServerProcess>> started = DevServerProcess::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().localizedDescription();
        server_ = std::move(*started);
    }

    // Takes the time at the moment of the call, so a signature made just before sending is fresh.
    // Tests alter single members of the result to make bad signatures.
    tov::testing::Signing signing() const
    {
        return {server_->appKey(), server_->appSecret(), tov::testing::nowSeconds()};
    }

    // The method is added before signing, so the signature is made over it as well.
    Fields signedCall(const std::string& method, Fields params) const
    {
        params.insert(params.begin(), {"method", method});
        return tov::testing::signedParams(std::move(params), signing());
    }

    Fields login(const std::string& password = kPassword) const
    {
        return signedCall("User.Login", {{"loginName", kTeacher}, {"pwd", password}});
    }

    // Returns a new client for each call, so a connection cut by one fault cannot disturb the next
    // request.
    httplib::Client client() const
    {
        httplib::Client c(server_->host(), server_->port());
        // The helpers pass text that queryText() has already escaped; encoding it again would
        // change the values. It also lets a test send a deliberately bad escape such as "%zz" as
        // it is.
        c.set_url_encode(false);
        c.set_read_timeout(std::chrono::seconds(20));
        return c;
    }

    httplib::Result get(const Fields& params) const
    {
        return client().Get("/api.ashx?" + tov::testing::queryText(params));
    }

    httplib::Result postForm(const Fields& params) const
    {
        return client().Post("/api.ashx", tov::testing::queryText(params), "application/x-www-form-urlencoded");
    }

    httplib::Result postMultipart(const Fields& params, const std::vector<CallFile>& files = {}) const
    {
        return client().Post("/api.ashx", tov::testing::multipartBody(params, files),
                             tov::testing::multipartContentType());
    }

    std::unique_ptr<DevServerProcess> server_;
};

// The envelope's verdict of a reply: ErrCode, SubCode and ErrMsg.
struct Verdict {
    // -99 stands for a value that was not in the reply. The replies tested here use small codes
    // such as 0, 1, 2 and 3, so a missing code cannot be taken for success.
    std::int64_t errCode = -99;
    std::int64_t subCode = -99;
    std::string message;

    bool operator==(const Verdict&) const = default;
};

// Lets googletest print both verdicts in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Verdict& v)
{
    return out << "ErrCode " << v.errCode << " SubCode " << v.subCode << " \"" << v.message << "\"";
}

// Without a reply the result is -99, -99 and an empty message. A reply that lacks the message
// gives "(none)" instead, so a failure shows which of the two happened.
Verdict verdictOf(const httplib::Result& result)
{
    if (!result)
        return {};
    ReplyJson json(result->body);
    return {json.number("/Error/ErrCode").value_or(-99), json.number("/Error/SubCode").value_or(-99),
            json.text("/Error/ErrMsg").value_or("(none)")};
}

} // namespace

TEST_F(DevServerEndToEnd, SignedLoginSucceedsInEveryEncodingTheClientSends)
{
    struct Case {
        const char* what;
        // A function rather than a ready result, so that each call is signed and sent in its own
        // turn of the loop.
        std::function<httplib::Result()> send;
    } cases[] = {
        {"GET query", [&] { return get(login()); }},
        {"multipart POST", [&] { return postMultipart(login()); }},
        {"form POST", [&] { return postForm(login()); }},
    };
    for (const Case& c : cases) {
        httplib::Result result = c.send();
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, 200) << c.what;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        ReplyJson json(result->body);
        ASSERT_TRUE(json.ok()) << result->body;
        EXPECT_EQ(verdictOf(result), (Verdict{0, 0, ""})) << c.what;
        EXPECT_EQ(json.text("/Error/RequestArgs"), "User.Login");
        // The lists are compared as vectors, so the order of the keys counts as well as their
        // names.
        EXPECT_EQ(json.keys("/Property"), (std::vector<std::string>{"ObjName", "IsList"}));
        std::vector<std::string> keys = json.keys("/Obj");
        // The count catches a key added or dropped outside the 12 that are looked up by name
        // below.
        EXPECT_EQ(keys.size(), 22u) << c.what;
        for (const char* key : {"U_LoginName", "Roles", "Organizations", "U_Password", "UserID", "U_CName",
                                "U_NickName", "U_Avatar", "U_MobileNo", "U_RelationName", "KT_Name", "Class_Name"})
            EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
        EXPECT_EQ(json.number("/Obj/UserID"), 1001);
        EXPECT_EQ(json.text("/Obj/U_LoginName"), kTeacher);
        EXPECT_EQ(json.text("/Obj/U_Password"), kPassword);
        EXPECT_EQ(json.text("/Obj/U_CName"), "王丽华");
        EXPECT_EQ(json.number("/Obj/Roles/0/RoleID"), 3);
        EXPECT_EQ(json.keys("/Obj/Roles/0"),
                  (std::vector<std::string>{"RoleID", "CreateOn", "R_RoleName", "R_Description"}));
        EXPECT_EQ(json.keys("/Obj/Organizations/0").size(), 15u);
        EXPECT_EQ(json.text("/Obj/Organizations/0/O_Name"), "阳光实验幼儿园");
    }
}

// Each case breaks one thing and expects the message for just that. Bad signatures give ErrCode 1
// with SubCode 2, while a wrong password gives ErrCode 0 with SubCode 3, so ErrCode 0 alone does
// not mean that a login succeeded.
TEST_F(DevServerEndToEnd, TamperedCallsAreRefused)
{
    // Changes a field after signing and leaves the old signature in place, so the two no longer
    // match.
    auto with = [](Fields params, const std::string& name, const std::string& value) {
        for (FormField& f : params) {
            if (f.name == name)
                f.value = value;
        }
        return params;
    };
    tov::testing::Signing stale = signing();
    // One hour back. The call is then signed correctly with this time, so its age is the only
    // reason to refuse it.
    stale.timestamp -= 3600;
    tov::testing::Signing wrongKey = signing();
    wrongKey.appKey = "AAAAAAAAAAAAAAAAAA";
    tov::testing::Signing wrongSecret = signing();
    wrongSecret.appSecret = "SSSSSSSSSSSSSSSSSS";
    // Unsigned, so it serves both as the base for the wrongly signed calls and as the call without
    // a signature. The latter gets the app key's message, not the one for a wrong signature.
    Fields plain = {{"method", "User.Login"}, {"loginName", kTeacher}, {"pwd", kPassword}};
    struct Case {
        const char* what;
        Fields params;
        Verdict verdict;
    } cases[] = {
        {"parameter changed after signing", with(login(), "loginName", "13800000002"), {1, 2, "签名错误"}},
        {"wrong sign", with(login(), "sign", "0123456789ABCDEF0123456789ABCDEF"), {1, 2, "签名错误"}},
        {"signed with another secret", tov::testing::signedParams(plain, wrongSecret), {1, 2, "签名错误"}},
        {"another app key", tov::testing::signedParams(plain, wrongKey), {1, 2, "appkey 无效"}},
        {"stale timestamp", tov::testing::signedParams(plain, stale), {1, 2, "时间戳已过期"}},
        {"no signature at all", plain, {1, 2, "appkey 无效"}},
        {"wrong password", login("654321"), {0, 3, "用户名或密码错误"}},
    };
    for (const Case& c : cases) {
        httplib::Result result = get(c.params);
        ASSERT_TRUE(result) << c.what;
        // Refusals also come with status 200; only the envelope tells them from a success.
        EXPECT_EQ(result->status, 200) << c.what;
        EXPECT_EQ(verdictOf(result), c.verdict) << c.what;
        ReplyJson json(result->body);
        // A refused call carries the error alone, without "Property" or "Obj".
        EXPECT_EQ(json.keys(""), std::vector<std::string>{"Error"}) << c.what;
    }
}

// Asks for everything since an hour ago, then asks again with the time the first reply handed out.
// The second list must be empty: a client that passes the time on sees no message twice.
TEST_F(DevServerEndToEnd, UnreadListAnswersWithCountersAndTheNextTime)
{
    httplib::Result first =
        get(signedCall("UnreadMessageApi.List",
                       {{"userId", "2001"},
                        {"type", "all"},
                        {"time", devserver::serverTimeText(fd::Date::now().addingSeconds(-3600))}}));
    ASSERT_TRUE(first);
    EXPECT_EQ(verdictOf(first), (Verdict{0, 0, ""}));
    ReplyJson json(first->body);
    EXPECT_EQ(json.flag("/Property/IsList"), false);
    EXPECT_EQ(json.number("/Obj/userid"), 2001);
    // Keyed by type, so the order of the list does not matter. An entry without a type would land
    // under 0 and make the comparison fail.
    std::map<std::int64_t, std::int64_t> counts;
    for (std::size_t i = 0; i < json.count("/Obj/List").value_or(0); ++i) {
        std::string at = "/Obj/List/" + std::to_string(i);
        counts[json.number(at + "/M_Type").value_or(0)] = json.number(at + "/Counts").value_or(0);
    }
    EXPECT_EQ(counts, (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 1}, {4, 1}, {7, 1}}));
    std::optional<std::string> datetime = json.text("/Obj/datetime");
    ASSERT_TRUE(datetime);
    // The value depends on the clock, so only its length is checked.
    EXPECT_EQ(datetime->size(), 23u) << *datetime;

    httplib::Result next =
        get(signedCall("UnreadMessageApi.List", {{"userId", "2001"}, {"type", "all"}, {"time", *datetime}}));
    ASSERT_TRUE(next);
    // Compared with 0 and not just with "no entries": the list has to be present and empty, as a
    // missing one would give nullopt.
    EXPECT_EQ(ReplyJson(next->body).count("/Obj/List"), 0u);
}

// Each fault is queued, met by one login and followed by a second login that must succeed. That
// shows both the effect of the fault and that it applies to a single call.
TEST_F(DevServerEndToEnd, EveryFaultModeBehavesAsQueued)
{
    struct Case {
        const char* what;
        Fault fault;
        std::function<void(const httplib::Result&)> check;
    } cases[] = {
        {"empty body", Fault{FaultAction::EmptyBody, 0, 200, "", ""},
         [](const httplib::Result& r) {
             // A failed ASSERT leaves only this lambda; the loop still goes on to the follow-up
             // login.
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             EXPECT_EQ(r->body, "");
         }},
        {"HTML error page", Fault{FaultAction::HtmlError, 0, 200, "", ""},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The fault was queued with status 200, yet the reply has 500: this action sets the
             // status itself, as the JSON error does below.
             EXPECT_EQ(r->status, 500);
             EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/html", 0), 0u);
             EXPECT_NE(r->body.find("<html>"), std::string::npos);
             // A client that expects an envelope gets a body that does not parse at all.
             EXPECT_FALSE(ReplyJson(r->body).ok());
         }},
        {"JSON error", Fault{FaultAction::JsonError, 0, 200, "", ""},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 500);
             EXPECT_EQ(verdictOf(r), (Verdict{1, 2, "服务器内部错误"}));
         }},
        {"JSON error with its own body", Fault{FaultAction::JsonError, 0, 200, "", R"({"Error":{"ErrCode":-1}})"},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // A body given with the fault replaces the standard envelope but not the status,
             // which is still 500.
             EXPECT_EQ(r->status, 500);
             EXPECT_EQ(r->body, R"({"Error":{"ErrCode":-1}})");
         }},
        {"connection closed", Fault{FaultAction::CloseConnection, 0, 200, "", ""},
         [](const httplib::Result& r) { EXPECT_FALSE(r) << "got a reply: " << (r ? r->body : ""); }},
        {"literal body", Fault{FaultAction::Body, 0, 503, "text/plain", "busy"},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The literal reply, in contrast, takes status, content type and body from the fault
             // as queued.
             EXPECT_EQ(r->status, 503);
             EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
             EXPECT_EQ(r->body, "busy");
         }},
        {"literal empty error", Fault{FaultAction::Body, 0, 404, "", ""},
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 404);
             // An empty literal body stays empty and is not filled with an envelope, even for an
             // error status.
             EXPECT_EQ(r->body, "");
         }},
    };
    for (const Case& c : cases) {
        // The checks do not know which case they belong to; the trace adds its name to their
        // failure messages.
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server_->queue("User.Login", c.fault).ok());
        c.check(get(login()));
        // The fault was used up: the next call is answered as usual.
        EXPECT_EQ(verdictOf(get(login())), (Verdict{0, 0, ""}));
    }
}

TEST_F(DevServerEndToEnd, DelayedRepliesComeLateButWhole)
{
    ASSERT_TRUE(server_->queue("User.Login", Fault{FaultAction::Normal, 300, 200, "", ""}).ok());
    // The clock starts before the call is signed and sent, so the measured time includes at least
    // the whole delay. There is no upper bound, because that would depend on how busy the machine
    // is. A steady clock is not affected by changes to the system time.
    auto started = std::chrono::steady_clock::now();
    httplib::Result result = get(login());
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_EQ(verdictOf(result), (Verdict{0, 0, ""}));
}

TEST_F(DevServerEndToEnd, AHeldCallIsAnsweredOnceReleased)
{
    // Queued before the thread starts, so the login cannot slip through before the fault is in
    // place.
    ASSERT_TRUE(server_->queue("User.Login", Fault{FaultAction::Hold, 0, 200, "", ""}).ok());
    std::promise<httplib::Result> answered;
    std::future<httplib::Result> answer = answered.get_future();
    // The call blocks until it is released, so it needs a thread of its own while this one reads
    // the records and lets it go.
    std::thread caller([&] { answered.set_value(get(login())); });
    // Held until the call is on record; released, it gets the usual answer.
    bool recorded = false;
    // Reads the records until the held call shows up, which proves that it has reached the server.
    // The loop also ends if reading fails, and `recorded` then stays false.
    for (auto calls = server_->requests(); calls.ok() && !recorded; calls = server_->requests())
        recorded = !calls->empty();
    // From the start of the thread to its join only EXPECT is used: an ASSERT would return early
    // and destroy a thread that can still be joined, which ends the whole test program.
    EXPECT_TRUE(recorded);
    // A wait of zero only asks for the state: the call is on record but not yet answered.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(server_->release().ok());
    // Blocks until the released call has its reply, so no sleep is needed.
    EXPECT_EQ(verdictOf(answer.get()), (Verdict{0, 0, ""}));
    caller.join();
}

TEST_F(DevServerEndToEnd, FaultsQueueInOrderPerMethod)
{
    ASSERT_TRUE(server_->queue("User.Login", Fault{FaultAction::EmptyBody, 0, 200, "", ""}).ok());
    ASSERT_TRUE(server_->queue("User.Login", Fault{FaultAction::Body, 0, 200, "", "second"}).ok());
    ASSERT_TRUE(server_->queue("Other.Method", Fault{FaultAction::Body, 0, 200, "", "other"}).ok());
    // This method has no fault queued, so it must be answered normally while the faults of two
    // other methods are waiting.
    Fields unread = signedCall("UnreadMessageApi.List", {{"userId", "2001"}, {"type", "all"}, {"time", "2000-01-01 00:00:00"}});
    EXPECT_EQ(verdictOf(get(unread)), (Verdict{0, 0, ""}));
    // The two login faults are met in the order they were queued, and the third login finds its
    // queue empty. The fault for "Other.Method" is not used up by any of these calls.
    EXPECT_EQ(get(login())->body, "");
    EXPECT_EQ(get(login())->body, "second");
    EXPECT_EQ(verdictOf(get(login())), (Verdict{0, 0, ""}));

    // A reset forgets what is still queued.
    ASSERT_TRUE(server_->queue("User.Login", Fault{FaultAction::Body, 0, 200, "", "never"}).ok());
    // If the fault survived the reset, the next login would have the body "never" and no valid
    // verdict.
    ASSERT_TRUE(server_->reset().ok());
    EXPECT_EQ(verdictOf(get(login())), (Verdict{0, 0, ""}));
}

// Sends four calls, one for each encoding and one broken, and compares the records with what was
// sent. None of them is signed, so this also shows that calls are recorded whether or not the API
// accepts them.
TEST_F(DevServerEndToEnd, RecordsEveryCallWithItsParametersAndParts)
{
    // Holds the characters with a meaning in a query or form, a space and a multi-byte character.
    // Any slip in escaping or decoding would cut or change the value.
    const std::string tricky = "a&b=c+d?e#f g%中";
    ASSERT_TRUE(get({{"method", "Friend.FirendSerarch"}, {"code", tricky}, {"empty", ""}}));
    // Larger than 64 KiB and not valid UTF-8, so it is a binary upload that a text field could not
    // carry. Only its size is compared below.
    std::string image(70000, '\xAB');
    ASSERT_TRUE(postMultipart({{"method", "Space.Send"}, {"content", "line1\r\nline2 & more"}},
                              {{"image_0", "20150302100000000.jpg", image}, {"image_1", "b.jpg", "xyz"}}));
    ASSERT_TRUE(postForm({{"method", "Space.Send"}, {"content", tricky}}));
    // Sent as raw text because multipartBody() builds complete bodies; this one opens with the
    // boundary and never closes it.
    ASSERT_TRUE(client().Post("/api.ashx", "--txwe9802\r\nbroken", tov::testing::multipartContentType()));

    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> records = server_->requests();
    ASSERT_TRUE(records.ok()) << records.error().localizedDescription();
    // The broken call counts too, while reading the records does not add one.
    ASSERT_EQ(records->size(), 4u);

    const auto& query = (*records)[0];
    EXPECT_EQ(query.verb, "GET");
    // Order is kept, and so is the parameter with an empty value.
    EXPECT_EQ(query.params, (Fields{{"method", "Friend.FirendSerarch"}, {"code", tricky}, {"empty", ""}}));
    EXPECT_TRUE(query.parts.empty());

    const auto& multipart = (*records)[1];
    EXPECT_EQ(multipart.verb, "POST");
    EXPECT_EQ(multipart.contentType, "multipart/form-data; boundary=txwe9802");
    EXPECT_EQ(multipart.param("content"), "line1\r\nline2 & more");
    // A file is listed among the parts but not among the parameters.
    EXPECT_EQ(multipart.param("image_0"), std::nullopt);
    // Two fields and two files. The parts follow the order of sending with the fields first, so
    // the first file is at index 2.
    ASSERT_EQ(multipart.parts.size(), 4u);
    EXPECT_EQ(multipart.parts[0].name, "method");
    EXPECT_EQ(multipart.parts[0].filename, std::nullopt);
    EXPECT_EQ(multipart.parts[2].name, "image_0");
    EXPECT_EQ(multipart.parts[2].filename, "20150302100000000.jpg");
    EXPECT_EQ(multipart.parts[2].contentType, "application/octet-stream");
    EXPECT_EQ(multipart.parts[2].size, image.size());
    EXPECT_EQ(multipart.parts[3].size, 3u);

    const auto& form = (*records)[2];
    EXPECT_EQ(form.param("content"), tricky);
    EXPECT_EQ(form.contentType, "application/x-www-form-urlencoded");

    const auto& broken = (*records)[3];
    EXPECT_TRUE(broken.params.empty());
    // The call could not be decoded, so it has no parameters, but its record says that decoding
    // failed.
    EXPECT_FALSE(broken.decodeError.empty());

    ASSERT_TRUE(server_->reset().ok());
    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> none = server_->requests();
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(DevServerEndToEnd, BadInputGetsAnEnvelopeNotACrash)
{
    // The status depends on where the input fails. Calls with a wrong method, parameter or escape
    // get 200, even with a form value of 300 KiB. Bodies that cannot be decoded get 400, an
    // overlong query gets 414 and an unknown path 404. The envelope has the same two codes in
    // every case, so a client can read it without looking at the status.
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
    } cases[] = {
        {"no method", [&] { return get(tov::testing::signedParams({{"loginName", kTeacher}}, signing())); }, 200},
        {"unknown method", [&] { return get(signedCall("Nope.Nothing", {})); }, 200},
        {"method with the wrong case", [&] { return get(signedCall("user.login", {})); }, 200},
        {"missing parameter", [&] { return get(signedCall("User.Login", {{"loginName", kTeacher}})); }, 200},
        {"bad escape", [&] { return client().Get("/api.ashx?method=User.Login&pwd=%zz"); }, 200},
        {"parameter given twice", [&] { return client().Get("/api.ashx?method=a&method=b"); }, 200},
        {"huge query", [&] { return client().Get("/api.ashx?method=" + std::string(20000, 'x')); }, 414},
        {"huge form value",
         [&] { return postForm(signedCall("User.Login", {{"loginName", std::string(300 * 1024, 'x')}})); }, 200},
        {"unterminated multipart",
         [&] { return client().Post("/api.ashx", "--txwe9802\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n",
                                    tov::testing::multipartContentType()); },
         400},
        {"multipart without boundary",
         [&] { return client().Post("/api.ashx", "x", "multipart/form-data"); }, 400},
        {"JSON body", [&] { return client().Post("/api.ashx", "{}", "application/json"); }, 400},
        {"unknown path", [&] { return client().Get("/nothing"); }, 404},
    };
    for (const Case& c : cases) {
        httplib::Result result = c.send();
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        Verdict verdict = verdictOf(result);
        EXPECT_EQ(verdict.errCode, 1) << c.what << ": " << result->body;
        EXPECT_EQ(verdict.subCode, 2) << c.what;
        // The wording is left open here; what matters is that some message is given.
        EXPECT_FALSE(verdict.message.empty()) << c.what;
    }
    EXPECT_EQ(verdictOf(get(login())), (Verdict{0, 0, ""})) << "the server still answers";
}

TEST_F(DevServerEndToEnd, ControlPathsExistOnlyInTestMode)
{
    // Only the named option changes; the others keep their defaults.
    startServer({.testMode = false});
    httplib::Result records = client().Get("/__test/requests");
    ASSERT_TRUE(records);
    EXPECT_EQ(records->status, 404);
    // queue() posts to a control path and reports a status other than 200 as an error, so a test
    // cannot believe that it has set a fault when it has not.
    EXPECT_FALSE(server_->queue("User.Login", Fault{FaultAction::EmptyBody, 0, 200, "", ""}).ok());
    EXPECT_EQ(verdictOf(get(login())), (Verdict{0, 0, ""}));
}

TEST_F(DevServerEndToEnd, AppKeyAndSecretAreSettings)
{
    startServer({.appKey = "CustomKeyCustomKey", .appSecret = "CustomSecretCustom"});
    Fields plain = {{"method", "User.Login"}, {"loginName", kTeacher}, {"pwd", kPassword}};
    // Written out, because server_->appKey() and appSecret() now return the custom values.
    // signing() reads those, which is why the second call is accepted.
    Fields withDefaults = tov::testing::signedParams(
        plain, {"BxmlbGehYpqqjxPxrJ", "EgfmzEmmHroslvUpjI", tov::testing::nowSeconds(), "d"});
    EXPECT_EQ(verdictOf(get(withDefaults)), (Verdict{1, 2, "appkey 无效"}));
    EXPECT_EQ(verdictOf(get(tov::testing::signedParams(plain, signing()))), (Verdict{0, 0, ""}));
}

TEST_F(DevServerEndToEnd, LogKeepsSecretsOutAndStopIsClean)
{
    Fields params = login();
    // The signature is the last field that signedParams() returns. It is kept so that the log can
    // be searched for its exact value.
    std::string sign = params.back().value;
    ASSERT_EQ(verdictOf(get(params)), (Verdict{0, 0, ""}));
    // A password this distinctive cannot turn up in the log by chance, so a match would mean that
    // it was logged.
    ASSERT_EQ(verdictOf(get(login("wrong-password-42"))), (Verdict{0, 3, "用户名或密码错误"}));
    // Stopped before the log is read, so that the log is complete. The log can still be read
    // afterwards, because its folder lives as long as the server object.
    fd::ErrorOr<int> status = server_->stop();
    ASSERT_TRUE(status.ok());
    // Shows that the server handled SIGTERM and ended by itself; killed by the signal, it would
    // give 143.
    EXPECT_EQ(*status, 0);

    std::string log = server_->log();
    // The masked names must be there as well. Without these checks, a server that logged no
    // parameters at all would pass the search below.
    EXPECT_NE(log.find("loginName=" + kTeacher), std::string::npos) << log;
    EXPECT_NE(log.find("pwd=***"), std::string::npos) << log;
    EXPECT_NE(log.find("sign=***"), std::string::npos) << log;
    // The short numeric password is searched for together with its name, since its digits alone
    // might appear elsewhere in the log.
    for (const std::string& secret : {"pwd=" + kPassword, std::string("wrong-password-42"), sign,
                                      server_->appSecret(), server_->appKey()})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

TEST_F(DevServerEndToEnd, ServesTheFilesFolder)
{
    tov::testing::TempDir files;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(files.path() / "a.txt") << "file body";
    startServer({.filesDir = files.path()});
    httplib::Result result = client().Get("/files/a.txt");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "file body");
}

// SIGTERM and SIGINT stop the server at every stage of its start-up. The
// test-only pause holds it at a stage far longer than the fixture waits for
// its end, so only the signal can end it in time; "while serving" needs no
// pause.
TEST(DevServerStartup, ASignalAtAnyStageStopsIt)
{
    struct Stage {
        const char* pause; // nullptr: none, signalled while serving
        const char* reached;
        bool announced; // whether it said "listening on"
    } stages[] = {
        {"bind", "before the stage bind", false},
        {"announce", "before the stage announce", false},
        {"serve", "before the stage serve", true},
        {nullptr, "listening on", true},
    };
    // Two signals and four stages make eight runs, each with a new process, folder and log.
    for (int signal : {SIGTERM, SIGINT}) {
        for (const Stage& stage : stages) {
            const std::string what = std::string(stage.pause ? stage.pause : "serving") + ", " + strsignal(signal);
            DevServerProcess::Options options;
            if (stage.pause)
                options.environment = {"TOV_DEVSERVER_TEST_PAUSE=" + std::string(stage.pause) + ":600000"};
            // A paused server is only spawned: start() would wait for the listening line and an
            // answer, which a server held before either cannot give.
            fd::ErrorOr<std::unique_ptr<DevServerProcess>> server =
                stage.pause ? DevServerProcess::spawn(options) : DevServerProcess::start(options);
            ASSERT_TRUE(server.ok()) << what << ": " << server.error().localizedDescription();
            // Waits until the log names the stage, so that the signal arrives there and not
            // earlier in the start-up.
            ASSERT_TRUE((*server)->waitForLog(stage.reached).ok()) << what;
            fd::ErrorOr<int> status = (*server)->stop(signal);
            ASSERT_TRUE(status.ok()) << what << ": " << status.error().localizedDescription();
            // Zero means that the signal was handled; an unhandled SIGTERM would give 143 and
            // SIGINT 130.
            EXPECT_EQ(*status, 0) << what;
            std::string log = (*server)->log();
            // The closing line must be the last thing logged, so nothing goes on working after the
            // stop.
            EXPECT_TRUE(log.ends_with(" stopped\n")) << what << "\n" << log;
            // Checked in both directions: a server stopped at "bind" or "announce" must not have
            // said that it listens, while one stopped at "serve" or later must have.
            EXPECT_EQ(log.find("listening on") != std::string::npos, stage.announced) << what << "\n" << log;
        }
    }
}
