// The push-channel service: checks, bindings and tags.
#include "devserver/PushMethods.h"

#include "devserver/ApiError.h"
#include "devserver/Digest.h"
#include "devserver/ServerTime.h"
#include "foundation/JsonSerialization.h"
#include "foundation/Text.h"
#include "security/Digest.h"

#include <atomic>

namespace tov::devserver {

namespace {

// Serves the push-channel calls and keeps bindings and tags in two tables, which
// preparePushChannelTables must create first. pushChannelReply gives the call a request id and
// hands the form to answer, which finds the method, checks the vcode, works out the application
// and runs the handler. Handlers return the response parameters or an error, and pushChannelReply
// turns either one into JSON and a status. A channel id made by bind is what the other methods
// need to find their binding.
constexpr const char* kPushErrorDomain = "PushChannelService";
constexpr std::size_t kMaxTags = 100;
constexpr std::size_t kMaxTagBytes = 128;
constexpr std::size_t kMaxFieldBytes = 1024;
// Ids are these bases plus the binding's row id, so every binding has its own.
constexpr std::int64_t kUserIdBase = 700000000000000000;
// Base plus row id stays well inside a signed 64-bit number, which ends near 9.22e18.
constexpr std::int64_t kChannelIdBase = 4300000000000000000;

// UNIQUE (app_id, device_token) means bind finds at most one row for a device. Tags name no
// application, because a channel id comes from one binding's row id and so belongs to one binding.
// IF NOT EXISTS lets the script run again on a prepared database.
constexpr Sql kPushSchema = R"sql(
CREATE TABLE IF NOT EXISTS push_channel_bindings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,  -- ids never come back after an unbind
    app_id TEXT NOT NULL,
    device_token TEXT NOT NULL,
    device_id TEXT NOT NULL,
    bind_name TEXT NOT NULL,
    is_product INTEGER NOT NULL,
    user_id TEXT NOT NULL,
    channel_id TEXT NOT NULL,
    created_on TEXT NOT NULL,
    UNIQUE (app_id, device_token));
CREATE INDEX IF NOT EXISTS push_channel_bindings_by_channel ON push_channel_bindings (channel_id);
CREATE TABLE IF NOT EXISTS push_channel_tags (
    channel_id TEXT NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY (channel_id, tag));
)sql";

// The domain marks the error as one of this service, which is how pushChannelReply knows that its
// code is a PushErrorCode.
fd::Error pushError(PushErrorCode code, std::string_view message)
{
    return fd::Error::withDescription(kPushErrorDomain, static_cast<long>(code), message);
}

int statusFor(PushErrorCode code)
{
    switch (code) {
    case PushErrorCode::UnknownMethod:
    case PushErrorCode::BadParameter: return 400;
    case PushErrorCode::BadCredentials:
    case PushErrorCode::BadVcode: return 401;
    case PushErrorCode::NoSuchChannel: return 404;
    case PushErrorCode::Internal: return 500;
    }
    // Reached only by a value that is none of the cases above.
    return 500;
}

// The counter is atomic, so calls on several threads get different ids. It starts again at
// 1000000000 with each run of the process.
std::int64_t nextRequestId()
{
    static std::atomic<std::int64_t> next{1000000000};
    return next.fetch_add(1);
}

// Mostly references and a view into the caller's data, so it must not be kept after the handler
// returns. appId is the exception and is held as its own text.
struct PushCall {
    Database& db;
    std::string_view channel;
    const std::vector<FormField>& form;
    std::string appId;
    fd::Date now;
};

using PushHandler = fd::ErrorOr<fd::Value> (*)(const PushCall& call);

// The field's value: present, not empty, not too long.
fd::ErrorOr<std::string> requireField(const std::vector<FormField>& form, std::string_view name)
{
    // Absent and empty fields get the same error. The limit counts bytes, so text outside ASCII
    // reaches it with fewer characters; exactly 1024 bytes still pass.
    const std::string* value = findField(form, name);
    if (!value || value->empty())
        return pushError(PushErrorCode::BadParameter, "missing " + std::string(name));
    if (value->size() > kMaxFieldBytes)
        return pushError(PushErrorCode::BadParameter, std::string(name) + " too long");
    return *value;
}

