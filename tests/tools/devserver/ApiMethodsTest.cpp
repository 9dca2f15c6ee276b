// The served methods against the seeded demo database.
#include "devserver/ApiMethods.h"
#include "devserver/ApiError.h"
#include "devserver/DemoData.h"
#include "devserver/ServerTime.h"
#include "tools/devserver/ReplyJson.h"

#include <gtest/gtest.h>

#include <map>

using namespace tov;
using namespace tov::devserver;
using tov::testing::ReplyJson;

namespace {

// 2015-03-02 10:00:00 in the local zone.
fd::Date seededAt()
{
    return *parseServerTime("2015-03-02 10:00:00");
}

const std::vector<std::string> kUserKeys = {
    "U_LoginName", "U_RelationName", "Roles",   "U_Avatar",  "U_Ext3",     "U_IsDelete", "Organizations", "DateModified",
    "U_Status",    "CreateOn",       "U_Email", "U_IsActivated", "U_Password", "UserID", "U_MobileNo",    "U_EID",
    "U_Type",      "U_EName",        "U_CName", "U_NickName", "KT_Name",    "Class_Name"};
const std::vector<std::string> kRoleKeys = {"RoleID", "CreateOn", "R_RoleName", "R_Description"};
const std::vector<std::string> kOrganizationKeys = {
    "O_Description", "O_ParentID", "O_ChildType", "O_Code", "O_RootID", "DateModified", "O_IsDelete", "CreateOn",
    "O_ShowOrder", "O_Depth", "OrganizationID", "O_ChildCount", "O_Type", "O_Name", "O_IsShow"};

class ApiMethods : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd::ErrorOr<std::unique_ptr<Database>> opened = Database::open(":memory:");
        ASSERT_TRUE(opened.ok());
        db_ = std::move(*opened);
        ASSERT_TRUE(prepareDemoDatabase(*db_, seededAt()).ok());
    }

    fd::ErrorOr<Reply> call(MethodHandler handler, std::vector<FormField> params, fd::Date now = seededAt())
    {
        ApiCall call;
        call.verb = "GET";
        call.params = std::move(params);
        return handler(MethodContext{*db_, call, now});
    }

    // The rows of a table ("SELECT COUNT(*) FROM " joined with the table's name).
    std::int64_t count(Sql table)
    {
        fd::ErrorOr<Query> s = db_->prepare("SELECT COUNT(*) FROM " + table);
        EXPECT_TRUE(s.ok());
        EXPECT_TRUE(s->step().ok());
        return s->integer(0);
    }

    std::unique_ptr<Database> db_;
};

std::map<std::int64_t, std::int64_t> unreadCounts(const ReplyJson& json)
{
    std::map<std::int64_t, std::int64_t> counts;
    for (std::size_t i = 0; i < json.count("/Obj/List").value_or(0); ++i) {
        std::string at = "/Obj/List/" + std::to_string(i);
        counts[*json.number(at + "/M_Type")] = *json.number(at + "/Counts");
    }
    return counts;
}

} // namespace

TEST_F(ApiMethods, SeedingHappensOnceAndOnlyForItsOwnVersion)
{
    std::int64_t users = count("users");
    EXPECT_EQ(users, static_cast<std::int64_t>(demoUsers().size()));
    EXPECT_TRUE(prepareDemoDatabase(*db_, seededAt()).ok());
    EXPECT_EQ(count("users"), users);
    EXPECT_GT(count("student_cards"), 0);
    EXPECT_GT(count("unread_items"), 0);
    ASSERT_TRUE(db_->exec("PRAGMA user_version = 99").ok());
    EXPECT_FALSE(prepareDemoDatabase(*db_, seededAt()).ok());
}

