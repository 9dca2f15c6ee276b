// Accounts end to end: registering, registering with a student card,
// binding a card, the profile edits, the password, the avatar, push
// binding and feedback, each seen afterwards by login and the user readers.
#include "DemoUsers.h"
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

const std::vector<std::string> kRegisteredKeys = {"U_LoginName", "Roles",  "U_Avatar", "U_IsDelete", "DateModified",
                                                  "U_Status",    "CreateOn", "U_IsActivated", "U_Password", "UserID",
                                                  "U_MobileNo",  "U_Type", "U_CName",  "U_NickName"};
// User.Get has neither U_NickName nor U_RelationName, so the edits of those two cannot be seen
// through it; the profile test reads them by login name.
const std::vector<std::string> kByIdKeys = {"U_LoginName", "Roles",         "U_Avatar",   "U_IsDelete",
                                            "Organizations", "DateModified", "U_Status",  "CreateOn",
                                            "U_Email",     "U_IsActivated", "U_Password", "UserID",
                                            "U_MobileNo",  "U_Type",        "U_EName",    "U_CName"};
using demo::kWholeOrganizationKeys;

// A phone number registers once, so every test that registers uses a number of its own. The same
// goes for a student card once it is bound.
class UserAccountFlow : public SharedDevServer {
protected:
    DevServerClient::Answer login(const std::string& name, const std::string& password) const
    {
        return client().get("User.Login", {{"loginName", name}, {"pwd", password}});
    }

    // The password is always secret1, which the tests rely on when they log the new user in.
    DevServerClient::Answer registerPlain(const std::string& number, const std::string& name = "新用户") const
    {
        return client().get("User.CommonRegister",
                            {{"phoneNumber", number}, {"password", "secret1"}, {"nikeName", name}});
    }

    // A new visitor's id.
    std::int64_t newVisitor(const std::string& number) const
    {
        return registerPlain(number).json.number("/Obj/UserID").value_or(0);
    }

    // A reply without Roles gives an empty list, and a role without a number gives 0, so neither
    // can pass for an expected role.
    std::vector<std::int64_t> roleIds(const DevServerClient::Answer& answer) const
    {
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < answer.json.count("/Obj/Roles").value_or(0); ++i)
            ids.push_back(answer.json.number("/Obj/Roles/" + std::to_string(i) + "/RoleID").value_or(0));
        return ids;
    }

};


} // namespace

TEST_F(UserAccountFlow, APlainRegistrationMakesAVisitorWhoCanLogIn)
{
    DevServerClient::Answer registered = registerPlain("13511112222", "路人甲");
    ASSERT_TRUE(registered.succeeded()) << registered.body;
    EXPECT_EQ(registered.json.keys("/Obj"), kRegisteredKeys);
    // The phone number doubles as the login name.
    EXPECT_EQ(registered.json.text("/Obj/U_LoginName"), "13511112222");
    EXPECT_EQ(registered.json.text("/Obj/U_Password"), "secret1");
    // A visitor holds role 9 and no other. After a card is bound the tests expect 10 in its place.
    EXPECT_EQ(roleIds(registered), std::vector<std::int64_t>{9});

    DevServerClient::Answer in = login("13511112222", "secret1");
    ASSERT_TRUE(in.succeeded());
    EXPECT_EQ(in.json.text("/Obj/U_CName"), "路人甲");
    EXPECT_EQ(in.json.text("/Obj/KT_Name"), "阳光实验幼儿园");
    // count() gives an optional, so comparing with 0 demands a list that is there and empty; a
    // missing one fails.
    EXPECT_EQ(in.json.count("/Obj/Organizations"), 0u);

    EXPECT_TRUE(registerPlain("13511112222").refused()) << "taken";
    EXPECT_TRUE(registerPlain("13800000001").refused()) << "a demo user's";
    EXPECT_TRUE(registerPlain("2551111222").refused()) << "no mobile number";
}