// Gives the same id for the same credential. Seven hex digits are 28 bits, at most 268435455,
// which fits an unsigned long even where that has 32 bits. A digest starting with "00000ff" gives
// "255".
std::string appIdOf(std::string_view credential)
{
    std::string digest = sec::hexDigest(sec::DigestAlgorithm::MD5, credential);
    return std::to_string(std::stoul(digest.substr(0, 7), nullptr, 16));
}

// The application the call acts for, from its credentials.
fd::ErrorOr<std::string> callerAppId(const std::vector<FormField>& form)
{
    if (const std::string* ticket = findField(form, "login_ticket"); ticket && !ticket->empty())
        return requireField(form, "appid");
    if (const std::string* token = findField(form, "access_token"); token && !token->empty())
        return appIdOf(*token);
    const std::string* key = findField(form, "apikey");
    if (!key || !constantTimeEquals(*key, kDemoPushApiKey))
        return pushError(PushErrorCode::BadCredentials, "invalid apikey");
    return appIdOf(*key);
}

fd::ErrorOr<void> checkVcode(const std::vector<FormField>& form)
{
    // The timestamp is used as the text that was sent, since the expected vcode is a hash over
    // exactly that text.
    std::string timestamp = TOV_TRY(requireField(form, "timestamp"));
    const std::string* vcode = findField(form, "vcode");
    if (!vcode || !constantTimeEquals(*vcode, pushVcode(timestamp)))
        return pushError(PushErrorCode::BadVcode, "vcode check failed");
    return {};
}

struct BindingRow {
    std::string userId;
    std::string channelId;
};

// Expects user_id and then channel_id, the order of the SELECT in bind.
BindingRow bindingFrom(const Query& row)
{
    Columns c(row);
    return BindingRow{c.text(), c.text()};
}

fd::Value bindingParams(const PushCall& call, const BindingRow& binding)
{
    return fd::Value::dictionary(
        {{"appid", call.appId}, {"user_id", binding.userId}, {"channel_id", binding.channelId}});
}

// Binding a known device token again keeps its user and channel ids and only updates the device
// details, so tags set on the channel stay valid. A new token gets a new row and new ids.
fd::ErrorOr<fd::Value> bind(const PushCall& call)
{
    std::string token = TOV_TRY(requireField(call.form, "device_token"));
    std::string deviceId = TOV_TRY(requireField(call.form, "device_id"));
    const std::string* productText = findField(call.form, "is_product");
    // A missing field and one outside 1 to 2 both end as nullopt and share one error.
    std::optional<std::int64_t> product = productText ? parseDecimal(*productText, 1, 2) : std::nullopt;
    if (!product)
        return pushError(PushErrorCode::BadParameter, "is_product must be 1 or 2");
    const std::string* bindName = findField(call.form, "bind_name");
    // The name is optional and is cut to the limit, while the required fields are refused when too
    // long.
    std::string name = bindName ? bindName->substr(0, kMaxFieldBytes) : std::string();

    BindingRow binding;
    // Looking up, inserting and filling in the ids belong together in one transaction; otherwise a
    // failure in between could leave a row with empty ids.
    fd::ErrorOr<void> stored = call.db.transaction([&]() -> fd::ErrorOr<void> {
        std::optional<Query> existing = TOV_TRY(call.db.row(
            "SELECT user_id, channel_id FROM push_channel_bindings WHERE app_id = ? AND device_token = ?",
            call.appId, token));
        if (existing) {
            binding = bindingFrom(*existing);
            return call.db.run("UPDATE push_channel_bindings SET device_id = ?, bind_name = ?, is_product = ?"
                               " WHERE app_id = ? AND device_token = ?",
                               deviceId, name, *product, call.appId, token);
        }
        // The ids are derived from the row id, which exists only after the insert, so the row
        // starts with empty texts.
        fd::ErrorOr<void> inserted = call.db.run(
            "INSERT INTO push_channel_bindings (app_id, device_token, device_id, bind_name, is_product, user_id,"
            " channel_id, created_on) VALUES (?, ?, ?, ?, ?, '', '', ?)",
            call.appId, token, deviceId, name, *product, serverTimeText(call.now));
        if (!inserted)
            return inserted;
        // Must be read before another insert on this connection. Row 5 gives user
        // 700000000000000005 and channel 4300000000000000005.
        std::int64_t row = call.db.lastInsertRowId();
        binding = BindingRow{std::to_string(kUserIdBase + row), std::to_string(kChannelIdBase + row)};
        return call.db.run("UPDATE push_channel_bindings SET user_id = ?, channel_id = ? WHERE id = ?",
                           binding.userId, binding.channelId, row);
    });
    if (!stored)
        return stored.error();
    return bindingParams(call, binding);
}

