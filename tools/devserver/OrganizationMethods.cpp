// The organization area: a user's classes and their members, chat groups
// (listing, members, making and removing them) and the school's switches.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/Organizations.h"
#include "devserver/SendTargets.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"

#include <algorithm>

namespace tov::devserver {

namespace {

// Answers the calls about classes, chat groups and school switches. Each handler resolves its user
// or organization from the parameters first, then queries, and shapes the rows through
// organizationRecords or userRecords. Class and member lists are paged, while a user's groups and
// a group's members are returned whole. Creating and removing groups runs its writes inside
// doneAfter.
constexpr std::uint32_t kMaxGroupNameLength = 30;

// The classes a user belongs to, and every class of a school the user belongs to.
constexpr Sql kUserClassesWhere =
    " FROM organizations o WHERE o.is_delete = 0 AND o.type = 2 AND (o.id IN"
    " (SELECT organization_id FROM user_organizations WHERE user_id = ?) OR o.parent_id IN"
    " (SELECT uo.organization_id FROM user_organizations uo JOIN organizations s ON s.id = uo.organization_id"
    " WHERE uo.user_id = ? AND s.type = 1))";

// Reads each row from column 0, so the query has to select kOrganizationColumns first.
fd::ErrorOr<fd::Value> organizationRecords(Query& s, OrganizationShape shape)
{
    fd::ArrayBuilder records;
    TOV_TRY(
        s.forEachRow([&](const Query& r) { records.add(organizationRecord(organizationFrom(r, 0), shape)); }));
    return records.build();
}

// The organization named by the id parameter, of the given type when one is given.
fd::ErrorOr<OrganizationRow> requireOrganization(const MethodContext& context, std::string_view name,
                                                 std::optional<OrganizationType> type)
{
    std::int64_t id = TOV_TRY(requireId(context.call, name));
    std::optional<OrganizationRow> organization = TOV_TRY(findOrganization(context.db, id));
    // A wrong type gets the same answer as an unknown or deleted id: a class id passed as
    // "groupId" is reported as a missing group. An empty type compares unequal to
    // kOrganizationGroup, so it gives the general message.
    if (!organization || (type && (organization)->type != *type))
        return apiError(ApiErrorCode::BadRequest, type == kOrganizationGroup ? "群组不存在" : "组织不存在");
    return std::move(*organization);
}

} // namespace

fd::ErrorOr<Reply> organizationList(const MethodContext& context)
{
    // The parameter is spelled "userID" here and in organizationUserGroupList, but "userId" in
    // organizationCreateGroup and configGetSchoolConf.
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    PageRequest page = TOV_TRY(requirePage(context.call));
    // kUserClassesWhere has two placeholders, both for the user: direct membership and membership
    // of the parent school. They are joined by OR on the same row, so a class reached both ways
    // counts once.
    std::int64_t total = TOV_TRY(
        context.db.integer("SELECT COUNT(*)" + kUserClassesWhere, user.id, user.id));
    // The id breaks ties in show_order; without it, classes with equal order could move between
    // pages.
    Query s = TOV_TRY(
        context.db.query("SELECT " + kOrganizationColumns + kUserClassesWhere +
                             " ORDER BY o.show_order, o.id LIMIT ? OFFSET ?",
                         user.id, user.id, page.pageSize, page.offset()));
    fd::Value records = TOV_TRY(organizationRecords(s, OrganizationShape::Whole));
    return listReply(context.call.method(), "OrganizationListResponseList", page.of(total), std::move(records));
}

// Accepts an organization of any type and pages its members in memory: all ids are read, but user
// records are built only for the page shown.
fd::ErrorOr<Reply> organizationUserList(const MethodContext& context)
{
    OrganizationRow organization = TOV_TRY(requireOrganization(context, "organizationId", std::nullopt));
    PageRequest page = TOV_TRY(requirePage(context.call));
    std::vector<std::int64_t> members = TOV_TRY(organizationMemberIds(context.db, organization));
    auto total = static_cast<std::int64_t>(members.size());
    // Both ends are clamped, since an iterator beyond end() is undefined. With 45 members and a
    // page size of 20, offset 40 gives 40 to 45, five members; offset 60 gives 45 to 45, an empty
    // page.
    auto first = members.begin() + std::min(page.offset(), total);
    auto last = members.begin() + std::min(page.offset() + page.pageSize, total);
    std::vector<std::int64_t> shown(first, last);
    fd::Value records = TOV_TRY(
        userRecords(context.db, shown, UserShape::OrganizationMember, {"", context.baseUrl}));
    return listReply(context.call.method(), "OrganizationUserListResponseList", page.of(total), std::move(records));
}

fd::ErrorOr<Reply> organizationUserGroupList(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    // Membership comes from group_members alone, so an owner sees the group only by being a member
    // too, which organizationCreateGroup arranges.
    Query s = TOV_TRY(context.db.query(
        "SELECT " + kOrganizationColumns +
            " FROM organizations o JOIN group_members m ON m.group_id = o.id"
            " WHERE m.user_id = ? AND o.type = ? AND o.is_delete = 0 ORDER BY o.id",
        user.id, int{kOrganizationGroup}));
    fd::Value records = TOV_TRY(organizationRecords(s, OrganizationShape::WithoutSchoolId));
    return listReply(context.call.method(), "UserGroupListResponseList",
                     wholeList(static_cast<std::int64_t>(records.size())), std::move(records));
}

fd::ErrorOr<Reply> organizationGroupUserList(const MethodContext& context)
{
    // Asking for the group type keeps school and class ids out, so organizationMemberIds reads
    // group_members here.
    OrganizationRow group = TOV_TRY(requireOrganization(context, "groupId", kOrganizationGroup));
    std::vector<std::int64_t> members = TOV_TRY(organizationMemberIds(context.db, group));
    fd::Value records = TOV_TRY(userRecords(context.db, members, UserShape::GroupMember, {"", context.baseUrl}));
    return listReply(context.call.method(), "GroupUserListResponseList",
                     wholeList(static_cast<std::int64_t>(records.size())), std::move(records));
}

fd::ErrorOr<Reply> organizationCreateGroup(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string name = TOV_TRY(requireTypedText(context.call, "name", kMaxGroupNameLength, "请输入群组名称"));
    SendTargets targets = TOV_TRY(requireSendTargets(context.call, "userJson"));
    // As when publishing notices, the parameters are checked first, and the right to do it only
    // afterwards.
    if (!user.canTeach())
        return refusal("您没有创建群组的权限");
    if (targets.choosesNobody())
        return refusal("请先选择群组成员");
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        Recipients members = TOV_TRY(resolveRecipients(context.db, targets, user.eid));
        // The creator is added by hand because createGroup inserts only the ids it is given. If
        // the chosen targets already include the creator, the duplicate does no harm: the insert
        // there ignores it.
        members.userIds.push_back(user.id);
        fd::ErrorOr<std::int64_t> group =
            createGroup(context.db, user.id, user.eid, name, members.userIds, context.now);
        // The reply does not carry the new group's id, so only success or the error is passed on.
        return withoutValue(group);
    });
}