TEST_F(UserAccountFlow, ACardRegistrationMakesAParentOfTheCardsClass)
{
    auto registerWithCard = [&](const std::string& number, const std::string& card, const std::string& student) {
        return client().get("User.StudentCardRegister", {{"nikeName", "天天妈妈"},
                                                         {"relationName", "妈妈"},
                                                         {"phoneNumber", number},
                                                         {"password", "pw1234"},
                                                         {"studentName", student},
                                                         {"cardNumber", card}});
    };
    // The three refused attempts must leave no trace: the fourth uses the same number and the same
    // card as the first and still has to succeed.
    EXPECT_TRUE(registerWithCard("13522223333", "2015000103", "王天天").refused()) << "another student's name";
    EXPECT_TRUE(registerWithCard("13522223333", "2099999999", "吴天天").refused()) << "no such card";
    EXPECT_TRUE(registerWithCard("13522223333", "2015000101", "刘小明").refused()) << "bound already";
    ASSERT_TRUE(registerWithCard("13522223333", "2015000103", "吴天天").succeeded());
    // A fresh number with the right name, so only the used card can be the cause of the refusal.
    EXPECT_TRUE(registerWithCard("13522224444", "2015000103", "吴天天").refused()) << "bound now";

    DevServerClient::Answer in = login("13522223333", "pw1234");
    ASSERT_TRUE(in.succeeded());
    EXPECT_EQ(roleIds(in), std::vector<std::int64_t>{10});
    // The class was never sent; it follows from the card.
    EXPECT_EQ(in.json.text("/Obj/Class_Name"), "大一班");
    EXPECT_EQ(in.json.text("/Obj/U_RelationName"), "妈妈");

    // The new parent is among the class's members and gets its announcements.
    DevServerClient::Answer published = client().get(
        "Post.Publish", {{"userId", "1002"}, {"postType", "1"}, {"feedBackType", "1"}, {"title", "欢迎新家长"},
                         {"content", "欢迎"}, {"strJson", targetsJson({.organizations = {11}})}});
    ASSERT_TRUE(published.succeeded());
    // A page of one entry, so the announcement has to come first in the new parent's list, ahead
    // of anything published earlier.
    DevServerClient::Answer posts = client().get(
        "Post.List", {{"typeId", "1"}, {"userId", std::to_string(*in.json.number("/Obj/UserID"))}, {"pageNo", "1"},
                      {"pageSize", "1"}});
    EXPECT_EQ(posts.json.text("/List/0/P_Title"), "欢迎新家长");
}

TEST_F(UserAccountFlow, BindingACardTurnsAVisitorIntoAParent)
{
    std::int64_t visitor = newVisitor("13533334444");
    ASSERT_NE(visitor, 0);
    auto bind = [&](const std::string& card, const std::string& student, const std::string& relation) {
        return client().get("User.RegisterUserBindStudentCard", {{"userId", std::to_string(visitor)},
                                                                 {"studentName", student},
                                                                 {"cardNumber", card},
                                                                 {"relationName", relation}});
    };
    // The binding form checks nothing and sends empty texts.
    EXPECT_TRUE(bind("", "", "").refused());
    // Card and name are right here and only the relation is empty. The refusal must not use up the
    // card, because the next call binds it.
    EXPECT_TRUE(bind("2015000302", "周可可", "").refused());
    ASSERT_TRUE(bind("2015000302", "周可可", "奶奶").succeeded());
    DevServerClient::Answer in = login("13533334444", "secret1");
    // Role 10 replaces the visitor's role; the user does not hold both.
    EXPECT_EQ(roleIds(in), std::vector<std::int64_t>{10});
    EXPECT_EQ(in.json.text("/Obj/Class_Name"), "小一班");
    EXPECT_EQ(in.json.text("/Obj/U_RelationName"), "奶奶");
}

