// The unread counters: "UnreadMessageApi.List".
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"

#include <optional>

namespace tov::devserver {

namespace {

constexpr int kFirstUnreadType = 1;
constexpr int kLastUnreadType = 7;

// "all", or one unread type by its number; nullopt inside means every type.
fd::ErrorOr<std::optional<int>> unreadTypeFilter(const ApiCall& call)
{
    fd::ErrorOr<std::string> type = requireText(call, "type");
    if (!type)
        return type.error();
    if (*type == "all")
        return std::optional<int>();
    std::optional<std::int64_t> value = parseDecimal(*type, kFirstUnreadType, kLastUnreadType);
    if (!value)
        return apiError(ApiErrorCode::BadRequest, "参数格式错误：type");
    return std::optional<int>(static_cast<int>(*value));
}

} // namespace

fd::ErrorOr<Reply> unreadMessageApiList(const MethodContext& context)
{
    fd::ErrorOr<std::int64_t> userId = requireId(context.call, "userId");
    if (!userId)
        return userId.error();
    fd::ErrorOr<std::optional<int>> filter = unreadTypeFilter(context.call);
    if (!filter)
        return filter.error();
    fd::ErrorOr<std::string> timeText = requireText(context.call, "time");
    if (!timeText)
        return timeText.error();
    std::optional<fd::Date> since = parsePreciseServerTime(*timeText);
    if (!since)
        return apiError(ApiErrorCode::BadRequest, "参数格式错误：time");
    fd::ErrorOr<std::optional<UserRow>> user = findUserById(context.db, *userId);
    if (!user)
        return user.error();
    if (!*user)
        return apiError(ApiErrorCode::BadRequest, "用户不存在");

    // Each poll counts the items after the time it was given up to now, and
    // gives now back for the next poll, so no item is counted twice or lost.
    std::string until = preciseServerTimeText(context.now);
    std::int64_t only = filter->value_or(0);
    fd::ErrorOr<SqlStatement> s = context.db.query(
        "SELECT type, COUNT(*) FROM unread_items WHERE user_id = ? AND created_on > ? AND created_on <= ?"
        " AND (? = 0 OR type = ?) GROUP BY type ORDER BY type",
        *userId, preciseServerTimeText(*since), until, only, only);
    if (!s)
        return s.error();
    fd::ArrayBuilder counts;
    fd::ErrorOr<void> read = s->forEachRow([&](const SqlStatement& r) {
        counts.add(fd::Value::dictionary({{"Counts", r.integer(1)}, {"M_Type", r.integer(0)}}));
    });
    if (!read)
        return read.error();
    fd::Value obj = fd::Value::dictionary(
        {{"userid", *userId}, {"List", counts.build()}, {"datetime", until}});
    return objectReply(context.call.method(), "UnreadMessageApiListResponseObj", std::move(obj));
}

} // namespace tov::devserver
