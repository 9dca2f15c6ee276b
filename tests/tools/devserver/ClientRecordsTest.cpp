// The client's own reply records read what the server sends.
#include "model/AllRecords.h"
#include "model/QandelEntityProtocol.h"
#include "model/post/UnreadMessageApiListResponse.h"
#include "model/user/UserLoginResponse.h"
#include "devserver/ServerTime.h"
#include "tools/devserver/DevServerProcess.h"
#include "tools/devserver/ReplyJson.h"
#include "tools/devserver/SignedCall.h"

#include <httplib.h>

#include <gtest/gtest.h>

using namespace tov;
using tov::testing::DevServerProcess;
using Fields = std::vector<devserver::FormField>;

namespace {

// The decoded reply of a signed GET call.
tov::testing::ReplyJson replyOf(DevServerProcess& server, Fields params)
{
    // The caller passes "method" as an ordinary field. Signing has to come after the last field is
    // added and before the query is written, because the signature is made from this list.
    params = tov::testing::signedParams(
        std::move(params), {server.appKey(), server.appSecret(), tov::testing::nowSeconds()});
    httplib::Client client(server.host(), server.port());
    // The path already holds the finished query text, so httplib must send it as it is and not
    // encode it again.
    client.set_url_encode(false);
    httplib::Result result = client.Get("/api.ashx?" + tov::testing::queryText(params));
    // A fatal assertion cannot be used in a function that returns a value. A failed transfer is
    // recorded here, and the empty text then goes on to the caller as the reply.
    EXPECT_TRUE(result);
    return tov::testing::ReplyJson(result ? result->body : "");
}

// Gets a reply and builds the typed record from its root. On a build error it records the failure
// and returns null, so callers must assert the result before they use it.
template <class Record> fd::Ref<Record> fetch(DevServerProcess& server, Fields params)
{
    tov::testing::ReplyJson json = replyOf(server, std::move(params));
    EXPECT_TRUE(json.ok());
    fd::ErrorOr<fd::Ref<Record>> record = QandelEntityProtocol::build<Record>(json.root());
    EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error().description());
    return record.ok() ? *record : nullptr;
}

} // namespace

TEST(ClientRecords, ReadTheLoginReply)
{
    // Each test here starts a server of its own and holds it in the unique_ptr until the test
    // ends. The ErrorOr must be checked first: in **server the first star takes the pointer out of
    // it, the second reaches the process.
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = DevServerProcess::start();
    ASSERT_TRUE(server.ok()) << server.error().localizedDescription();
    auto reply = fetch<UserLoginResponse>(**server, {{"method", "User.Login"}, {"loginName", "13800000004"},
                                                     {"pwd", "123456"}});
    ASSERT_TRUE(reply);
    // Nested records are references that may be null, so Error, Property and Obj are each asserted
    // before their fields are read.
    ASSERT_TRUE(reply->Error);
    // Scalar fields hold fd::Value, so the expected side is wrapped too. That also checks the
    // kind: the codes are numbers, while the login name is text although it consists of digits.
    EXPECT_EQ(reply->Error->ErrCode, fd::Value(0));
    EXPECT_EQ(reply->Error->SubCode, fd::Value(0));
    ASSERT_TRUE(reply->Property);
    // IsList is false because this reply carries its payload in Obj and not in List.
    EXPECT_FALSE(reply->Property->IsList);
    ASSERT_TRUE(reply->Obj);
    const UserLoginResponseObj& user = *reply->Obj;
    EXPECT_EQ(user.UserID, fd::Value(1004));
    EXPECT_EQ(user.U_LoginName, fd::Value("13800000004"));
    EXPECT_EQ(user.U_Password, fd::Value("123456"));
    EXPECT_EQ(user.U_CName, fd::Value("赵敏"));
    EXPECT_EQ(user.KT_Name, fd::Value("阳光实验幼儿园"));
    EXPECT_EQ(user.Class_Name, fd::Value("中一班"));
    EXPECT_TRUE(user.U_IsActivated);
    EXPECT_FALSE(user.U_IsDelete);
    // The size is asserted before indexing, and the role order counts: 4 comes first, then 5.
    ASSERT_EQ(user.Roles.size(), 2u);
    EXPECT_EQ(user.Roles[0]->RoleID, fd::Value(4));
    EXPECT_EQ(user.Roles[1]->RoleID, fd::Value(5));
    EXPECT_EQ(user.Roles[1]->R_RoleName, fd::Value("班主任"));
    ASSERT_EQ(user.Organizations.size(), 1u);
    // The user's one organization is the class itself, so its O_Name equals Class_Name above;
    // O_ParentID links it to organization 1.
    EXPECT_EQ(user.Organizations[0]->OrganizationID, fd::Value(12));
    EXPECT_EQ(user.Organizations[0]->O_ParentID, fd::Value(1));
    EXPECT_EQ(user.Organizations[0]->O_Name, fd::Value("中一班"));
    EXPECT_TRUE(user.Organizations[0]->O_IsShow);
}