TEST_F(ApiMethods, LoginGivesEveryDemoUserTheirFullRecord)
{
    for (const DemoUser& user : demoUsers()) {
        fd::ErrorOr<Reply> reply = call(userLogin, {{"method", "User.Login"},
                                                    {"loginName", std::string(user.loginName)},
                                                    {"pwd", std::string(user.password)}});
        ASSERT_TRUE(reply.ok()) << user.loginName;
        EXPECT_EQ(reply->status, 200);
        ReplyJson json(reply->body);
        ASSERT_TRUE(json.ok()) << reply->body;
        EXPECT_EQ(json.keys(""), (std::vector<std::string>{"Error", "Property", "Obj"}));
        EXPECT_EQ(json.number("/Error/ErrCode"), 0);
        EXPECT_EQ(json.number("/Error/SubCode"), 0);
        EXPECT_EQ(json.text("/Error/RequestArgs"), "User.Login");
        EXPECT_EQ(json.flag("/Property/IsList"), false);
        EXPECT_EQ(json.keys("/Obj"), kUserKeys);
        EXPECT_EQ(json.number("/Obj/UserID"), user.id);
        EXPECT_EQ(json.text("/Obj/U_LoginName"), std::string(user.loginName));
        EXPECT_EQ(json.text("/Obj/U_MobileNo"), std::string(user.loginName));
        EXPECT_EQ(json.text("/Obj/U_CName"), std::string(user.cName));
        EXPECT_EQ(json.text("/Obj/U_NickName"), std::string(user.nickName));
        EXPECT_EQ(json.text("/Obj/U_RelationName"), std::string(user.relationName));
        EXPECT_EQ(json.text("/Obj/U_Password"), std::string(user.password));
        EXPECT_EQ(json.number("/Obj/U_Type"), user.type);
        EXPECT_EQ(json.flag("/Obj/U_IsDelete"), false);
        EXPECT_EQ(json.flag("/Obj/U_IsActivated"), true);
        EXPECT_EQ(json.text("/Obj/KT_Name"), "阳光实验幼儿园");

        std::size_t roles = 0;
        for (int roleId : user.roles) {
            if (roleId == 0)
                break;
            std::string at = "/Obj/Roles/" + std::to_string(roles++);
            EXPECT_EQ(json.keys(at), kRoleKeys);
            EXPECT_EQ(json.number(at + "/RoleID"), roleId);
            EXPECT_FALSE(json.text(at + "/R_RoleName").value_or("").empty());
        }
        EXPECT_EQ(json.count("/Obj/Roles"), roles);
        std::size_t organizations = 0;
        for (std::int64_t organizationId : user.organizations) {
            if (organizationId == 0)
                break;
            std::string at = "/Obj/Organizations/" + std::to_string(organizations++);
            EXPECT_EQ(json.keys(at), kOrganizationKeys);
            EXPECT_EQ(json.number(at + "/OrganizationID"), organizationId);
            EXPECT_EQ(json.number(at + "/O_RootID"), 1);
        }
        EXPECT_EQ(json.count("/Obj/Organizations"), organizations);
    }
}

TEST_F(ApiMethods, LoginNamesTheSchoolAndTheFirstClass)
{
    struct Case {
        std::string loginName;
        std::string className;
        std::int64_t parentId;
        std::int64_t childCount;
    } cases[] = {
        {"13800000001", "", 0, 3},        // the principal belongs to the school itself
        {"13800000003", "大一班", 1, 0},  // a teacher of two classes
        {"13900000003", "中一班", 1, 0},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<Reply> reply = call(userLogin, {{"loginName", c.loginName}, {"pwd", "123456"}});
        ASSERT_TRUE(reply.ok());
        ReplyJson json(reply->body);
        EXPECT_EQ(json.text("/Obj/Class_Name"), c.className) << c.loginName;
        EXPECT_EQ(json.number("/Obj/Organizations/0/O_ParentID"), c.parentId) << c.loginName;
        EXPECT_EQ(json.number("/Obj/Organizations/0/O_ChildCount"), c.childCount) << c.loginName;
    }
}

TEST_F(ApiMethods, LoginRefusals)
{
    struct Case {
        const char* what;
        std::vector<FormField> params;
        ApiErrorCode code;
        std::string message;
    } cases[] = {
        {"wrong password", {{"loginName", "13800000001"}, {"pwd", "654321"}}, ApiErrorCode::Refused, "用户名或密码错误"},
        {"unknown user", {{"loginName", "13700000000"}, {"pwd", "123456"}}, ApiErrorCode::Refused, "用户名或密码错误"},
        {"password of another user", {{"loginName", "13800000001"}, {"pwd", "1234567"}}, ApiErrorCode::Refused,
         "用户名或密码错误"},
        {"no login name", {{"pwd", "123456"}}, ApiErrorCode::BadRequest, "缺少参数：loginName"},
        {"empty password", {{"loginName", "13800000001"}, {"pwd", ""}}, ApiErrorCode::BadRequest, "缺少参数：pwd"},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<Reply> reply = call(userLogin, c.params);
        ASSERT_FALSE(reply.ok()) << c.what;
        EXPECT_EQ(reply.error().code(), static_cast<long>(c.code)) << c.what;
        EXPECT_EQ(reply.error().localizedDescription(), c.message) << c.what;
    }
}

