// The devserver's push-channel service: binds keep one channel per token,
// checks of "vcode" and credentials, unbind and tags, and the statistics
// upload's decoding, with the test mode's records and queued answers.
#include "devserver/PushMethods.h"
#include "devserver/PushStats.h"
#include "foundation/Base64.h"
#include "foundation/Text.h"
#include "support/xml/InPlaceXML_Compression.h"
#include "tools/devserver/DevServerProcess.h"
#include "tools/devserver/ReplyJson.h"
#include "tools/devserver/SignedCall.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <map>

using namespace tov;
using devserver::FormField;
using tov::testing::DevServerProcess;
using tov::testing::ReplyJson;

namespace {

using Form = std::vector<FormField>;

// Starts one devserver process for the whole suite and posts form-encoded calls to it, reading
// each reply as a status and JSON. The channel calls are assembled in layers: call supplies the
// common fields and a matching vcode, bindCall adds those of a bind, and rest puts the channel in
// the path. Statistics uploads are built by statsOf and go both to the decoder directly and to
// /pushlog. SetUp resets the process before each test, and the tests that count recorded requests
// or queue answers depend on that.
std::string encodeForm(const Form& form)
{
    return tov::testing::queryText(form);
}

// A call as the client builds it: credentials, timestamp and its vcode.
Form call(std::string method, Form extra, std::string apikey = std::string(devserver::kDemoPushApiKey))
{
    // The vcode is computed from the same timestamp text that is sent, so the two literals must be
    // changed together or the calls are refused with 30604.
    Form form = {{"method", std::move(method)}, {"device_type", "4"}, {"apikey", std::move(apikey)},
                 {"timestamp", "1700000000"},   {"v", "2"},           {"sdk_version", "3"},
                 {"vcode", devserver::pushVcode("1700000000")}};
    form.insert(form.end(), extra.begin(), extra.end());
    return form;
}

// Only the token varies. The device_id stays "udid-1", so when two binds get different channels,
// the token is what made the difference.
Form bindCall(const std::string& token)
{
    return call("bind", {{"device_id", "udid-1"}, {"device_token", token}, {"bind_name", "phone"}, {"is_product", "1"}});
}

// The "stats" value of a document, as the client writes it (not yet percent-escaped).
// `after` follows the gzip stream.
std::string statsOf(std::string_view json, std::string_view after = {})
{
    // The first two bytes of a gzip stream, 1F 8B, are overwritten below with 75 7B before the
    // Base64 step. The service accepts uploads only in that form; a test further down checks that
    // the untouched gzip bytes are refused.
    std::optional<std::string> zip = InPlaceXML_Compression::gzipDeflate(json);
    EXPECT_TRUE(zip && zip->size() > 2);
    // Appended before the encoding, so these bytes sit inside the Base64 data, directly behind the
    // end of the gzip stream.
    zip->append(after);
    (*zip)[0] = '\x75';
    (*zip)[1] = '\x7B';
    return fd::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(zip->data()), zip->size()));
}

class PushChannelService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed start leaves server_ null instead of failing here; the assertion in SetUp then
        // reports it for each test before anything uses the pointer.
        fd::ErrorOr<std::unique_ptr<DevServerProcess>> started = DevServerProcess::start();
        if (started)
            server_ = std::move(*started);
    }
    // This reset() is the one of the unique_ptr and destroys the process object, unlike
    // server_->reset() in SetUp, which keeps the process for the next test.
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(server_);
        ASSERT_TRUE(server_->reset().ok());
    }

    // The defaults describe a call that got no HTTP reply: post returns them when the transport
    // fails, so a status of 0 is never mistaken for a server's answer.
    struct Answer {
        int status = 0;
        ReplyJson json{""};
    };
    Answer post(const std::string& path, const std::string& body)
    {
        httplib::Client client(server_->host(), server_->port());
        httplib::Result result = client.Post(path, body, "application/x-www-form-urlencoded");
        if (!result)
            return {};
        return Answer{result->status, ReplyJson(result->body)};
    }
    // The channel is a path segment, not a form field. Calls that have no channel id yet, such as
    // a bind, use the word "channel" in its place.
    Answer rest(const std::string& channel, const Form& form)
    {
        return post("/rest/channel/" + channel, encodeForm(form));
    }

    inline static std::unique_ptr<DevServerProcess> server_;
};