// The call's channel, bound to its application.
fd::ErrorOr<std::string> requireChannel(const PushCall& call)
{
    if (call.channel == kNoChannelSegment)
        return pushError(PushErrorCode::NoSuchChannel, "channel id required");
    // A channel bound to another application counts as 0 and is answered like one that does not
    // exist.
    std::int64_t count = TOV_TRY(call.db.integer(
        "SELECT COUNT(*) FROM push_channel_bindings WHERE app_id = ? AND channel_id = ?", call.appId, call.channel));
    if (count == 0)
        return pushError(PushErrorCode::NoSuchChannel, "no such channel");
    return std::string(call.channel);
}

fd::ErrorOr<fd::Value> unbind(const PushCall& call)
{
    std::string channel = TOV_TRY(requireChannel(call));
    // The tag table has no foreign key, so the tags are deleted explicitly; both deletes share a
    // transaction so that neither happens alone.
    TOV_TRY(call.db.transaction([&]() -> fd::ErrorOr<void> {
        if (fd::ErrorOr<void> tags = call.db.run("DELETE FROM push_channel_tags WHERE channel_id = ?", channel); !tags)
            return tags;
        return call.db.run("DELETE FROM push_channel_bindings WHERE app_id = ? AND channel_id = ?", call.appId,
                           channel);
    }));
    return fd::Value::dictionary({});
}

// "tags": a JSON array of 1 to kMaxTags texts.
fd::ErrorOr<std::vector<std::string>> requireTags(const PushCall& call)
{
    // requireField's limit applies to the whole JSON text, so long tags reach 1024 bytes well
    // before there are 100 of them.
    std::string text = TOV_TRY(requireField(call.form, "tags"));
    fd::ErrorOr<fd::Value> list = fd::JsonSerialization::parse(text);
    if (!list || !list->isArray() || list->empty() || list->size() > kMaxTags)
        return pushError(PushErrorCode::BadParameter, "tags must be a JSON array of 1 to 100 texts");
    std::vector<std::string> tags;
    for (const fd::Value& tag : *list) {
        // One bad tag refuses the whole list, and this happens before changeTags writes anything.
        if (!tag.isText() || tag.text().empty() || tag.text().size() > kMaxTagBytes)
            return pushError(PushErrorCode::BadParameter, "bad tag");
        tags.emplace_back(tag.text());
    }
    return tags;
}

enum class TagChange { Add, Remove };

fd::ErrorOr<fd::Value> changeTags(const PushCall& call, TagChange change)
{
    std::string channel = TOV_TRY(requireChannel(call));
    std::vector<std::string> tags = TOV_TRY(requireTags(call));
    // Both statements take the channel and then the tag, so one loop can run either. Adding a tag
    // that is there and removing one that is not both succeed, which makes repeated calls
    // harmless.
    const Sql sql = change == TagChange::Add
                        ? Sql("INSERT OR IGNORE INTO push_channel_tags (channel_id, tag) VALUES (?, ?)")
                        : Sql("DELETE FROM push_channel_tags WHERE channel_id = ? AND tag = ?");
    fd::ArrayBuilder details;
    // An error at one tag ends the whole change, and the details gathered so far are not sent.
    TOV_TRY(call.db.transaction([&]() -> fd::ErrorOr<void> {
        for (const std::string& tag : tags) {
            if (fd::ErrorOr<void> done = call.db.run(sql, channel, tag); !done)
                return done;
            details.add(fd::Value::dictionary({{"tag", tag}, {"result", std::int64_t{0}}}));
        }
        return {};
    }));
    return fd::Value::dictionary({{"details", details.build()}});
}

