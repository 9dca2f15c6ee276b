// The attendance push records of a parent since a day, and the refusal of
// bad parameters across the methods: always an error envelope, never a
// crash or a page of another answer.
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

// Both tests send signed GET calls through the fixture's client and judge the decoded reply
// envelope. The first reads one parent's push records and derives its expected counts from the
// clock, because the records' times are relative to the moment the server started. The second runs
// a table of malformed or unknown parameters through one set of checks, then makes one good call
// to show that the server still works. The key list here is compared as a vector, so order and
// completeness count as well as the names.
const std::vector<std::string> kPushKeys = {"P_DateTime", "P_Time",     "P_PushDate",  "P_PushMessage", "P_IsPush",
                                            "P_IntSchoolId", "P_IsPushSucess", "P_TovUserId", "P_Date", "P_UserId",
                                            "P_CardNo",   "P_OrgMessage", "CreateOn",  "PushMessageId"};

class SeededServer : public SharedDevServer {};

// "yyyy-MM-dd" of the day `seconds` before now.
std::string dayAgo(std::int64_t seconds)
{
    // Cutting at ten characters keeps the date and drops the time. A negative argument reaches
    // into the future: -86400 gives tomorrow's day.
    return serverTimeAgo(seconds).substr(0, 10);
}

} // namespace

TEST_F(SeededServer, AttendanceRecordsSinceADayNewestFirst)
{
    // 2001's card was swiped 2, 17 and 26 hours before the server started.
    DevServerClient::Answer all =
        client().get("PushMessage.GetUserPushInfo", {{"userid", "2001"}, {"lastUpdate", dayAgo(30 * 3600)}});
    // The body goes into the failure text, so a refused call shows the server's own message.
    ASSERT_TRUE(all.succeeded()) << all.body;
    // Fatal on purpose: the lines below index rows 0 and 1 and dereference their texts, which a
    // shorter list would not have.
    ASSERT_EQ(all.listSize(), 3u);
    EXPECT_EQ(all.json.keys("/List/0"), kPushKeys);
    EXPECT_EQ(all.json.number("/List/0/P_UserId"), 2001);
    EXPECT_EQ(all.json.text("/List/0/P_CardNo"), "2015000101");
    // Text comparison orders these times correctly because they start with the year and have
    // fixed-width fields.
    EXPECT_GT(*all.json.text("/List/0/P_DateTime"), *all.json.text("/List/1/P_DateTime"));
    EXPECT_NE(all.json.text("/List/0/P_OrgMessage")->find("刘小明"), std::string::npos);
    std::string day = all.json.text("/List/0/P_DateTime")->substr(0, 10);
    // P_Date is the same day as a number: "2015-03-07" loses its dashes and is read as 20150307.
    // std::remove only shifts the kept characters forward, so erase has to cut the leftover tail.
    day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
    EXPECT_EQ(all.json.number("/List/0/P_Date"), std::stoll(day));

    // The answer counts whole days, so how many swipes fall on or after the
    // day of three hours ago depends on the hour the test runs at.
    std::string since = dayAgo(3 * 3600);
    // A full time compares greater than or equal to its own bare day, since the day is its prefix.
    // At 10:00 the bound is today and only the swipe at 08:00 counts, giving 1; at 20:00 the
    // swipes at 18:00 and 03:00 both count, giving 2.
    std::size_t expected = 0;
    for (std::int64_t hours : {2, 17, 26})
        expected += serverTimeAgo(hours * 3600) >= since ? 1 : 0;
    DevServerClient::Answer recent =
        client().get("PushMessage.GetUserPushInfo", {{"userid", "2001"}, {"lastUpdate", since}});
    EXPECT_EQ(recent.listSize(), expected);
    // The bound is tomorrow, so none of the swipes can reach it.
    EXPECT_EQ(client().get("PushMessage.GetUserPushInfo", {{"userid", "2001"}, {"lastUpdate", dayAgo(-86400)}})
                  .listSize(),
              0u);
    EXPECT_EQ(client().get("PushMessage.GetUserPushInfo", {{"userid", "1001"}, {"lastUpdate", dayAgo(30 * 3600)}})
                  .listSize(),
              0u);

    DevServerClient::Answer count =
        client().get("PushMessage.GetUserPushCount", {{"userId", "2001"}, {"lastUpdate", dayAgo(30 * 3600)}});
    // The count arrives as a bare number in Obj, not in a list. This method spells its parameter
    // userId, while GetUserPushInfo takes userid.
    EXPECT_EQ(count.json.number("/Obj"), 3);
}