TEST_F(PushChannelService, ABindKeepsOneChannelPerToken)
{
    Answer first = rest("channel", bindCall("aa"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json.keys(""), (std::vector<std::string>{"request_id", "response_params"}));
    EXPECT_EQ(first.json.keys("/response_params"), (std::vector<std::string>{"appid", "user_id", "channel_id"}));
    std::optional<std::string> channel = first.json.text("/response_params/channel_id");
    ASSERT_TRUE(channel && !channel->empty());

    Answer again = rest("channel", bindCall("aa"));
    EXPECT_EQ(again.json.text("/response_params/channel_id"), channel);
    EXPECT_EQ(again.json.text("/response_params/user_id"), first.json.text("/response_params/user_id"));
    // The repeated bind is a new request with an id of its own, although the channel and user it
    // returns are the old ones.
    EXPECT_NE(again.json.number("/request_id"), first.json.number("/request_id"));

    Answer other = rest("channel", bindCall("bb"));
    EXPECT_NE(other.json.text("/response_params/channel_id"), channel);
    EXPECT_EQ(other.json.text("/response_params/appid"), first.json.text("/response_params/appid"));

    // Another application gets a channel of its own for the same token.
    Form ticket = bindCall("aa");
    // The token is the same "aa" as in the first bind, so only the added ticket and appid can lead
    // to a different channel.
    ticket.insert(ticket.end(), {{"login_ticket", "ticket-1"}, {"appid", "777"}});
    Answer byTicket = rest("channel", ticket);
    EXPECT_EQ(byTicket.json.text("/response_params/appid"), "777");
    EXPECT_NE(byTicket.json.text("/response_params/channel_id"), channel);
}

TEST_F(PushChannelService, CallsThatFailTheChecksAreRefused)
{
    // The replacement is still 32 hexadecimal digits, so the call fails on the value of the vcode
    // and not on its shape.
    Form badVcode = bindCall("aa");
    for (auto& [name, value] : badVcode) {
        if (name == "vcode")
            value = "0123456789abcdef0123456789abcdef";
    }
    Form noTimestamp;
    for (const auto& field : bindCall("aa")) {
        if (field.name != "timestamp")
            noTimestamp.push_back(field);
    }
    struct Case {
        const char* name;
        std::string channel;
        Form form;
        int status;
        std::int64_t code;
    };
    // Some rows also fix the order of the checks. A call without a method but with a bad apikey
    // gets 30601, not 30603, so the method is looked at first. Malformed tags sent to the unknown
    // channel 123 get 30605, so the channel is looked up before the tags are read.
    const Case cases[] = {
        {"wrong vcode", "channel", badVcode, 401, 30604},
        {"no timestamp", "channel", noTimestamp, 400, 30602},
        {"wrong apikey", "channel", call("bind", {}, "other-key"), 401, 30603},
        {"unknown method", "channel", call("pushall", {}), 400, 30601},
        {"no method", "channel", {{"apikey", "x"}}, 400, 30601},
        {"bind without token", "channel", call("bind", {{"device_id", "u"}, {"is_product", "1"}}), 400, 30602},
        {"bind with a bad mode", "channel",
         call("bind", {{"device_id", "u"}, {"device_token", "aa"}, {"is_product", "3"}}), 400, 30602},
        {"unbind without a channel", "channel", call("unbind", {}), 404, 30605},
        {"unbind of an unknown channel", "123", call("unbind", {}), 404, 30605},
        {"tags that are not a list", "123", call("settags", {{"tags", "a,b"}}), 404, 30605},
    };
    for (const Case& c : cases) {
        Answer answer = rest(c.channel, c.form);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.json.number("/error_code"), c.code) << c.name;
        EXPECT_TRUE(answer.json.text("/error_msg").has_value()) << c.name;
        EXPECT_TRUE(answer.json.number("/request_id").has_value()) << c.name;
    }
}

