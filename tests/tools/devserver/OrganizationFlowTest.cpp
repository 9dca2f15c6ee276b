// Classes, members, chat groups and the school's switches end to end: the
// classes each user may reach, their members, a group made from a class and
// a user that its members see and an announcement reaches, then removed.
#include "DemoUsers.h"
#include "tools/devserver/SharedDevServer.h"

#include <gtest/gtest.h>

using namespace tov;
using namespace tov::testing;

namespace {

using demo::kWholeOrganizationKeys;
// Sends organization, group, post and configuration calls to the devserver and reads the decoded
// replies by JSON pointer. The fixture wraps the repeated calls, and groupId searches the list
// from groupsOf by name, which is how a test learns the id of a group it has just made. That id
// then drives the member list, the announcement and the removal, so those steps must keep their
// order. Expected user and class ids come from the demo data, so a change there has to be followed
// here.
const std::vector<std::string> kMemberKeys = {"U_LoginName", "U_RelationName", "Roles",    "U_Avatar",   "U_Ext3",
                                              "U_IsDelete",  "DateModified",   "U_Status", "CreateOn",   "U_Email",
                                              "U_IsActivated", "U_Password",   "UserID",   "U_MobileNo", "U_Type",
                                              "U_EName",     "U_CName"};
// The same keys as kMemberKeys in the same order, less U_RelationName and U_Ext3. Both lists are
// compared as vectors, so a reply that writes its keys in another order fails too.
const std::vector<std::string> kGroupMemberKeys = {"U_LoginName", "Roles",      "U_Avatar",     "U_IsDelete",
                                                   "DateModified", "U_Status",  "CreateOn",     "U_Email",
                                                   "U_IsActivated", "U_Password", "UserID",     "U_MobileNo",
                                                   "U_Type",      "U_EName",    "U_CName"};

class OrganizationFlow : public SharedDevServer {
protected:
    // Collects one integer from each list entry, in reply order. A missing or non-integer value is
    // kept as 0, so the result is as long as the list and a comparison fails at the bad entry
    // instead of silently skipping it.
    std::vector<std::int64_t> ids(const DevServerClient::Answer& answer, std::string_view key) const
    {
        std::vector<std::int64_t> found;
        for (std::size_t i = 0; i < answer.listSize(); ++i)
            found.push_back(answer.json.number("/List/" + std::to_string(i) + "/" + std::string(key)).value_or(0));
        return found;
    }

    // Asks for the first page only. The default size of 10 is more than the longest expected list
    // of three classes, so a test sees them all unless it passes a smaller size.
    DevServerClient::Answer classes(std::int64_t user, int pageSize = 10) const
    {
        return client().get("OrganizationApi.OrganizationList",
                            {{"userID", std::to_string(user)}, {"pageNo", "1"}, {"pageSize", std::to_string(pageSize)}});
    }

    DevServerClient::Answer groupsOf(std::int64_t user) const
    {
        return client().get("OrganizationApi.UserGroupList", {{"userID", std::to_string(user)}});
    }

    // Returns the answer unjudged, because some callers expect success and others a refusal. It
    // does not give the new group's id; groupId finds that by name.
    DevServerClient::Answer createGroup(std::int64_t owner, const std::string& name, const Targets& members) const
    {
        return client().get("OrganizationApi.CreateGroup",
                            {{"userId", std::to_string(owner)}, {"name", name}, {"userJson", targetsJson(members)}});
    }

    // The id of the user's group of that name, or 0.
    std::int64_t groupId(std::int64_t user, const std::string& name) const
    {
        // The name must match exactly and the first match wins. The result 0 stands for "no such
        // group", which the tests use to prove that a group is absent as well as present.
        DevServerClient::Answer groups = groupsOf(user);
        for (std::size_t i = 0; i < groups.listSize(); ++i) {
            std::string at = "/List/" + std::to_string(i);
            if (groups.json.text(at + "/O_Name") == name)
                return groups.json.number(at + "/OrganizationID").value_or(0);
        }
        return 0;
    }

};


} // namespace

