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

constexpr std::uint32_t kMaxGroupNameLength = 30;

// The classes a user belongs to, and every class of a school the user belongs to.
constexpr std::string_view kUserClassesWhere =
    " FROM organizations o WHERE o.is_delete = 0 AND o.type = 2 AND (o.id IN"
    " (SELECT organization_id FROM user_organizations WHERE user_id = ?) OR o.parent_id IN"
    " (SELECT uo.organization_id FROM user_organizations uo JOIN organizations s ON s.id = uo.organization_id"
    " WHERE uo.user_id = ? AND s.type = 1))";

fd::ErrorOr<fd::Value> organizationRecords(SqlStatement& s, OrganizationShape shape)
{
    fd::ArrayBuilder records;
    fd::ErrorOr<void> read =
        s.forEachRow([&](const SqlStatement& r) { records.add(organizationRecord(organizationFrom(r, 0), shape)); });
    if (!read)
        return read.error();
    return records.build();
}

// The organization named by the id parameter, of the given type when one is given.
fd::ErrorOr<OrganizationRow> requireOrganization(const MethodContext& context, std::string_view name,
                                                 std::optional<OrganizationType> type)
{
    fd::ErrorOr<std::int64_t> id = requireId(context.call, name);
    if (!id)
        return id.error();
    fd::ErrorOr<std::optional<OrganizationRow>> organization = findOrganization(context.db, *id);
    if (!organization)
        return organization.error();
    if (!*organization || (type && (*organization)->type != *type))
        return apiError(ApiErrorCode::BadRequest, type == kOrganizationGroup ? "群组不存在" : "组织不存在");
    return std::move(**organization);
}

} // namespace

fd::ErrorOr<Reply> organizationList(const MethodContext& context)
{
    fd::ErrorOr<UserRow> user = requireUser(context, "userID");
    if (!user)
        return user.error();
    fd::ErrorOr<PageRequest> page = requirePage(context.call);
    if (!page)
        return page.error();
    fd::ErrorOr<std::int64_t> total =
        context.db.integer("SELECT COUNT(*)" + std::string(kUserClassesWhere), user->id, user->id);
    if (!total)
        return total.error();
    fd::ErrorOr<SqlStatement> s =
        context.db.query("SELECT " + std::string(kOrganizationColumns) + std::string(kUserClassesWhere) +
                             " ORDER BY o.show_order, o.id LIMIT ? OFFSET ?",
                         user->id, user->id, page->pageSize, page->offset());
    if (!s)
        return s.error();
    fd::ErrorOr<fd::Value> records = organizationRecords(*s, OrganizationShape::Whole);
    if (!records)
        return records.error();
    return listReply(context.call.method(), "OrganizationListResponseList", page->of(*total), std::move(*records));
}

fd::ErrorOr<Reply> organizationUserList(const MethodContext& context)
{
    fd::ErrorOr<OrganizationRow> organization = requireOrganization(context, "organizationId", std::nullopt);
    if (!organization)
        return organization.error();
    fd::ErrorOr<PageRequest> page = requirePage(context.call);
    if (!page)
        return page.error();
    fd::ErrorOr<std::vector<std::int64_t>> members = organizationMemberIds(context.db, *organization);
    if (!members)
        return members.error();
    auto total = static_cast<std::int64_t>(members->size());
    auto first = members->begin() + std::min(page->offset(), total);
    auto last = members->begin() + std::min(page->offset() + page->pageSize, total);
    std::vector<std::int64_t> shown(first, last);
    fd::ErrorOr<fd::Value> records =
        userRecords(context.db, shown, UserShape::OrganizationMember, {"", context.baseUrl});
    if (!records)
        return records.error();
    return listReply(context.call.method(), "OrganizationUserListResponseList", page->of(total), std::move(*records));
}

