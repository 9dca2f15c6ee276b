// Test-side calls of the devserver.
#include "tools/devserver/DevServerClient.h"

#include "devserver/ServerTime.h"
#include "foundation/JsonSerialization.h"

#include <httplib.h>

#include <chrono>

namespace tov::testing {

namespace {

// Turns test calls into signed HTTP requests and their results into values that can be checked
// without exceptions or null tests. A call gets its method name and signature first, is then sent
// as a query or a multipart body through a new httplib client, and comes back as an Answer with
// its JSON already decoded. Transport failures become status 0 and missing JSON fields become
// defaults, so a test sees them as failed expectations. The remaining helpers make inputs for such
// calls: recipients' JSON, picture bytes and server times.
httplib::Client clientFor(const DevServerProcess& server)
{
    httplib::Client client(server.host(), server.port());
    client.set_url_encode(false);
    client.set_read_timeout(std::chrono::seconds(20));
    return client;
}

// A transfer that failed yields status 0, which no HTTP reply has, and an empty body, for which
// errCode() gives -99.
DevServerClient::Answer answerOf(const httplib::Result& result)
{
    if (!result)
        return DevServerClient::Answer(0, "");
    return DevServerClient::Answer(result->status, result->body);
}

} // namespace

// The parameter is already moved from when json is built, so json must read this->body. This
// relies on body being declared before json in the struct, as members are initialized in
// declaration order.
DevServerClient::Answer::Answer(int status, std::string body) : status(status), body(std::move(body)), json(this->body)
{
}

Fields DevServerClient::signedCall(std::string_view method, Fields params) const
{
    params.insert(params.begin(), {"method", std::string(method)});
    // The offset shifts the signing time only, to agree with a server whose clock was started with
    // the same offset.
    return signedParams(std::move(params), {server_.appKey(), server_.appSecret(), nowSeconds() + clockOffsetSeconds_});
}

DevServerClient::Answer DevServerClient::get(std::string_view method, Fields params) const
{
    return answerOf(clientFor(server_).Get("/api.ashx?" + queryText(signedCall(method, std::move(params)))));
}

DevServerClient::Answer DevServerClient::post(std::string_view method, Fields params,
                                              const std::vector<CallFile>& files) const
{
    // The content type names the boundary that separates the parts, so it has to come from the
    // same helper family as the body.
    return answerOf(clientFor(server_).Post("/api.ashx", multipartBody(signedCall(method, std::move(params)), files),
                                            multipartContentType()));
}

DevServerClient::Fetched DevServerClient::fetch(std::string_view pathOrUrl) const
{
    std::string path(pathOrUrl);
    std::string base = server_.baseUrl();
    if (path.starts_with(base))
        path = path.substr(base.size());
    httplib::Result result = clientFor(server_).Get(path);
    if (!result)
        return {};
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

DevServerClient::Poll DevServerClient::poll(std::int64_t userId, const std::string& time) const
{
    Answer answer = get("UnreadMessageApi.List", {{"userId", std::to_string(userId)}, {"type", "all"}, {"time", time}});
    Poll poll;
    poll.datetime = answer.json.text("/Obj/datetime").value_or("");
    // A reply without the list gives zero rounds, so a refused poll returns no counts and an empty
    // datetime.
    for (std::size_t i = 0; i < answer.json.count("/Obj/List").value_or(0); ++i) {
        std::string at = "/Obj/List/" + std::to_string(i);
        poll.counts[answer.json.number(at + "/M_Type").value_or(0)] = answer.json.number(at + "/Counts").value_or(0);
    }
    return poll;
}

std::string targetsJson(const Targets& targets)
{
    fd::ArrayBuilder organizations;
    for (std::int64_t id : targets.organizations)
        organizations.add(fd::Value::dictionary({{"O_Name", "组织"}, {"OrganizationID", id}}));
    fd::ArrayBuilder users;
    for (std::int64_t id : targets.users)
        users.add(fd::Value::dictionary({{"U_CName", "用户"}, {"UserID", id}}));
    fd::DictionaryBuilder root;
    // SUser and SOrgin are written even when empty; OptionItem and SpecialOrginKey appear only
    // when the test sets them.
    root.set("SUser", users.build());
    root.set("SOrgin", organizations.build());
    if (!targets.options.empty()) {
        fd::ArrayBuilder options;
        std::int64_t sort = 1;
        // Numbers follow the order of the options: {"A", "B"} gives A SortNumber 1 and B
        // SortNumber 2.
        for (const std::string& option : targets.options)
            options.add(fd::Value::dictionary({{"ItemName", option}, {"SortNumber", sort++}}));
        root.set("OptionItem", options.build());
    }
    if (!targets.special.empty())
        root.set("SpecialOrginKey", targets.special);
    fd::ErrorOr<std::string> text = fd::JsonSerialization::write(root.build());
    return text ? *text : std::string();
}

std::string pictureBytes(int width, int height, std::string_view tag)
{
    // PNG stores its numbers high byte first: 640 is 0x280 and becomes 00 00 02 80.
    auto bigEndian = [](int v) {
        return std::string{static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    };
    std::string png("\x89PNG\r\n\x1A\n", 8);
    // 13 is the length of the IHDR data: four bytes of width, four of height and the five that
    // follow.
    png += bigEndian(13) + "IHDR" + bigEndian(width) + bigEndian(height);
    // The length 5 must be given, because without it the string would end at the first zero byte.
    // "crc!" only fills the four bytes of the checksum.
    png += std::string("\x08\x02\x00\x00\x00", 5) + "crc!";
    return png + std::string(tag);
}

std::string serverTimeAgo(std::int64_t seconds)
{
    // Counts from the real clock, without a client's clock offset. A negative argument gives a
    // time in the future.
    return devserver::serverTimeText(fd::Date::now().addingSeconds(static_cast<double>(-seconds)));
}

} // namespace tov::testing