TEST_F(SeededServer, BadParametersGetAnErrorEnvelope)
{
    // One row is one call. The rows cover absent fields, text where a number belongs, values out
    // of range (page 0, pageSize 1001), an impossible date (2015-02-30), a groupId too large for a
    // signed 64-bit number, ids nobody has and an unknown method. A new refusal needs only a new
    // row.
    struct Case {
        std::string method;
        Fields params;
    } cases[] = {
        {"User.Get", {}},
        {"User.Get", {{"userID", "x"}}},
        {"User.Get", {{"userID", "-1"}}},
        {"User.Get", {{"userID", "4242"}}},
        {"User.GetUseByLoginName", {{"loginName", "nobody"}}},
        {"Post.List", {{"typeId", "1"}, {"userId", "2001"}, {"pageNo", "0"}, {"pageSize", "10"}}},
        {"Post.List", {{"typeId", "1"}, {"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "0"}}},
        {"Post.List", {{"typeId", "1"}, {"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "1001"}}},
        {"Post.List", {{"typeId", "1"}, {"userId", "2001"}, {"pageNo", "one"}, {"pageSize", "10"}}},
        {"Post.List", {{"typeId", "0"}, {"userId", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}}},
        {"Post.List", {{"typeId", "1"}, {"userId", "2001"}, {"pageSize", "10"}}},
        {"Post.Publish", {{"userId", "1002"}, {"postType", "1"}, {"feedBackType", "5"}, {"title", "t"},
                          {"content", "c"}, {"strJson", "{}"}}},
        {"Post.Publish", {{"userId", "1002"}, {"postType", "1"}, {"feedBackType", "1"}, {"title", "t"},
                          {"content", "c"}}},
        {"Post.Publish", {{"userId", "1002"}, {"postType", "1"}, {"feedBackType", "1"}, {"title", "t"},
                          {"content", "c"}, {"strJson", "[]"}}},
        {"Post.BoolTypeItem", {{"postID", "99999"}}},
        {"Post.TextTypeResult", {{"postID", "abc"}}},
        {"Post.HomeTextTypeResult", {{"postID", "1"}}},
        {"Post.GetDeletePost", {{"userId", "2001"}, {"lastUpdate", "2015-02-30"}}},
        {"Post.Serarch", {{"userId", "2001"}, {"code", ""}, {"pageNo", "1"}, {"pageSize", "10"}}},
        {"PushMessage.GetUserPushInfo", {{"userid", "2001"}, {"lastUpdate", "today"}}},
        {"Homework.List", {{"userId", "2001"}, {"pageNo", "1"}}},
        {"Space.CommentList", {{"articleID", "99999"}, {"pageNo", "1"}, {"pageSize", "10"}}},
        {"Space.Zan", {{"userId", "2001"}, {"articleID", "0"}}},
        {"Space.Del", {{"articleID", "1"}}},
        {"Friend.GetUserRelation", {{"toUserId", "2001"}, {"userId", "abc"}}},
        {"Friend.FriendList", {{"userID", "2001"}, {"pageNo", "1"}, {"pageSize", "-3"}}},
        {"OrganizationApi.GroupUserList", {{"groupId", "99999999999999999999"}}},
        {"OrganizationApi.CreateGroup", {{"userId", "1002"}, {"name", "g"}, {"userJson", "{\"SUser\":[{}]}"}}},
        {"User.BindUserPushInfo2", {{"operateType", "bind"}, {"userid", "2001"}, {"pushUserid", "p"}}},
        {"UnreadMessageApi.List", {{"userId", "2001"}, {"type", "8"}, {"time", "2015-01-01 00:00:00"}}},
        {"UnreadMessageApi.List", {{"userId", "2001"}, {"type", "all"}, {"time", "2015-01-01 00:00:00.5"}}},
        {"No.SuchMethod", {}},
    };
    // The checks are non-fatal and name the method, so one failing row does not hide the rows
    // after it.
    for (const Case& c : cases) {
        DevServerClient::Answer answer = client().get(c.method, c.params);
        // The refusal is told in the envelope; the HTTP status stays 200 even for an unknown
        // method.
        EXPECT_EQ(answer.status, 200) << c.method;
        // rejected() wants ErrCode 1 with SubCode 2, which sets these calls apart from a verdict
        // for the user such as a wrong password (ErrCode 0, SubCode 3).
        EXPECT_TRUE(answer.rejected()) << c.method << " " << answer.body;
        EXPECT_FALSE(answer.message().empty()) << c.method;
        EXPECT_TRUE(answer.json.at("/Obj").isNil()) << c.method;
        EXPECT_TRUE(answer.json.at("/List").isNil()) << c.method;
    }
    // The server still answers.
    EXPECT_TRUE(client().get("User.Get", {{"userID", "2001"}}).succeeded());
}