fd::ErrorOr<fd::Value> setTags(const PushCall& call)
{
    return changeTags(call, TagChange::Add);
}

fd::ErrorOr<fd::Value> delTags(const PushCall& call)
{
    return changeTags(call, TagChange::Remove);
}

fd::ErrorOr<fd::Value> listTags(const PushCall& call)
{
    std::string channel = TOV_TRY(requireChannel(call));
    Query rows = TOV_TRY(
        call.db.query("SELECT tag FROM push_channel_tags WHERE channel_id = ? ORDER BY tag", channel));
    fd::ArrayBuilder tags;
    TOV_TRY(rows.forEachRow(
        [&](const Query& row) { tags.add(fd::Value::dictionary({{"name", row.text(0)}})); }));
    std::int64_t count = static_cast<std::int64_t>(tags.size());
    return fd::Value::dictionary({{"tag_num", count}, {"tags", tags.build()}});
}

// Names are compared exactly, including case, and "listags" has a single t. A new method needs a
// handler of type PushHandler and an entry here.
constexpr std::pair<std::string_view, PushHandler> kPushMethods[] = {
    {"bind", bind}, {"unbind", unbind}, {"settags", setTags}, {"deltags", delTags}, {"listags", listTags},
};

PushHandler findHandler(std::string_view method)
{
    for (const auto& [name, handler] : kPushMethods) {
        if (name == method)
            return handler;
    }
    return nullptr;
}

// The order decides which error a call gets: an unknown method is reported before a wrong vcode,
// and a wrong vcode before bad credentials. No handler runs until all three steps have passed.
fd::ErrorOr<fd::Value> answer(Database& db, std::string_view channel, const std::vector<FormField>& form,
                              fd::Date now)
{
    const std::string* method = findField(form, "method");
    PushHandler handler = method ? findHandler(*method) : nullptr;
    if (!handler)
        return pushError(PushErrorCode::UnknownMethod, "unknown method");
    if (fd::ErrorOr<void> checked = checkVcode(form); !checked)
        return checked.error();
    std::string appId = TOV_TRY(callerAppId(form));
    return handler(PushCall{db, channel, form, appId, now});
}

} // namespace

fd::ErrorOr<void> preparePushChannelTables(Database& db)
{
    return db.exec(kPushSchema);
}

// Timestamp and salt are joined, percent-escaped and then hashed, so a caller must escape the same
// characters before hashing. A space, for example, enters the hash as "%20".
std::string pushVcode(std::string_view timestamp, std::string_view salt)
{
    std::string text = fd::text::percentEscape(std::string(timestamp) + std::string(salt), fd::text::kUrlPathAllowed);
    return sec::hexDigest(sec::DigestAlgorithm::MD5, text);
}

Reply pushChannelReply(Database& db, std::string_view channel, const fd::ErrorOr<std::vector<FormField>>& form,
                       fd::Date now)
{
    std::int64_t requestId = nextRequestId();
    // A form that could not be read arrives as an error and is reported as BadParameter with its
    // own description.
    fd::ErrorOr<fd::Value> params =
        form ? answer(db, channel, *form, now) : fd::ErrorOr<fd::Value>(pushError(PushErrorCode::BadParameter,
                                                                                    form.error().localizedDescription()));
    if (params) {
        fd::Value reply = fd::Value::dictionary({{"request_id", requestId}, {"response_params", std::move(*params)}});
        return Reply{200, kJsonContentType, jsonText(reply)};
    }
    const fd::Error& error = params.error();
    // An error from elsewhere, such as the database, has a code with another meaning, so it is not
    // cast but becomes Internal and status 500.
    auto code = error.domain() == kPushErrorDomain ? static_cast<PushErrorCode>(error.code()) : PushErrorCode::Internal;
    fd::Value reply = fd::Value::dictionary({{"request_id", requestId},
                                             {"error_code", static_cast<std::int64_t>(code)},
                                             {"error_msg", error.localizedDescription()}});
    return Reply{statusFor(code), kJsonContentType, jsonText(reply)};
}

} // namespace tov::devserver
