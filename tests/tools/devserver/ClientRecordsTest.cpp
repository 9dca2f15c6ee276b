// The client's own reply records read what the server sends.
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

template <class Record> fd::Ref<Record> fetch(DevServerProcess& server, Fields params)
{
    params = tov::testing::signedParams(
        std::move(params), {server.appKey(), server.appSecret(), tov::testing::nowSeconds()});
    httplib::Client client(server.host(), server.port());
    client.set_url_encode(false);
    httplib::Result result = client.Get("/api.ashx?" + tov::testing::queryText(params));
    EXPECT_TRUE(result);
    if (!result)
        return nullptr;
    tov::testing::ReplyJson json(result->body);
    EXPECT_TRUE(json.ok()) << result->body;
    fd::ErrorOr<fd::Ref<Record>> record = QandelEntityProtocol::build<Record>(json.root());
    EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error().description());
    return record.ok() ? *record : nullptr;
}

} // namespace

TEST(ClientRecords, ReadTheLoginReply)
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = DevServerProcess::start();
    ASSERT_TRUE(server.ok()) << server.error().localizedDescription();
    auto reply = fetch<UserLoginResponse>(**server, {{"method", "User.Login"}, {"loginName", "13800000004"},
                                                     {"pwd", "123456"}});
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->Error);
    EXPECT_EQ(reply->Error->ErrCode, fd::Value(0));
    EXPECT_EQ(reply->Error->SubCode, fd::Value(0));
    ASSERT_TRUE(reply->Property);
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
    ASSERT_EQ(user.Roles.size(), 2u);
    EXPECT_EQ(user.Roles[0]->RoleID, fd::Value(4));
    EXPECT_EQ(user.Roles[1]->RoleID, fd::Value(5));
    EXPECT_EQ(user.Roles[1]->R_RoleName, fd::Value("班主任"));
    ASSERT_EQ(user.Organizations.size(), 1u);
    EXPECT_EQ(user.Organizations[0]->OrganizationID, fd::Value(12));
    EXPECT_EQ(user.Organizations[0]->O_ParentID, fd::Value(1));
    EXPECT_EQ(user.Organizations[0]->O_Name, fd::Value("中一班"));
    EXPECT_TRUE(user.Organizations[0]->O_IsShow);
}

TEST(ClientRecords, ReadTheUnreadReplyAndARefusal)
{
    fd::ErrorOr<std::unique_ptr<DevServerProcess>> server = DevServerProcess::start();
    ASSERT_TRUE(server.ok()) << server.error().localizedDescription();
    auto unread = fetch<UnreadMessageApiListResponse>(
        **server, {{"method", "UnreadMessageApi.List"}, {"userId", "2002"}, {"type", "all"},
                   {"time", devserver::serverTimeText(fd::Date::now().addingSeconds(-3600))}});
    ASSERT_TRUE(unread && unread->Obj);
    EXPECT_EQ(unread->Error->ErrCode, fd::Value(0));
    EXPECT_EQ(unread->Obj->userid, fd::Value(2002));
    ASSERT_EQ(unread->Obj->List.size(), 3u);
    EXPECT_EQ(unread->Obj->List[0]->M_Type, fd::Value(1));
    EXPECT_EQ(unread->Obj->List[0]->Counts, fd::Value(1));
    EXPECT_EQ(unread->Obj->List[2]->M_Type, fd::Value(5));
    EXPECT_TRUE(unread->Obj->datetime.isText());

    auto refused = fetch<UserLoginResponse>(**server, {{"method", "User.Login"}, {"loginName", "13800000004"},
                                                       {"pwd", "bad"}});
    ASSERT_TRUE(refused && refused->Error);
    EXPECT_EQ(refused->Error->ErrCode, fd::Value(0));
    EXPECT_EQ(refused->Error->SubCode, fd::Value(3));
    EXPECT_EQ(refused->Error->ErrMsg, fd::Value("用户名或密码错误"));
}