fd::ErrorOr<Reply> organizationUserGroupList(const MethodContext& context)
{
    fd::ErrorOr<UserRow> user = requireUser(context, "userID");
    if (!user)
        return user.error();
    fd::ErrorOr<SqlStatement> s = context.db.query(
        "SELECT " + std::string(kOrganizationColumns) +
            " FROM organizations o JOIN group_members m ON m.group_id = o.id"
            " WHERE m.user_id = ? AND o.type = ? AND o.is_delete = 0 ORDER BY o.id",
        user->id, int{kOrganizationGroup});
    if (!s)
        return s.error();
    fd::ErrorOr<fd::Value> records = organizationRecords(*s, OrganizationShape::WithoutSchoolId);
    if (!records)
        return records.error();
    return listReply(context.call.method(), "UserGroupListResponseList",
                     wholeList(static_cast<std::int64_t>(records->size())), std::move(*records));
}

fd::ErrorOr<Reply> organizationGroupUserList(const MethodContext& context)
{
    fd::ErrorOr<OrganizationRow> group = requireOrganization(context, "groupId", kOrganizationGroup);
    if (!group)
        return group.error();
    fd::ErrorOr<std::vector<std::int64_t>> members = organizationMemberIds(context.db, *group);
    if (!members)
        return members.error();
    fd::ErrorOr<fd::Value> records = userRecords(context.db, *members, UserShape::GroupMember, {"", context.baseUrl});
    if (!records)
        return records.error();
    return listReply(context.call.method(), "GroupUserListResponseList",
                     wholeList(static_cast<std::int64_t>(records->size())), std::move(*records));
}

fd::ErrorOr<Reply> organizationCreateGroup(const MethodContext& context)
{
    fd::ErrorOr<UserRow> user = requireUser(context, "userId");
    if (!user)
        return user.error();
    fd::ErrorOr<std::string> name = requireTypedText(context.call, "name", kMaxGroupNameLength, "请输入群组名称");
    if (!name)
        return name.error();
    fd::ErrorOr<SendTargets> targets = requireSendTargets(context.call, "userJson");
    if (!targets)
        return targets.error();
    if (!user->canTeach())
        return refusal("您没有创建群组的权限");
    if (targets->choosesNobody())
        return refusal("请先选择群组成员");
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        fd::ErrorOr<Recipients> members = resolveRecipients(context.db, *targets, user->eid);
        if (!members)
            return members.error();
        members->userIds.push_back(user->id);
        fd::ErrorOr<std::int64_t> group =
            createGroup(context.db, user->id, user->eid, *name, members->userIds, context.now);
        return withoutValue(group);
    });
}

fd::ErrorOr<Reply> organizationDelGroup(const MethodContext& context)
{
    fd::ErrorOr<OrganizationRow> group = requireOrganization(context, "groupId", kOrganizationGroup);
    if (!group)
        return group.error();
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        if (fd::ErrorOr<void> removed = context.db.run("DELETE FROM group_members WHERE group_id = ?", group->id);
            !removed)
            return removed;
        return context.db.run("UPDATE organizations SET is_delete = 1, modified_on = ? WHERE id = ?",
                              serverTimeText(context.now), group->id);
    });
}

fd::ErrorOr<Reply> configGetSchoolConf(const MethodContext& context)
{
    fd::ErrorOr<UserRow> user = requireUser(context, "userId");
    if (!user)
        return user.error();
    fd::ErrorOr<std::optional<SqlStatement>> row = context.db.row(
        "SELECT id, school_id, show_my_class, show_space, can_publish, can_parent_chat, created_on"
        " FROM school_configs WHERE school_id = ?",
        user->eid);
    if (!row)
        return row.error();
    // A school without switches of its own shows none of the optional features.
    const std::optional<SqlStatement>& r = *row;
    auto flag = [&](int column) { return r && r->integer(column) != 0; };
    fd::Value obj = fd::Value::dictionary({{"ConfigId", r ? r->integer(0) : 0},
                                           {"C_SchoolId", user->eid},
                                           {"C_ShowMyClass", flag(2)},
                                           {"C_ShowSpace", flag(3)},
                                           {"C_CanPunlish", flag(4)},
                                           {"C_CanParentChat", flag(5)},
                                           {"CreateOn", r ? r->text(6) : std::string()}});
    return objectReply(context.call.method(), "GetSchoolConfResponseObj", std::move(obj));
}

} // namespace tov::devserver