TEST_F(UserAccountFlow, ProfileEditsShowInTheUserReaders)
{
    std::int64_t user = newVisitor("13544445555");
    ASSERT_NE(user, 0);
    std::string id = std::to_string(user);
    EXPECT_TRUE(client().get("User.ChangeNickName", {{"userId", id}, {"nickName", "快乐的我"}}).succeeded());
    EXPECT_TRUE(client().get("User.ChangeRelationName", {{"userId", id}, {"relationName", "外公"}}).succeeded());
    // Refused, and the earlier nickname has to survive, which the read by login name below
    // confirms.
    EXPECT_TRUE(client().get("User.ChangeNickName", {{"userId", id}, {"nickName", ""}}).refused());
    // The number changes only if the password is right and the number is not another user's. Each
    // of the two refusals breaks one of these conditions, and the last call meets both.
    EXPECT_TRUE(client()
                    .get("User.EditPohoneNumber", {{"userId", id}, {"password", "wrong"}, {"phoneNumber", "13544446666"}})
                    .refused());
    EXPECT_TRUE(client()
                    .get("User.EditPohoneNumber",
                         {{"userId", id}, {"password", "secret1"}, {"phoneNumber", "13800000002"}})
                    .refused())
        << "another user's number";
    EXPECT_TRUE(client()
                    .get("User.EditPohoneNumber",
                         {{"userId", id}, {"password", "secret1"}, {"phoneNumber", "13544446666"}})
                    .succeeded());

    // The user is still found under the number used at registration: the edit changes U_MobileNo
    // and leaves the login name as it was.
    DevServerClient::Answer byName = client().get("User.GetUseByLoginName", {{"loginName", "13544445555"}});
    ASSERT_TRUE(byName.succeeded());
    EXPECT_EQ(byName.json.text("/Obj/U_NickName"), "快乐的我");
    EXPECT_EQ(byName.json.text("/Obj/U_RelationName"), "外公");
    EXPECT_EQ(byName.json.text("/Obj/U_MobileNo"), "13544446666");
    EXPECT_EQ(byName.json.text("/Obj/U_Password"), "") << "no one else's password";
    EXPECT_EQ(byName.json.keys("/Obj").size(), 20u);

    // User 1003 is a demo user who belongs to two organizations, which a fresh visitor does not.
    DevServerClient::Answer byId = client().get("User.Get", {{"userID", "1003"}});
    ASSERT_TRUE(byId.succeeded());
    EXPECT_EQ(byId.json.keys("/Obj"), kByIdKeys);
    EXPECT_EQ(byId.json.keys("/Obj/Organizations/0"), kWholeOrganizationKeys);
    EXPECT_EQ(byId.json.count("/Obj/Organizations"), 2u);
}

TEST_F(UserAccountFlow, AChangedPasswordIsTheOneThatLogsIn)
{
    newVisitor("13555556666");
    // The id comes from a login rather than from newVisitor(), so the old password is shown to
    // work before it is changed. A failed login would leave nothing to dereference.
    std::int64_t user = *login("13555556666", "secret1").json.number("/Obj/UserID");
    auto change = [&](const std::string& from, const std::string& to) {
        return client().get("User.ChangePassword",
                            {{"userId", std::to_string(user)}, {"oldPassword", from}, {"newPassword", to}});
    };
    // Neither a wrong old password nor an empty new one may change anything: the third call still
    // gives secret1 as the old password.
    EXPECT_TRUE(change("not-it", "new-secret").refused());
    EXPECT_TRUE(change("secret1", "").refused());
    ASSERT_TRUE(change("secret1", "new-secret").succeeded());
    EXPECT_TRUE(login("13555556666", "secret1").refused());
    DevServerClient::Answer in = login("13555556666", "new-secret");
    ASSERT_TRUE(in.succeeded());
    EXPECT_EQ(in.json.text("/Obj/U_Password"), "new-secret");
}

