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
    std::string type = TOV_TRY(requireText(call, "type"));
    if (type == "all")
        return std::optional<int>();
    std::optional<std::int64_t> value = parseDecimal(type, kFirstUnreadType, kLastUnreadType);
    if (!value)
        return apiError(ApiErrorCode::BadRequest, "参数格式错误：type");
    return std::optional<int>(static_cast<int>(*value));
}

} // namespace

fd::ErrorOr<Reply> unreadMessageApiList(const MethodContext& context)
{
    std::int64_t userId = TOV_TRY(requireId(context.call, "userId"));
    std::optional<int> filter = TOV_TRY(unreadTypeFilter(context.call));
    std::string timeText = TOV_TRY(requireText(context.call, "time"));
    std::optional<fd::Date> since = parsePreciseServerTime(timeText);
    if (!since)
        return apiError(ApiErrorCode::BadRequest, "参数格式错误：time");
    std::optional<UserRow> user = TOV_TRY(findUserById(context.db, userId));
    if (!user)
        return apiError(ApiErrorCode::BadRequest, "用户不存在");

    // Each poll counts the items after the time it was given up to now, and
    // gives now back for the next poll, so no item is counted twice or lost.
    std::string until = preciseServerTimeText(context.now);
    std::int64_t only = filter.value_or(0);
    Query s = TOV_TRY(context.db.query(
        "SELECT type, COUNT(*) FROM unread_items WHERE user_id = ? AND created_on > ? AND created_on <= ?"
        " AND (? = 0 OR type = ?) GROUP BY type ORDER BY type",
        userId, preciseServerTimeText(*since), until, only, only));
    fd::ArrayBuilder counts;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        Columns c(r);
        const std::int64_t type = c.integer();
        const std::int64_t count = c.integer();
        counts.add(fd::Value::dictionary({{"Counts", count}, {"M_Type", type}}));
    }));
    fd::Value obj = fd::Value::dictionary(
        {{"userid", userId}, {"List", counts.build()}, {"datetime", until}});
    return objectReply(context.call.method(), "UnreadMessageApiListResponseObj", std::move(obj));
}

} // namespace tov::devserver