fd::ErrorOr<Reply> organizationDelGroup(const MethodContext& context)
{
    OrganizationRow group = TOV_TRY(requireOrganization(context, "groupId", kOrganizationGroup));
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        // The member rows are really deleted, while the organization row stays and is only marked.
        // From then on findOrganization skips it, so removing the same group again is refused by
        // requireOrganization.
        if (fd::ErrorOr<void> removed = context.db.run("DELETE FROM group_members WHERE group_id = ?", group.id);
            !removed)
            return removed;
        return context.db.run("UPDATE organizations SET is_delete = 1, modified_on = ? WHERE id = ?",
                              serverTimeText(context.now), group.id);
    });
}

fd::ErrorOr<Reply> configGetSchoolConf(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    // The user's eid serves as the school id, here as in organizationMemberIds.
    std::optional<Query> row = TOV_TRY(context.db.row(
        "SELECT id, school_id, show_my_class, show_space, can_publish, can_parent_chat, created_on"
        " FROM school_configs WHERE school_id = ?",
        user.eid));
    // A school without switches of its own shows none of the optional features.
    struct ConfigRow {
        std::int64_t id = 0;
        std::int64_t schoolId = 0;
        bool showMyClass = false;
        bool showSpace = false;
        bool canPublish = false;
        bool canParentChat = false;
        std::string createdOn;
    };
    // The defaults stand when there is no row: the reply then has ConfigId 0, all switches false
    // and an empty CreateOn.
    ConfigRow conf;
    if (row) {
        Columns c(*row);
        // The braces fix the order of the reads from left to right, so the fields of ConfigRow
        // must follow the SELECT list.
        conf = ConfigRow{c.integer(), c.integer(), c.flag(), c.flag(), c.flag(), c.flag(), c.text()};
    }
    // C_SchoolId is taken from the user, so it is filled in even for a school without a row.
    // "C_CanPunlish" is spelled this way in the reply, and correcting it would change the key.
    fd::Value obj = fd::Value::dictionary({{"ConfigId", conf.id},
                                           {"C_SchoolId", user.eid},
                                           {"C_ShowMyClass", conf.showMyClass},
                                           {"C_ShowSpace", conf.showSpace},
                                           {"C_CanPunlish", conf.canPublish},
                                           {"C_CanParentChat", conf.canParentChat},
                                           {"CreateOn", conf.createdOn}});
    return objectReply(context.call.method(), "GetSchoolConfResponseObj", std::move(obj));
}

} // namespace tov::devserver