TEST_F(OrganizationFlow, EachUserReachesTheClassesOfTheirOrganizations)
{
    struct Case {
        std::int64_t user;
        std::vector<std::int64_t> classes;
    } cases[] = {
        {1001, {11, 12, 13}}, // the principal belongs to the school itself
        {1003, {11, 12}},
        {2001, {11}},
        {3001, {12}},
        {3002, {11}},
    };
    // The ids are compared as ordered lists, so the server must also return the classes in
    // ascending order here.
    for (const Case& c : cases)
        EXPECT_EQ(ids(classes(c.user), "OrganizationID"), c.classes) << c.user;

    // Three classes at two a page: the first page holds 2 entries, IsNext is true because one is
    // left, and TotalSize is 3, the count over all pages and not of this one.
    DevServerClient::Answer paged = classes(1001, 2);
    EXPECT_EQ(paged.listSize(), 2u);
    EXPECT_EQ(paged.json.flag("/Property/IsNext"), true);
    EXPECT_EQ(paged.json.number("/Property/TotalSize"), 3);
    EXPECT_EQ(paged.json.keys("/List/0"), kWholeOrganizationKeys);
    EXPECT_EQ(paged.json.text("/List/0/O_Name"), "大一班");
    EXPECT_EQ(paged.json.number("/List/0/O_SchoolID"), 1);
}

TEST_F(OrganizationFlow, AClassListsItsMembersPageByPage)
{
    DevServerClient::Answer members = client().get("OrganizationApi.OrganizationUserList",
                                                   {{"organizationId", "11"}, {"pageNo", "1"}, {"pageSize", "10"}});
    ASSERT_TRUE(members.succeeded());
    EXPECT_EQ(ids(members, "UserID"), (std::vector<std::int64_t>{1002, 1003, 2001, 2002, 3002}));
    EXPECT_EQ(members.json.keys("/List/0"), kMemberKeys);
    EXPECT_EQ(members.json.number("/List/0/Roles/0/RoleID"), 5);

    // Five members at three a page: page 2 begins with the fourth, so it holds 2002 and 3002, and
    // IsNext is false because nothing follows.
    DevServerClient::Answer second = client().get("OrganizationApi.OrganizationUserList",
                                                  {{"organizationId", "11"}, {"pageNo", "2"}, {"pageSize", "3"}});
    EXPECT_EQ(ids(second, "UserID"), (std::vector<std::int64_t>{2002, 3002}));
    EXPECT_EQ(second.json.flag("/Property/IsNext"), false);
    // The id 77 must be rejected outright and not answered with an empty list.
    EXPECT_TRUE(client()
                    .get("OrganizationApi.OrganizationUserList",
                         {{"organizationId", "77"}, {"pageNo", "1"}, {"pageSize", "3"}})
                    .rejected());
}

