// The attendance push records of a user: card swipes since a day, and
// their count.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/FormDecoding.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"

namespace tov::devserver {

namespace {

// Answers a user's attendance records since a given day, either as a full list or as a count. Both
// methods first turn their parameters into a PushQuery through requirePushQuery, which fixes the
// user and the start of the day as server time text. The queries then use the same condition on
// those two values, so for unchanged data the count equals the length of the list.
struct PushQuery {
    std::int64_t userId = 0;
    // "yyyy-MM-dd HH:mm:ss" of the day's start.
    std::string since;
};

// The parameter name is passed in because the two methods spell it differently, "userid" and
// "userId".
fd::ErrorOr<PushQuery> requirePushQuery(const MethodContext& context, std::string_view userParameter)
{
    UserRow user = TOV_TRY(requireUser(context, userParameter));
    fd::Date day = TOV_TRY(requireDay(context.call, "lastUpdate"));
    return PushQuery{user.id, serverTimeText(day)};
}

// "yyyyMMdd" of a server time text as a number.
std::int64_t dayNumber(std::string_view time)
{
    // "2024-03-05 08:00:00" is cut to its first ten characters and becomes 20240305. A text whose
    // remaining characters are not a number gives 0.
    std::string digits;
    for (char c : time.substr(0, 10)) {
        if (c != '-')
            digits += c;
    }
    return parseDecimal(digits, 0, 99999999).value_or(0);
}

} // namespace

fd::ErrorOr<Reply> pushMessageGetUserPushInfo(const MethodContext& context)
{
    PushQuery query = TOV_TRY(requirePushQuery(context, "userid"));
    // Records are chosen by when they were created but sorted by when the swipe happened; the id
    // settles equal times.
    Query s = TOV_TRY(context.db.query(
        "SELECT id, user_id, school_id, card_no, push_message, org_message, happened_on, created_on"
        " FROM attendance_records WHERE user_id = ? AND created_on >= ? ORDER BY happened_on DESC, id DESC",
        query.userId, query.since));
    fd::ArrayBuilder records;
    fd::ErrorOr<void> read = s.forEachRow([&](const Query& r) {
        struct AttendanceRow {
            std::int64_t id;
            std::int64_t userId;
            std::int64_t schoolId;
            std::string cardNo;
            std::string pushMessage;
            std::string orgMessage;
            std::string happenedOn;
            std::string createdOn;
        };
        Columns c(r);
        const AttendanceRow a{c.integer(), c.integer(), c.integer(), c.text(),
                              c.text(),    c.text(),    c.text(),    c.text()};
        // When the time text cannot be read, "P_Time" is 0 while "P_DateTime" still carries the
        // text as stored.
        std::optional<fd::Date> at = parseServerTime(a.happenedOn);
        records.add(fd::Value::dictionary({
            {"P_DateTime", a.happenedOn},
            {"P_Time", at ? static_cast<std::int64_t>(at->secondsSince1970) : 0},
            {"P_PushDate", a.createdOn},
            {"P_PushMessage", a.pushMessage},
            {"P_IsPush", true},
            {"P_IntSchoolId", a.schoolId},
            {"P_IsPushSucess", true},
            {"P_TovUserId", a.userId},
            {"P_Date", dayNumber(a.happenedOn)},
            {"P_UserId", a.userId},
            {"P_CardNo", a.cardNo},
            {"P_OrgMessage", a.orgMessage},
            {"CreateOn", a.createdOn},
            {"PushMessageId", a.id},
        }));
    });
    if (!read)
        return read.error();
    fd::Value list = records.build();
    return listReply(context.call.method(), "PushMessageGetUserPushInfoResponseList",
                     wholeList(static_cast<std::int64_t>(list.size())), std::move(list));
}

fd::ErrorOr<Reply> pushMessageGetUserPushCount(const MethodContext& context)
{
    PushQuery query = TOV_TRY(requirePushQuery(context, "userId"));
    // Keep this condition the same as in the list query, or the two methods will disagree.
    std::int64_t count = TOV_TRY(context.db.integer(
        "SELECT COUNT(*) FROM attendance_records WHERE user_id = ? AND created_on >= ?", query.userId, query.since));
    return objectReply(context.call.method(), "Int32", count);
}

} // namespace tov::devserver
