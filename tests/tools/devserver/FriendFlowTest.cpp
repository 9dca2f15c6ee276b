// Friends end to end: a request shows among the new friends of the one
// asked, who accepts it; both then list each other; searches find people
// and contacts; refusals for oneself, friends and missing requests.
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

// Plays friend requests against the running server and reads their effects back through other
// calls. The fixture's helpers turn user ids into call parameters and answers into lists of ids,
// so that the cases can compare plain vectors. The people and their first friendships are already
// in the server's data, and the fixed ids and expected counts rest on it. Within a case the order
// of calls matters, because inviting and accepting change what the later calls return.
const std::vector<std::string> kNewFriendKeys = {"U_IsActivated", "U_EName",    "UserID",   "U_NickName",
                                                 "U_LoginName",   "U_RelationName", "U_Type", "DateModified",
                                                 "U_Status",      "CreateOn",   "U_Avatar", "U_Email",
                                                 "U_Password",    "U_CName",    "U_IsDelete", "U_MobileNo"};
const std::vector<std::string> kFriendKeys = {"FriendsID", "U_MobileNo", "F_IsFamilyMember", "U_Email",
                                              "F_FriendUserID", "U_CName", "U_Avatar", "UserID", "U_LoginName",
                                              "F_UserID"};
const std::vector<std::string> kRelationKeys = {"F_FriendUserID", "F_UserID", "CreateOn", "F_IsFamilyMember",
                                                "FriendsID"};
const std::vector<std::string> kPersonKeys = {"U_IsActivated", "U_EName",  "UserID",  "U_LoginName", "U_Type",
                                              "DateModified",  "U_Status", "CreateOn", "U_Avatar",   "U_EID",
                                              "U_Email",       "U_Password", "U_CName", "U_IsDelete", "U_MobileNo"};
const std::vector<std::string> kContactKeys = {"U_IsActivated", "U_EName",  "UserID",   "U_LoginName", "U_RelationName",
                                               "U_Ext3",        "U_Type",   "DateModified", "U_Status", "CreateOn",
                                               "U_Avatar",      "U_Email",  "U_Password", "U_CName",   "U_IsDelete",
                                               "U_MobileNo"};

// The helpers take the acting user first and the other person second, and the order matters
// because a request has a direction.
class FriendFlow : public SharedDevServer {
protected:
    DevServerClient::Answer between(const std::string& method, std::int64_t user, std::int64_t other) const
    {
        return client().get(method, {{"toUserID", std::to_string(other)}, {"userID", std::to_string(user)}});
    }

    // This method spells its parameters toUserId and userId, unlike the toUserID and userID sent
    // by between(), so the two helpers cannot share one field list.
    DevServerClient::Answer relation(std::int64_t user, std::int64_t other) const
    {
        return client().get("Friend.GetUserRelation",
                            {{"toUserId", std::to_string(other)}, {"userId", std::to_string(user)}});
    }

    // An entry without a number under the key becomes 0 instead of being left out, so the result
    // is as long as the list and a missing id shows up in the comparison.
    std::vector<std::int64_t> ids(const DevServerClient::Answer& answer, std::string_view key = "UserID") const
    {
        std::vector<std::int64_t> found;
        for (std::size_t i = 0; i < answer.listSize(); ++i)
            found.push_back(answer.json.number("/List/" + std::to_string(i) + "/" + std::string(key)).value_or(0));
        return found;
    }

    // Reads a single page of 100, so a friend beyond the hundredth would not be found.
    std::vector<std::int64_t> friendsOf(std::int64_t user) const
    {
        return ids(client().get("Friend.FriendList",
                                {{"userID", std::to_string(user)}, {"pageNo", "1"}, {"pageSize", "100"}}));
    }

    static bool contains(const std::vector<std::int64_t>& ids, std::int64_t id)
    {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

};


} // namespace

TEST_F(FriendFlow, ARequestIsAcceptedIntoAFriendshipOfBoth)
{
    constexpr std::int64_t kInviter = 2004;
    constexpr std::int64_t kAsked = 2003;
    // Polled before the request is made: the time in this answer is the starting point of the
    // second poll, which then counts only what happened in between.
    DevServerClient::Poll before = client().poll(kAsked, serverTimeAgo(60));
    // Two people without a friendship get an answer whose /Obj is null.
    EXPECT_TRUE(relation(kInviter, kAsked).json.at("/Obj").isNull());

    ASSERT_TRUE(between("Friend.InviteFreind", kInviter, kAsked).succeeded());
    EXPECT_TRUE(between("Friend.InviteFreind", kInviter, kAsked).succeeded()) << "asking again changes nothing";
    // The count is 1 although the invitation was sent twice, so the repeat neither failed nor was
    // announced again.
    EXPECT_EQ(client().poll(kAsked, before.datetime).counts, (std::map<std::int64_t, std::int64_t>{{6, 1}}));

    DevServerClient::Answer newFriends = client().get("TempFriend.List", {{"userID", std::to_string(kAsked)}});
    // Comparing the whole list also proves that the repeated request did not add a second entry.
    ASSERT_EQ(ids(newFriends), std::vector<std::int64_t>{kInviter});
    EXPECT_EQ(newFriends.json.keys("/List/0"), kNewFriendKeys);
    EXPECT_EQ(newFriends.json.text("/List/0/U_CName"), "黄丽");
    // The request is listed for the one asked and not for the one who sent it.
    EXPECT_TRUE(client().get("TempFriend.List", {{"userID", std::to_string(kInviter)}}).listSize() == 0);

    // The roles are swapped here: the one asked is now the acting user and the inviter the other
    // person.
    ASSERT_TRUE(between("Friend.FriendAdd", kAsked, kInviter).succeeded());
    EXPECT_TRUE(contains(friendsOf(kAsked), kInviter));
    EXPECT_TRUE(contains(friendsOf(kInviter), kAsked));
    // Accepting uses the request up, so it leaves the list of new friends.
    EXPECT_EQ(client().get("TempFriend.List", {{"userID", std::to_string(kAsked)}}).listSize(), 0u);

    DevServerClient::Answer related = relation(kInviter, kAsked);
    EXPECT_EQ(related.json.keys("/Obj"), kRelationKeys);
    // The relation is told from the side of the user who asks, here the inviter, although the
    // other one accepted.
    EXPECT_EQ(related.json.number("/Obj/F_UserID"), kInviter);
    EXPECT_EQ(related.json.number("/Obj/F_FriendUserID"), kAsked);

    DevServerClient::Answer list =
        client().get("Friend.FriendList", {{"userID", std::to_string(kAsked)}, {"pageNo", "1"}, {"pageSize", "100"}});
    EXPECT_EQ(list.json.keys("/List/0"), kFriendKeys);
}