TEST_F(UserAccountFlow, AnUploadedAvatarIsServedAndShown)
{
    std::string picture = pictureBytes(120, 120, "face");
    // The picture has to arrive in a part named image; the last cases below depend on that name.
    DevServerClient::Answer uploaded = client().post("User.UploadAvatar", {{"userId", "2002"}},
                                                     {{"image", "head.jpg", picture}});
    ASSERT_TRUE(uploaded.succeeded()) << uploaded.body;
    EXPECT_EQ(uploaded.json.keys("/Obj").size(), 22u);
    std::string avatar = *uploaded.json.text("/Obj/U_Avatar");
    // Stops the test when the name has no "_large", because the replace() further down would throw
    // on npos.
    ASSERT_NE(avatar.find("_large"), std::string::npos);
    DevServerClient::Fetched fetched = client().fetch(avatar);
    EXPECT_EQ(fetched.status, 200);
    // The upload was called head.jpg, so the type served does not follow the uploaded name.
    EXPECT_EQ(fetched.contentType, "image/png");
    EXPECT_EQ(fetched.body, picture);
    // The space tab opens the avatar with "_large" turned into "_" and the user's id.
    std::string byUser = avatar;
    byUser.replace(byUser.find("_large"), 6, "_2002");
    EXPECT_EQ(client().fetch(byUser).body, picture);
    // 13900000002 is the login name of user 2002. The same avatar name must turn up in that user's
    // login and in the friends' list of 2001, where 2002 is expected as the second entry.
    EXPECT_EQ(login("13900000002", "123456").json.text("/Obj/U_Avatar"), avatar);
    EXPECT_EQ(client()
                  .get("Friend.FriendList", {{"userID", "2001"}, {"pageNo", "1"}, {"pageSize", "10"}})
                  .json.text("/List/1/U_Avatar"),
              avatar);

    // Each case breaks one condition: exactly one file, in a part named image, with bytes that are
    // a picture. The name head.jpg on plain text does not help.
    struct Case {
        std::string what;
        std::vector<CallFile> files;
    } bad[] = {
        {"no image", {}},
        {"not a picture", {{"image", "head.jpg", "text"}}},
        {"another part", {{"photo", "head.jpg", picture}}},
        {"two images", {{"image", "a.jpg", picture}, {"image", "b.jpg", picture}}},
    };
    for (const Case& c : bad)
        EXPECT_TRUE(client().post("User.UploadAvatar", {{"userId", "2002"}}, c.files).rejected()) << c.what;
}

TEST_F(UserAccountFlow, PushBindingIsWhatTheSubscriptionShows)
{
    // operateType must stay the first field, because bind[0] is overwritten below to turn the same
    // call into an unbind and then into an unknown operation.
    Fields bind = {{"operateType", "bind"}, {"userid", "1005"}, {"pushUserid", "push-1"}, {"channelID", "chan-9"},
                   {"deviceType", "4"}};
    ASSERT_TRUE(client().get("User.BindUserPushInfo2", bind).succeeded());
    DevServerClient::Answer subscribed = client().get("User.GetUserSubscribe", {{"userId", "1005"}});
    EXPECT_EQ(subscribed.json.keys("/Obj"),
              (std::vector<std::string>{"UserID", "TopicID", "MessageID", "CreateOn", "Type"}));
    // channelID comes back as TopicID and pushUserid as MessageID.
    EXPECT_EQ(subscribed.json.text("/Obj/TopicID"), "chan-9");
    EXPECT_EQ(subscribed.json.text("/Obj/MessageID"), "push-1");

    bind[0].value = "unbind";
    ASSERT_TRUE(client().get("User.BindUserPushInfo2", bind).succeeded());
    // After unbinding, the subscription can still be read, and TopicID is present but empty.
    EXPECT_EQ(client().get("User.GetUserSubscribe", {{"userId", "1005"}}).json.text("/Obj/TopicID"), "");
    bind[0].value = "rebind";
    EXPECT_TRUE(client().get("User.BindUserPushInfo2", bind).rejected());
}

TEST_F(UserAccountFlow, FeedbackWantsAText)
{
    EXPECT_TRUE(client().get("FeedBack.Sumbit", {{"userId", "2001"}, {"content", "很好用"}}).succeeded());
    // Spaces alone count as no text and are refused, whereas user 0 with a proper text is
    // rejected.
    EXPECT_TRUE(client().get("FeedBack.Sumbit", {{"userId", "2001"}, {"content", "  "}}).refused());
    EXPECT_TRUE(client().get("FeedBack.Sumbit", {{"userId", "0"}, {"content", "很好用"}}).rejected());
}