TEST_F(OrganizationFlow, AGroupIsSeenByItsMembersAndReachedByAnnouncementsUntilRemoved)
{
    // The group mixes a whole class with one single user, 1005, who is not among the members of
    // class 11. Both ways of joining are therefore exercised by the checks below.
    ASSERT_TRUE(createGroup(1002, "运动会筹备组", {.organizations = {11}, .users = {1005}}).succeeded());
    // Looked up as 2001, who was not named in the call and belongs to the group only through class
    // 11.
    std::int64_t group = groupId(2001, "运动会筹备组");
    // Stops the test here when the group was not found, since each later step sends this id.
    ASSERT_NE(group, 0);
    for (std::int64_t member : {1002, 1003, 2002, 1005})
        EXPECT_EQ(groupId(member, "运动会筹备组"), group) << member;
    EXPECT_EQ(groupId(2003, "运动会筹备组"), 0);
    EXPECT_EQ(groupsOf(2001).json.keys("/List/0").size(), 15u);

    DevServerClient::Answer members = client().get("OrganizationApi.GroupUserList", {{"groupId", std::to_string(group)}});
    // The five members of class 11 plus 1005, sorted by id, so 1005 falls between 1003 and 2001.
    // The owner 1002 is also a member of the class and still appears once.
    EXPECT_EQ(ids(members, "UserID"), (std::vector<std::int64_t>{1002, 1003, 1005, 2001, 2002, 3002}));
    EXPECT_EQ(members.json.keys("/List/0"), kGroupMemberKeys);

    // The group's detail hands it to the announcement compose as an organization.
    ASSERT_TRUE(client()
                    .get("Post.Publish", {{"userId", "1005"}, {"postType", "1"}, {"feedBackType", "4"},
                                          {"title", "筹备会议"}, {"content", "周三开会"},
                                          {"strJson", targetsJson({.organizations = {group}})}})
                    .succeeded());
    // Reads a page of one entry, so the new announcement has to be the first in the list of 2002,
    // a member through the class. Its P_SendDesc is the name of the group it was sent to.
    DevServerClient::Answer posts =
        client().get("Post.List", {{"typeId", "1"}, {"userId", "2002"}, {"pageNo", "1"}, {"pageSize", "1"}});
    EXPECT_EQ(posts.json.text("/List/0/P_Title"), "筹备会议");
    EXPECT_EQ(posts.json.text("/List/0/P_SendDesc"), "运动会筹备组");
    // User 2003 is outside the group. The check also holds when that user has no posts at all, as
    // text() then gives nullopt, which differs from any title.
    EXPECT_NE(client()
                  .get("Post.List", {{"typeId", "1"}, {"userId", "2003"}, {"pageNo", "1"}, {"pageSize", "1"}})
                  .json.text("/List/0/P_Title"),
              "筹备会议");

    ASSERT_TRUE(client().get("OrganizationApi.DelGroup", {{"groupId", std::to_string(group)}}).succeeded());
    EXPECT_EQ(groupId(2001, "运动会筹备组"), 0);
    EXPECT_TRUE(client().get("OrganizationApi.GroupUserList", {{"groupId", std::to_string(group)}}).rejected());
    // The second removal of the same id must be rejected, which shows that the first one took
    // effect.
    EXPECT_TRUE(client().get("OrganizationApi.DelGroup", {{"groupId", std::to_string(group)}}).rejected());
}

TEST_F(OrganizationFlow, GroupsThatCannotBeMade)
{
    struct Case {
        std::string what;
        std::int64_t owner;
        std::string name;
        Targets members;
        // Selects which kind of failure is expected: refused() for the first three cases,
        // rejected() for the unknown user.
        bool refused;
    } cases[] = {
        {"by a parent", 2001, "家长群", {.users = {2002}}, true},
        {"without a name", 1002, " ", {.users = {2002}}, true},
        {"without members", 1002, "空群", {}, true},
        {"with an unknown user", 1002, "坏群", {.users = {4242}}, false},
    };
    for (const Case& c : cases) {
        DevServerClient::Answer answer = createGroup(c.owner, c.name, c.members);
        EXPECT_TRUE(c.refused ? answer.refused() : answer.rejected()) << c.what << ": " << answer.body;
        // A failed call must leave nothing behind, so the owner's list is searched for the name as
        // well.
        EXPECT_EQ(groupId(c.owner, c.name), 0) << c.what;
    }
    // A class is no group.
    EXPECT_TRUE(client().get("OrganizationApi.GroupUserList", {{"groupId", "11"}}).rejected());
    EXPECT_TRUE(client().get("OrganizationApi.DelGroup", {{"groupId", "11"}}).rejected());
    // The seeded group is still there after the failed calls. It also shows that groupId can find
    // a group, so the zeros above are not just the result of an empty list.
    EXPECT_EQ(groupId(2002, "大一班家长群") != 0, true) << "the seeded group";
}

TEST_F(OrganizationFlow, TheSchoolsSwitchesAreAllOn)
{
    DevServerClient::Answer config = client().get("ConfigApi.GetSchoolConf", {{"userId", "2001"}});
    ASSERT_TRUE(config.succeeded());
    EXPECT_EQ(config.json.keys("/Obj"), (std::vector<std::string>{"ConfigId", "C_SchoolId", "C_ShowMyClass",
                                                                  "C_ShowSpace", "C_CanPunlish", "C_CanParentChat",
                                                                  "CreateOn"}));
    EXPECT_EQ(config.json.number("/Obj/C_SchoolId"), 1);
    // flag() yields a value only for a JSON boolean, so a switch sent as 1 or "true" would fail
    // here.
    for (const char* flag : {"/Obj/C_ShowMyClass", "/Obj/C_ShowSpace", "/Obj/C_CanPunlish", "/Obj/C_CanParentChat"})
        EXPECT_EQ(config.json.flag(flag), true) << flag;
}