TEST(ClientRecords, ReadTheUnreadReplyAndARefusal)
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = DevServerProcess::start();
    ASSERT_TRUE(server.ok()) << server.error().localizedDescription();
    // The poll asks for unread items of the last hour, with the time written by the server's own
    // formatter so that the format matches.
    auto unread = fetch<UnreadMessageApiListResponse>(
        **server, {{"method", "UnreadMessageApi.List"}, {"userId", "2002"}, {"type", "all"},
                   {"time", devserver::serverTimeText(fd::Date::now().addingSeconds(-3600))}});
    // The test for null comes first, since fetch returns null when the record could not be built.
    ASSERT_TRUE(unread && unread->Obj);
    EXPECT_EQ(unread->Error->ErrCode, fd::Value(0));
    EXPECT_EQ(unread->Obj->userid, fd::Value(2002));
    // The entries are checked by position, so both their number and their order matter: type 1
    // first, type 5 third.
    ASSERT_EQ(unread->Obj->List.size(), 3u);
    EXPECT_EQ(unread->Obj->List[0]->M_Type, fd::Value(1));
    EXPECT_EQ(unread->Obj->List[0]->Counts, fd::Value(1));
    EXPECT_EQ(unread->Obj->List[2]->M_Type, fd::Value(5));
    EXPECT_TRUE(unread->Obj->datetime.isText());

    // A refused login is still read into the login record; the same class has to cope with a reply
    // that reports a failure.
    auto refused = fetch<UserLoginResponse>(**server, {{"method", "User.Login"}, {"loginName", "13800000004"},
                                                       {"pwd", "bad"}});
    ASSERT_TRUE(refused && refused->Error);
    EXPECT_EQ(refused->Error->ErrCode, fd::Value(0));
    // ErrCode is 0 here just as after a good login. Only SubCode tells them apart: 0 for success,
    // 3 for a refusal.
    EXPECT_EQ(refused->Error->SubCode, fd::Value(3));
    EXPECT_EQ(refused->Error->ErrMsg, fd::Value("用户名或密码错误"));
}

namespace {

// One row of the table below: the call to make, the record class that has to read its reply, and
// where the reply keeps its content.
struct ServedReply {
    std::string method;
    Fields params;
    // Looked up by name at run time, so it must match the class's own spelling, including forms
    // such as "PostBoolTypeResultReseponse". It cannot be derived from the method:
    // Post.HomeChooseTypeResult is read by PostChooseTypeResultResponse.
    std::string replyClass;
    // The reply's list or object that the record must carry.
    std::string payload;
};

} // namespace