TEST_F(PushChannelService, TagsBelongToABoundChannelUntilItIsUnbound)
{
    Answer bound = rest("channel", bindCall("cc"));
    // A missing id becomes an empty text, which the next line catches. Without that stop the later
    // calls would go to a path with no channel in it.
    std::string channel = bound.json.text("/response_params/channel_id").value_or("");
    ASSERT_FALSE(channel.empty());

    // The details hold one entry for each tag sent, duplicates included: "b", "a", "b" gives 3.
    Answer set = rest(channel, call("settags", {{"tags", R"(["b","a","b"])"}}));
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.json.count("/response_params/details"), 3u);
    // An empty list and a list of non-texts are both refused, and neither disturbs the tags
    // already set, as the listing below shows.
    EXPECT_EQ(rest(channel, call("settags", {{"tags", "[]"}})).json.number("/error_code"), 30602);
    EXPECT_EQ(rest(channel, call("settags", {{"tags", "[1]"}})).json.number("/error_code"), 30602);
    EXPECT_EQ(rest(channel, call("deltags", {{"tags", R"(["b"])"}})).status, 200);
    Answer listed = rest(channel, call("listags", {}));
    // One deltags call for "b" leaves only "a", so the "b" that was sent twice does not survive as
    // a second copy.
    EXPECT_EQ(listed.json.number("/response_params/tag_num"), 1);
    EXPECT_EQ(listed.json.text("/response_params/tags/0/name"), "a");

    Answer unbound = rest(channel, call("unbind", {}));
    EXPECT_EQ(unbound.status, 200);
    EXPECT_EQ(unbound.json.keys("/response_params"), std::vector<std::string>{});
    // After the unbind the old id is treated like an unknown channel, with the same 30605.
    EXPECT_EQ(rest(channel, call("listags", {})).json.number("/error_code"), 30605);
    // Bound again, the token gets a new channel.
    EXPECT_NE(rest("channel", bindCall("cc")).json.text("/response_params/channel_id"), channel);
}

TEST_F(PushChannelService, StatisticsUploadsAreDecodedAndAnswered)
{
    std::string stats = statsOf(R"({"version":"1.0","common":{}})");
    fd::ErrorOr<fd::Value> document = devserver::decodeStats(stats);
    ASSERT_TRUE(document.ok());
    EXPECT_EQ((*document)["version"].text(), "1.0");
    // One gzip stream with nothing after it, inflating to a bounded document.
    fd::ErrorOr<fd::Value> padded = devserver::decodeStats(statsOf(R"({"version":"1.0"})", "x"));
    ASSERT_FALSE(padded.ok());
    EXPECT_EQ(padded.error().localizedDescription(), "stats: bytes after the gzip stream");
    // The value alone fills the limit, and the braces, key and quotes around it add 8 bytes, so
    // the document is just over. Spaces compress well, so the upload itself stays small and only
    // the inflated size can trip the check.
    fd::ErrorOr<fd::Value> huge = devserver::decodeStats(
        statsOf("{\"a\":\"" + std::string(devserver::kMaxStatsDocumentBytes, ' ') + "\"}"));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().localizedDescription(), "stats: document too large");

    // Base64 may contain "+", "/" and "=", and a form decoder reads a bare "+" as a space, so the
    // value must be escaped to arrive unchanged.
    std::string good = "stats=" + fd::text::percentEscape(stats, fd::text::kUrlFormAllowed) + "&os=ios&pbVer=1.0";
    Answer accepted = post("/pushlog", good);
    EXPECT_EQ(accepted.status, 200);
    // Compares the whole reply, so an additional key next to error_code would fail.
    EXPECT_EQ(accepted.json.root(), fd::Value::dictionary({{"error_code", std::int64_t{0}}}));

    // Four Base64 characters carry exactly three bytes, so swapping the first four puts 1F 8B 08
    // back at the start and leaves the rest alone. The result is an ordinary gzip stream, which
    // the service must refuse.
    std::string plainGzip = stats;
    plainGzip.replace(0, 4, fd::base64::encode(std::span<const std::uint8_t>(
                                                   reinterpret_cast<const std::uint8_t*>("\x1F\x8B\x08"), 3))
                                .substr(0, 4));
    // Each row gets one step further than a missing field: "%25%25%25" decodes to "%%%", which is
    // not Base64; "u{abc" has the expected first two bytes but no gzip behind them; "[1]" unpacks
    // and parses but is an array.
    const std::pair<const char*, std::string> refused[] = {
        {"no stats", "os=ios"},
        {"not Base64", "stats=%25%25%25"},
        {"the gzip magic left in place", "stats=" + fd::text::percentEscape(plainGzip, fd::text::kUrlFormAllowed)},
        {"not gzip", "stats=" + fd::text::percentEscape(fd::base64::encode(std::span<const std::uint8_t>(
                                                             reinterpret_cast<const std::uint8_t*>("u{abc"), 5)),
                                                         fd::text::kUrlFormAllowed)},
        {"JSON that is no object", "stats=" + fd::text::percentEscape(statsOf("[1]"), fd::text::kUrlFormAllowed)},
    };
    for (const auto& [name, body] : refused) {
        Answer answer = post("/pushlog", body);
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_EQ(answer.json.number("/error_code"), devserver::kBadStatsCode) << name;
    }

    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> records = server_->requests();
    ASSERT_TRUE(records.ok());
    // One accepted upload plus the refused ones. The direct decodeStats calls above never reach
    // the server and do not count, and the records are fetched before the bind below would add
    // another.
    ASSERT_EQ(records->size(), 1u + std::size(refused));
    EXPECT_EQ((*records)[0].target, "/pushlog");
    EXPECT_EQ((*records)[0].body, good);
    // The recorded body is the raw text as sent, while param() gives the value with its escapes
    // undone.
    EXPECT_EQ((*records)[0].param("stats"), stats);
    // Secrets stay out of the server's log.
    rest("channel", call("bind", {{"access_token", "hidden-token-1"}, {"login_ticket", "hidden-ticket-2"}}));
    // Fetched after the bind that carries the two secrets. The apikey is searched for as well,
    // since call() sends it with that same bind.
    std::string log = server_->log();
    EXPECT_EQ(log.find("hidden-token-1"), std::string::npos);
    EXPECT_EQ(log.find("hidden-ticket-2"), std::string::npos);
    EXPECT_EQ(log.find(devserver::kDemoPushApiKey), std::string::npos);
}

