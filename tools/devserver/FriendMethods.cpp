// The friend area: searches, the friend list, the relation between two
// users, friend requests and their acceptance.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/Friendships.h"
#include "devserver/UserRecords.h"
#include "foundation/Text.h"

namespace tov::devserver {

namespace {

// Answers the friend calls from the users, friendships and friend_requests tables. Each method
// first checks its parameters, and TOV_TRY ends it with the error of the first check that fails,
// before the query or change that depends on them. The searches and the list of requests collect
// user ids and leave the records to usersReply, while the friend list and the relation read their
// rows directly. Adding and inviting hand the change to acceptFriend and inviteFriend inside
// doneAfter.
constexpr std::uint32_t kMaxCodeLength = 50;
// Matches beyond this are dropped without a sign in the reply: the total counts the records
// returned, so 80 matches are reported as at most 50.
constexpr std::int64_t kMaxSearchResults = 50;

// Takes the id query's result together with its possible error, so that callers can pass the query
// straight in. The shape selects the form of the records, and the list is sent as a whole, not by
// page.
fd::ErrorOr<Reply> usersReply(const MethodContext& context, std::string_view objName,
                              const fd::ErrorOr<std::vector<std::int64_t>>& ids, UserShape shape)
{
    if (!ids)
        return ids.error();
    fd::Value records = TOV_TRY(userRecords(context.db, *ids, shape, {"", context.baseUrl}));
    return listReply(context.call.method(), objName, wholeList(static_cast<std::int64_t>(records.size())),
                     std::move(records));
}

// Returns just the id, but still goes through requireUser, so a parameter that fails there stops
// the method before it reads or changes a friendship.
fd::ErrorOr<std::int64_t> requireOtherUser(const MethodContext& context, std::string_view name)
{
    UserRow user = TOV_TRY(requireUser(context, name));
    return user.id;
}

} // namespace

fd::ErrorOr<Reply> friendContactFirendSerarch(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    std::string code = TOV_TRY(requireText(context.call, "code", kMaxCodeLength));
    std::string like = likeContaining(code);
    // Searches only among the user's own friends, by any of three names. The pattern is bound once
    // for each LIKE, so the arguments must keep the order of the question marks. The doubled
    // backslash reaches SQL as one, the escape character for the pattern.
    return usersReply(context, "ContactFirendSerarchResponseList",
                      context.db.integers("SELECT u.id FROM friendships f JOIN users u ON u.id = f.friend_user_id"
                                          " WHERE f.user_id = ? AND u.is_delete = 0 AND (u.c_name LIKE ? ESCAPE '\\'"
                                          " OR u.nick_name LIKE ? ESCAPE '\\' OR u.login_name LIKE ? ESCAPE '\\')"
                                          " ORDER BY f.id LIMIT ?",
                                          user.id, like, like, like, kMaxSearchResults),
                      UserShape::Contact);
}

fd::ErrorOr<Reply> friendFirendSerarch(const MethodContext& context)
{
    // An escaped byte takes three characters, as in "%41" for "A", so the limit is 3 * 50 = 150
    // for the text as sent.
    std::string sent = TOV_TRY(requireText(context.call, "code", kMaxCodeLength * 3));
    // The client escapes this code once more than the others.
    std::optional<std::string> unescaped = fd::text::percentUnescape(sent);
    // A code that does not unescape to valid UTF-8 is searched as it was sent, so a plain "100%"
    // still works as a search text.
    std::string code = unescaped && fd::text::isValidUtf8(*unescaped) ? *unescaped : sent;
    std::string like = likeContaining(code);
    // Covers all users not marked deleted, not just friends. Login name and mobile number must
    // match in full, while the other two names match on a part, so a few digits of a number do not
    // find its owner through mobile_no.
    return usersReply(context, "FriendFirendSerarchResponseList",
                      context.db.integers("SELECT id FROM users WHERE is_delete = 0 AND (login_name = ? OR mobile_no = ?"
                                          " OR c_name LIKE ? ESCAPE '\\' OR nick_name LIKE ? ESCAPE '\\')"
                                          " ORDER BY id LIMIT ?",
                                          code, code, like, like, kMaxSearchResults),
                      UserShape::Person);
}

fd::ErrorOr<Reply> friendFriendList(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // Uses the same join and conditions as the page query below. Change both together, or the
    // total no longer fits the pages.
    std::int64_t total = TOV_TRY(context.db.integer(
        "SELECT COUNT(*) FROM friendships f JOIN users u ON u.id = f.friend_user_id"
        " WHERE f.user_id = ? AND u.is_delete = 0",
        user.id));
    // The fixed order by f.id keeps rows from moving between pages. Its columns are read by
    // position, so their order must match FriendRow.
    Query s = TOV_TRY(context.db.query(
        "SELECT f.id, u.mobile_no, f.is_family_member, u.email, f.friend_user_id, u.c_name, u.avatar, u.login_name,"
        " f.user_id FROM friendships f JOIN users u ON u.id = f.friend_user_id"
        " WHERE f.user_id = ? AND u.is_delete = 0 ORDER BY f.id LIMIT ? OFFSET ?",
        user.id, page.pageSize, page.offset()));
    fd::ArrayBuilder friends;
    TOV_TRY(s.forEachRow([&](const Query& r) {
        struct FriendRow {
            std::int64_t id;
            std::string mobileNo;
            bool isFamilyMember;
            std::string email;
            std::int64_t friendUserId;
            std::string name;
            std::string avatar;
            std::string loginName;
            std::int64_t userId;
        };
        Columns c(r);
        // Each call takes the next column, and a braced list is evaluated from left to right, so
        // the fields fill in SELECT order. Moving a field or column alone would put values under
        // the wrong names.
        const FriendRow f{c.integer(), c.text(), c.flag(), c.text(), c.integer(),
                          c.text(),    c.text(), c.text(), c.integer()};
        // "UserID" and "F_FriendUserID" both carry the friend's id; the owner of the list is in
        // "F_UserID".
        friends.add(fd::Value::dictionary({{"FriendsID", f.id},
                                           {"U_MobileNo", f.mobileNo},
                                           {"F_IsFamilyMember", f.isFamilyMember},
                                           {"U_Email", f.email},
                                           {"F_FriendUserID", f.friendUserId},
                                           {"U_CName", f.name},
                                           {"U_Avatar", context.fileUrl(f.avatar)},
                                           {"UserID", f.friendUserId},
                                           {"U_LoginName", f.loginName},
                                           {"F_UserID", f.userId}}));
    }));
    return listReply(context.call.method(), "FriendFriendListResponseList", page.of(total), friends.build());
}

fd::ErrorOr<Reply> friendGetUserRelation(const MethodContext& context)
{
    // The other user is checked first, so when both ids are bad the error is about "toUserId".
    // These two names end in "Id", unlike the "ID" of the other methods here.
    std::int64_t otherId = TOV_TRY(requireOtherUser(context, "toUserId"));
    std::int64_t userId = TOV_TRY(requireOtherUser(context, "userId"));
    // Looks from one side only: the row where userId is the owner and otherId the friend. A row
    // stored the other way round is not found by this query.
    std::optional<Query> row = TOV_TRY(context.db.row(
        "SELECT friend_user_id, user_id, created_on, is_family_member, id FROM friendships"
        " WHERE user_id = ? AND friend_user_id = ?",
        userId, otherId));
    // No friendship: a null "Obj", which the profile reads as strangers.
    if (!row)
        return objectReply(context.call.method(), "FriendGetUserRelationResponseObj", fd::Value::null());
    struct RelationRow {
        std::int64_t friendUserId;
        std::int64_t userId;
        std::string createdOn;
        bool isFamilyMember;
        std::int64_t id;
    };
    Columns c(*row);
    // Filled by position like the friend list, so the field order must follow the SELECT above.
    const RelationRow f{c.integer(), c.integer(), c.text(), c.flag(), c.integer()};
    fd::Value obj = fd::Value::dictionary({{"F_FriendUserID", f.friendUserId},
                                           {"F_UserID", f.userId},
                                           {"CreateOn", f.createdOn},
                                           {"F_IsFamilyMember", f.isFamilyMember},
                                           {"FriendsID", f.id}});
    return objectReply(context.call.method(), "FriendGetUserRelationResponseObj", std::move(obj));
}

fd::ErrorOr<Reply> friendFriendAdd(const MethodContext& context)
{
    // In this call "toUserID" is the one who sent the request and "userID" the one accepting it,
    // and acceptFriend takes the accepting user first.
    std::int64_t inviterId = TOV_TRY(requireOtherUser(context, "toUserID"));
    std::int64_t userId = TOV_TRY(requireOtherUser(context, "userID"));
    return doneAfter(context, [&]() { return acceptFriend(context.db, userId, inviterId, context.now); });
}

fd::ErrorOr<Reply> friendInviteFreind(const MethodContext& context)
{
    std::int64_t otherId = TOV_TRY(requireOtherUser(context, "toUserID"));
    std::int64_t userId = TOV_TRY(requireOtherUser(context, "userID"));
    // Here "userID" is the sender, the reverse of friendFriendAdd. The lambda refers to this
    // method's locals, so it must run before the method returns.
    return doneAfter(context, [&]() { return inviteFriend(context.db, userId, otherId, context.now); });
}

fd::ErrorOr<Reply> tempFriendList(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    // Lists the senders of requests made to this user, newest first by request id. Unlike the
    // searches, the query has no limit.
    return usersReply(context, "TempFriendListResponseList",
                      context.db.integers("SELECT from_user_id FROM friend_requests WHERE to_user_id = ?"
                                          " ORDER BY id DESC",
                                          user.id),
                      UserShape::NewFriend);
}

} // namespace tov::devserver