TEST_F(FriendFlow, RequestsThatCannotBeMadeOrAccepted)
{
    // A known user who may not do this gets a refusal, while an id that belongs to nobody makes
    // the whole call rejected. The two are checked apart, since they are different kinds of
    // answer.
    struct Case {
        std::string what;
        std::string method;
        std::int64_t user;
        std::int64_t other;
        bool refused; // a verdict for the user, else a rejected call
    } cases[] = {
        {"inviting oneself", "Friend.InviteFreind", 2001, 2001, true},
        {"inviting a friend", "Friend.InviteFreind", 2001, 2002, true},
        {"accepting without a request", "Friend.FriendAdd", 1005, 2001, true},
        {"accepting a friend", "Friend.FriendAdd", 2001, 2002, true},
        {"an unknown user", "Friend.InviteFreind", 2001, 9999, false},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer answer = between(c.method, c.user, c.other);
        EXPECT_TRUE(c.refused ? answer.refused() : answer.rejected()) << c.what << ": " << answer.body;
    }
    // The seeded request from 2004 to 2001 is pending; the reverse direction is not one.
    EXPECT_TRUE(between("Friend.FriendAdd", 2004, 2001).refused());
    // This must come after the refusal above. Once the two are friends, accepting is refused for
    // that reason too, as with 2001 and 2002, and the check would no longer prove anything about
    // the direction.
    EXPECT_TRUE(between("Friend.FriendAdd", 2001, 2004).succeeded());
}

TEST_F(FriendFlow, PeopleSearchFindsAnyoneAndContactSearchOnlyFriends)
{
    // The app escapes this code once more: "杨" arrives as "%E6%9D%A8".
    DevServerClient::Answer people = client().get("Friend.FirendSerarch", {{"code", "%E6%9D%A8"}});
    ASSERT_TRUE(people.succeeded());
    EXPECT_EQ(ids(people), (std::vector<std::int64_t>{2003, 3001}));
    EXPECT_EQ(people.json.keys("/List/0"), kPersonKeys);
    // Digits are not changed by the extra unescaping, so a phone number can be searched as it is.
    EXPECT_EQ(ids(client().get("Friend.FirendSerarch", {{"code", "13800000005"}})), std::vector<std::int64_t>{1005});
    // Finding nobody gives an empty list.
    EXPECT_EQ(client().get("Friend.FirendSerarch", {{"code", "没有这个人"}}).listSize(), 0u);

    DevServerClient::Answer contacts =
        client().get("Friend.ContactFirendSerarch", {{"userID", "1002"}, {"code", "老师"}});
    // The search runs among the friends of userID, so the same code can give other results for
    // another user.
    EXPECT_EQ(ids(contacts), std::vector<std::int64_t>{1003});
    EXPECT_EQ(contacts.json.keys("/List/0"), kContactKeys);
    EXPECT_EQ(ids(client().get("Friend.ContactFirendSerarch", {{"userID", "2001"}, {"code", "思思"}})),
              std::vector<std::int64_t>{2002});
    EXPECT_EQ(client().get("Friend.ContactFirendSerarch", {{"userID", "2001"}, {"code", "乐乐"}}).listSize(), 0u);
}

TEST_F(FriendFlow, TheFriendListPages)
{
    DevServerClient::Answer first =
        client().get("Friend.FriendList", {{"userID", "1002"}, {"pageNo", "1"}, {"pageSize", "2"}});
    EXPECT_EQ(first.listSize(), 2u);
    // User 1002 has 4 friends, so pages of 2 fill exactly two pages and the first must announce
    // another.
    EXPECT_EQ(first.json.flag("/Property/IsNext"), true);
    EXPECT_EQ(first.json.number("/Property/TotalSize"), 4);
    DevServerClient::Answer second =
        client().get("Friend.FriendList", {{"userID", "1002"}, {"pageNo", "2"}, {"pageSize", "2"}});
    EXPECT_EQ(second.listSize(), 2u);
    // The second page is full as well, yet nothing follows it, so the flag cannot be derived from
    // a page being full.
    EXPECT_EQ(second.json.flag("/Property/IsNext"), false);
    // If the key were missing, both pages would read as zeros and be equal, so this check would
    // fail too.
    EXPECT_NE(ids(first, "F_FriendUserID"), ids(second, "F_FriendUserID"));
    EXPECT_EQ(
        client().get("Friend.FriendList", {{"userID", "1002"}, {"pageNo", "3"}, {"pageSize", "2"}}).listSize(), 0u);
}