TEST_F(PushChannelService, TestModeQueuesAnswersPerMethodAndForTheUpload)
{
    // Two kinds of queued answer: Body replies with the given text, HtmlError with a page that is
    // not JSON. The name passed to queue() is "pushlog" for the upload and the method name for a
    // channel call.
    devserver::Fault refusal;
    refusal.action = devserver::FaultAction::Body;
    refusal.body = R"({"error_code":50009})";
    ASSERT_TRUE(server_->queue("pushlog", refusal).ok());
    devserver::Fault html;
    html.action = devserver::FaultAction::HtmlError;
    ASSERT_TRUE(server_->queue("bind", html).ok());

    // A queued answer is used once. The first upload gets 50009 although its stats are invalid;
    // the second, identical one reaches the real check and gets kBadStatsCode.
    EXPECT_EQ(post("/pushlog", "stats=x").json.number("/error_code"), 50009);
    EXPECT_EQ(post("/pushlog", "stats=x").json.number("/error_code"), devserver::kBadStatsCode);
    // A queued bind answer waits for a bind; other methods go through.
    EXPECT_EQ(rest("channel", call("unbind", {})).json.number("/error_code"), 30605);
    Answer page = rest("channel", bindCall("dd"));
    EXPECT_EQ(page.status, 500);
    EXPECT_FALSE(page.json.ok());
    // The same call succeeds now, because the HTML answer was used up by the bind before it.
    EXPECT_EQ(rest("channel", bindCall("dd")).status, 200);

    fd::ErrorOr<std::vector<DevServerProcess::RecordedRequest>> records = server_->requests();
    ASSERT_TRUE(records.ok());
    // Two uploads, the unbind and two binds. Requests met by a queued answer are recorded too, so
    // index 3 is the bind that received the HTML page.
    ASSERT_EQ(records->size(), 5u);
    EXPECT_EQ((*records)[3].param("method"), "bind");
    EXPECT_EQ((*records)[3].param("device_token"), "dd");
    EXPECT_EQ((*records)[3].body, encodeForm(bindCall("dd")));
}

} // namespace