TEST_F(ApiMethods, UnreadCountsSinceATimeByType)
{
    std::vector<FormField> since = {{"userId", "2001"}, {"type", "all"}, {"time", "2015-03-02 00:00:00"}};
    fd::Date now = seededAt().addingSeconds(30);
    fd::ErrorOr<Reply> reply = call(unreadMessageApiList, since, now);
    ASSERT_TRUE(reply.ok());
    ReplyJson json(reply->body);
    EXPECT_EQ(json.number("/Error/ErrCode"), 0);
    EXPECT_EQ(json.keys("/Obj"), (std::vector<std::string>{"userid", "List", "datetime"}));
    EXPECT_EQ(json.number("/Obj/userid"), 2001);
    EXPECT_EQ(json.text("/Obj/datetime"), "2015-03-02 10:00:30.000");
    EXPECT_EQ(json.keys("/Obj/List/0"), (std::vector<std::string>{"Counts", "M_Type"}));
    EXPECT_EQ(unreadCounts(json), (std::map<std::int64_t, std::int64_t>{{1, 2}, {2, 1}, {4, 1}, {7, 1}}));

    // The reply's time, sent back, finds nothing new.
    fd::ErrorOr<Reply> next =
        call(unreadMessageApiList, {{"userId", "2001"}, {"type", "all"}, {"time", *json.text("/Obj/datetime")}}, now);
    ASSERT_TRUE(next.ok());
    ReplyJson nextJson(next->body);
    EXPECT_EQ(nextJson.count("/Obj/List"), 0u);

    // One type only; the second of the two items of type 1 is older than the first.
    fd::ErrorOr<Reply> one =
        call(unreadMessageApiList, {{"userId", "2001"}, {"type", "1"}, {"time", "2015-03-02 09:59:58"}}, now);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(unreadCounts(ReplyJson(one->body)), (std::map<std::int64_t, std::int64_t>{{1, 1}}));
}

TEST_F(ApiMethods, UnreadRefusesBadParameters)
{
    struct Case {
        std::string userId;
        std::string type;
        std::string time;
        std::string message;
    } cases[] = {
        {"", "all", "2015-03-02 00:00:00", "缺少参数：userId"},
        {"abc", "all", "2015-03-02 00:00:00", "参数格式错误：userId"},
        {"0", "all", "2015-03-02 00:00:00", "参数格式错误：userId"},
        {"-5", "all", "2015-03-02 00:00:00", "参数格式错误：userId"},
        {"99999999999999999999", "all", "2015-03-02 00:00:00", "参数格式错误：userId"},
        {"999", "all", "2015-03-02 00:00:00", "用户不存在"},
        {"2001", "", "2015-03-02 00:00:00", "缺少参数：type"},
        {"2001", "8", "2015-03-02 00:00:00", "参数格式错误：type"},
        {"2001", "ALL", "2015-03-02 00:00:00", "参数格式错误：type"},
        {"2001", "all", "", "缺少参数：time"},
        {"2001", "all", "2015-13-02 00:00:00", "参数格式错误：time"},
        {"2001", "all", "2015-03-02", "参数格式错误：time"},
        {"2001", "all", "yesterday", "参数格式错误：time"},
    };
    for (const Case& c : cases) {
        fd::ErrorOr<Reply> reply =
            call(unreadMessageApiList, {{"userId", c.userId}, {"type", c.type}, {"time", c.time}});
        ASSERT_FALSE(reply.ok()) << c.message;
        EXPECT_EQ(reply.error().code(), static_cast<long>(ApiErrorCode::BadRequest)) << c.userId << c.type << c.time;
        EXPECT_EQ(reply.error().localizedDescription(), c.message);
    }
}

TEST_F(ApiMethods, MethodTableServesExactNames)
{
    EXPECT_EQ(findMethod("User.Login"), &userLogin);
    EXPECT_EQ(findMethod("UnreadMessageApi.List"), &unreadMessageApiList);
    EXPECT_EQ(findMethod("Post.List"), &postList);
    EXPECT_EQ(findMethod("user.login"), nullptr);
    EXPECT_EQ(findMethod(""), nullptr);
    EXPECT_EQ(findMethod("Post.Lists"), nullptr);
    EXPECT_EQ(methodNames().size(), 62u);
}

TEST_F(ApiMethods, UploadsWithoutAFilesFolderAreRefusedAndLeaveNothingBehind)
{
    std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x02", 24);
    ApiCall upload;
    upload.verb = "POST";
    upload.params = {{"method", "SchoolAlbum.Add"}, {"userId", "1001"}, {"title", ""}, {"content", "相册"},
                     {"strJson", R"({"SpecialOrginKey":"all"})"}};
    upload.parts.push_back({"image_0", "a.png", "image/png", png});
    std::int64_t notices = count("notices");
    std::int64_t unread = count("unread_items");
    fd::ErrorOr<Reply> reply = schoolAlbumAdd(MethodContext{*db_, upload, seededAt()});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code(), static_cast<long>(ApiErrorCode::Refused));
    EXPECT_EQ(count("notices"), notices);
    EXPECT_EQ(count("unread_items"), unread);

    // Without pictures the same notice needs no folder.
    upload.parts.clear();
    EXPECT_TRUE(schoolAlbumAdd(MethodContext{*db_, upload, seededAt()}).ok());
    EXPECT_EQ(count("notices"), notices + 1);
}
