// Friend requests and friendships.
#include "devserver/Friendships.h"

#include "devserver/ApiError.h"
#include "devserver/ServerTime.h"
#include "devserver/UnreadItems.h"

namespace tov::devserver {

// Keeps friend requests and friendships in two tables. A friendship is two rows, one for each
// direction, so areFriends needs to look up only one ordered pair. inviteFriend stores a request
// and gives the invited user an unread item; acceptFriend checks that request and hands over to
// makeFriends, which writes both rows and then clears the requests between the two. makeFriends
// itself asks for no request.
fd::ErrorOr<bool> areFriends(Database& db, std::int64_t userId, std::int64_t otherId)
{
    std::int64_t count = TOV_TRY(db.integer(
        "SELECT COUNT(*) FROM friendships WHERE user_id = ? AND friend_user_id = ?", userId, otherId));
    return count > 0;
}

fd::ErrorOr<void> inviteFriend(Database& db, std::int64_t fromId, std::int64_t toId, fd::Date when)
{
    if (fromId == toId)
        return apiError(ApiErrorCode::Refused, "不能添加自己为好友");
    bool friends = TOV_TRY(areFriends(db, fromId, toId));
    if (friends)
        return apiError(ApiErrorCode::Refused, "你们已经是好友了");
    std::int64_t asked = TOV_TRY(
        db.integer("SELECT COUNT(*) FROM friend_requests WHERE from_user_id = ? AND to_user_id = ?", fromId, toId));
    // A repeated request ends here as a success, before the insert and addUnread, so the invited
    // user gets no second unread item.
    if (asked > 0)
        return {};
    if (fd::ErrorOr<void> stored =
            db.run("INSERT INTO friend_requests (from_user_id, to_user_id, created_on) VALUES (?,?,?)", fromId, toId,
                   serverTimeText(when));
        !stored)
        return stored;
    std::int64_t readers[] = {toId};
    return addUnread(db, readers, UnreadType::NewFriend, when);
}

fd::ErrorOr<void> makeFriends(Database& db, std::int64_t userId, std::int64_t otherId, FamilyMember family,
                              fd::Date when)
{
    std::string on = serverTimeText(when);
    // The pair is written as (user, other) and (other, user). OR IGNORE leaves a row that already
    // exists with its old family flag and date.
    for (auto [from, to] : {std::pair{userId, otherId}, std::pair{otherId, userId}}) {
        if (fd::ErrorOr<void> made = db.run("INSERT OR IGNORE INTO friendships (user_id, friend_user_id,"
                                            " is_family_member, created_on) VALUES (?,?,?,?)",
                                            from, to, family == FamilyMember::Yes, on);
            !made)
            return made;
    }
    // Both directions are deleted: if two users invited each other, one acceptance also settles
    // the opposite request.
    return db.run("DELETE FROM friend_requests WHERE (from_user_id = ? AND to_user_id = ?)"
                  " OR (from_user_id = ? AND to_user_id = ?)",
                  userId, otherId, otherId, userId);
}

fd::ErrorOr<void> acceptFriend(Database& db, std::int64_t userId, std::int64_t inviterId, fd::Date when)
{
    bool friends = TOV_TRY(areFriends(db, userId, inviterId));
    if (friends)
        return apiError(ApiErrorCode::Refused, "你们已经是好友了");
    // The inviter is the sender here, so the ids are bound in the reverse order of the areFriends
    // call above.
    std::int64_t asked = TOV_TRY(db.integer(
        "SELECT COUNT(*) FROM friend_requests WHERE from_user_id = ? AND to_user_id = ?", inviterId, userId));
    if (asked == 0)
        return apiError(ApiErrorCode::Refused, "对方没有向您发出好友请求");
    return makeFriends(db, userId, inviterId, FamilyMember::No, when);
}

} // namespace tov::devserver