// Every row is checked twice: the raw JSON must carry content under its payload key, and the named
// class must then build from it. The first check matters because an empty reply could build
// without exercising the nested records.
TEST(ClientRecords, ReadEveryReplyOfTheSeededServer)
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = DevServerProcess::start();
    ASSERT_TRUE(server.ok()) << server.error().localizedDescription();
    Fields page = {{"pageNo", "1"}, {"pageSize", "20"}};
    // Takes its fields by value and returns them with the page fields appended, so a row lists
    // only what is special to it. pageNo 1 with pageSize 20 asks for the first page.
    auto paged = [&](Fields params) {
        params.insert(params.end(), page.begin(), page.end());
        return params;
    };
    // Cut to the day, because the calls using it take a date. Thirty hours back reaches the oldest
    // seeded swipe, made 26 hours before the server started.
    std::string since = devserver::serverTimeText(fd::Date::now().addingSeconds(-30 * 3600)).substr(0, 10);
    const ServedReply replies[] = {
        {"User.Get", {{"userID", "1003"}}, "UserGetResponse", "Obj"},
        {"User.GetUseByLoginName", {{"loginName", "13900000001"}}, "GetUseByLoginNameResponse", "Obj"},
        {"User.GetUserSubscribe", {{"userId", "2001"}}, "GetUserSubscribeResponse", "Obj"},
        {"Friend.FriendList", paged({{"userID", "1002"}}), "FriendFriendListResponse", "List"},
        {"Friend.GetUserRelation", {{"toUserId", "2002"}, {"userId", "2001"}}, "FriendGetUserRelationResponse", "Obj"},
        {"Friend.FirendSerarch", {{"code", "13900000002"}}, "FriendFirendSerarchResponse", "List"},
        {"Friend.ContactFirendSerarch", {{"userID", "2001"}, {"code", "李"}}, "ContactFirendSerarchResponse", "List"},
        {"TempFriend.List", {{"userID", "2001"}}, "TempFriendListResponse", "List"},
        {"OrganizationApi.OrganizationList", paged({{"userID", "1001"}}), "OrganizationListResponse", "List"},
        {"OrganizationApi.OrganizationUserList", paged({{"organizationId", "11"}}), "OrganizationUserListResponse",
         "List"},
        {"OrganizationApi.UserGroupList", {{"userID", "2001"}}, "UserGroupListResponse", "List"},
        {"ConfigApi.GetSchoolConf", {{"userId", "2001"}}, "GetSchoolConfResponse", "Obj"},
        {"Post.List", paged({{"typeId", "1"}, {"userId", "2001"}}), "PostListResponse", "List"},
        {"Post.Serarch", paged({{"userId", "2001"}, {"code", "通知"}}), "PostSerarchResponse", "List"},
        {"Post.GetDeletePost", {{"userId", "2001"}, {"lastUpdate", since}}, "PostGetDeletePostResponse", "List"},
        {"Post.BoolTypeItem", {{"postID", "2"}}, "PostBoolTypeItemResponse", "List"},
        {"Post.OptionTypeItem", {{"postID", "3"}}, "PostOptionTypeItemResponse", "List"},
        {"Post.BoolTypeResult", {{"postID", "2"}}, "PostBoolTypeResultReseponse", "List"},
        {"Post.HomeChooseTypeResult", {{"postID", "3"}, {"userId", "2003"}}, "PostChooseTypeResultResponse", "List"},
        {"Post.TextTypeResult", {{"postID", "4"}}, "PostTextTypeResultResponse", "List"},
        {"PushMessage.GetUserPushInfo", {{"userid", "2001"}, {"lastUpdate", since}},
         "PushMessageGetUserPushInfoResponse", "List"},
        {"PushMessage.GetUserPushCount", {{"userId", "2001"}, {"lastUpdate", since}},
         "PushMessageGetUserPushCountResponse", "Obj"},
        {"Homework.List", paged({{"userId", "2001"}}), "HomeworkListResponse", "List"},
        {"HealthCareInfo.List", paged({{"userId", "2004"}}), "HealthCareInfoListResponse", "List"},
        {"SchoolAlbum.List", paged({{"userId", "2001"}}), "SchoolAlbumListResponse", "List"},
        {"Space.List", paged({{"userId", "2001"}}), "SpaceListResponse", "List"},
        {"Space.FriendPostList", paged({{"userId", "2002"}}), "FriendPostListResponse", "List"},
        {"Space.CommentList", paged({{"articleID", "1"}}), "SpaceCommentListResponse", "List"},
        {"Space.Get", {{"articleID", "1"}}, "BaseObjResponse", "Obj"},
    };
    // With no reply classes at all, the test ends here and not at the first lookup by name.
    ASSERT_FALSE(replyClasses().empty());
    for (const ServedReply& r : replies) {
        // The table is const, so the method is added to a copy. It goes first, as in
        // DevServerClient::signedCall.
        Fields params = r.params;
        params.insert(params.begin(), {"method", r.method});
        tov::testing::ReplyJson json = replyOf(**server, std::move(params));
        // The method name is in the message because one loop serves all rows. A refusal also has
        // ErrCode 0, so the payload check below is still needed.
        ASSERT_EQ(json.number("/Error/ErrCode"), 0) << r.method;
        fd::Value payload = json.at("/" + r.payload);
        // A list must have at least one element. Any other payload only has to be present and not
        // null, since Obj may be a plain number, as for GetUserPushCount.
        EXPECT_TRUE(payload.isArray() ? payload.size() > 0 : !payload.isNilOrNull()) << r.method << " is empty";

        const fd::Class* replyClass = fd::Class::named(r.replyClass);
        // An unknown class name must stop the test, because the next line dereferences the
        // pointer.
        ASSERT_TRUE(replyClass) << r.replyClass;
        // This build takes the class as a value and returns the base type, so the loop checks that
        // the record builds and not its single fields.
        fd::ErrorOr<fd::Ref<QandelEntityProtocol>> record = QandelEntityProtocol::build(*replyClass, json.root());
        EXPECT_TRUE(record.ok()) << r.method << ": " << (record.ok() ? "" : record.error().description());
    }
}
