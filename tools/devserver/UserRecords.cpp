// Reading users and writing their records.
#include "devserver/UserRecords.h"

namespace tov::devserver {

namespace {

constexpr std::string_view kUserColumns =
    "SELECT id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email, mobile_no,"
    " ext3, status, type, eid, is_activated, is_delete, created_on, modified_on FROM users ";

constexpr int kClassType = 2;

UserRow userFrom(const SqlStatement& s)
{
    UserRow u;
    u.id = s.integer(0);
    u.loginName = s.text(1);
    u.passwordHash = s.text(2);
    u.cName = s.text(3);
    u.eName = s.text(4);
    u.nickName = s.text(5);
    u.relationName = s.text(6);
    u.avatar = s.text(7);
    u.email = s.text(8);
    u.mobileNo = s.text(9);
    u.ext3 = s.text(10);
    u.status = s.integer(11);
    u.type = s.integer(12);
    u.eid = s.integer(13);
    u.isActivated = s.integer(14) != 0;
    u.isDelete = s.integer(15) != 0;
    u.createdOn = s.text(16);
    u.modifiedOn = s.text(17);
    return u;
}

fd::ErrorOr<void> loadRoles(Database& db, UserRow& user)
{
    fd::ErrorOr<SqlStatement> s = db.prepare("SELECT r.id, r.created_on, r.name, r.description FROM user_roles ur"
                                             " JOIN roles r ON r.id = ur.role_id WHERE ur.user_id = ? ORDER BY r.id");
    if (!s)
        return s.error();
    s->bind(1, user.id);
    return s->forEachRow([&](const SqlStatement& r) {
        user.roles.push_back({r.integer(0), r.text(1), r.text(2), r.text(3)});
    });
}

fd::ErrorOr<void> loadOrganizations(Database& db, UserRow& user)
{
    fd::ErrorOr<SqlStatement> s = db.prepare(
        "SELECT o.id, o.parent_id, o.school_id, o.type, o.child_type, o.depth, o.show_order,"
        " (SELECT COUNT(*) FROM organizations c WHERE c.parent_id = o.id), o.code, o.name, o.description,"
        " o.is_show, o.is_delete, o.created_on, o.modified_on,"
        " (SELECT name FROM organizations school WHERE school.id = o.school_id)"
        " FROM user_organizations uo JOIN organizations o ON o.id = uo.organization_id"
        " WHERE uo.user_id = ? ORDER BY o.show_order, o.id");
    if (!s)
        return s.error();
    s->bind(1, user.id);
    return s->forEachRow([&](const SqlStatement& r) {
        OrganizationRow o;
        o.id = r.integer(0);
        o.parentId = r.integer(1);
        o.schoolId = r.integer(2);
        o.type = r.integer(3);
        o.childType = r.integer(4);
        o.depth = r.integer(5);
        o.showOrder = r.integer(6);
        o.childCount = r.integer(7);
        o.code = r.text(8);
        o.name = r.text(9);
        o.description = r.text(10);
        o.isShow = r.integer(11) != 0;
        o.isDelete = r.integer(12) != 0;
        o.createdOn = r.text(13);
        o.modifiedOn = r.text(14);
        if (user.organizations.empty())
            user.schoolName = r.text(15);
        if (user.className.empty() && o.type == kClassType)
            user.className = o.name;
        user.organizations.push_back(std::move(o));
    });
}

template <class Bind>
fd::ErrorOr<std::optional<UserRow>> findUser(Database& db, std::string_view where, Bind bind)
{
    fd::ErrorOr<SqlStatement> s = db.prepare(std::string(kUserColumns) + std::string(where));
    if (!s)
        return s.error();
    bind(*s);
    fd::ErrorOr<bool> row = s->step();
    if (!row)
        return row.error();
    if (!*row)
        return std::optional<UserRow>();
    UserRow user = userFrom(*s);
    if (fd::ErrorOr<void> roles = loadRoles(db, user); !roles)
        return roles.error();
    if (fd::ErrorOr<void> organizations = loadOrganizations(db, user); !organizations)
        return organizations.error();
    return std::optional<UserRow>(std::move(user));
}

fd::Value roleRecord(const RoleRow& role)
{
    return fd::Value::dictionary({{"RoleID", role.id},
                                  {"CreateOn", role.createdOn},
                                  {"R_RoleName", role.name},
                                  {"R_Description", role.description}});
}

// The organization record of a login reply, which carries no "O_SchoolID".
fd::Value loginOrganizationRecord(const OrganizationRow& o)
{
    return fd::Value::dictionary({{"O_Description", o.description},
                                  {"O_ParentID", o.parentId},
                                  {"O_ChildType", o.childType},
                                  {"O_Code", o.code},
                                  {"O_RootID", o.schoolId},
                                  {"DateModified", o.modifiedOn},
                                  {"O_IsDelete", o.isDelete},
                                  {"CreateOn", o.createdOn},
                                  {"O_ShowOrder", o.showOrder},
                                  {"O_Depth", o.depth},
                                  {"OrganizationID", o.id},
                                  {"O_ChildCount", o.childCount},
                                  {"O_Type", o.type},
                                  {"O_Name", o.name},
                                  {"O_IsShow", o.isShow}});
}

} // namespace

fd::ErrorOr<std::optional<UserRow>> findUserByLoginName(Database& db, std::string_view loginName)
{
    return findUser(db, "WHERE login_name = ?", [&](SqlStatement& s) { s.bind(1, loginName); });
}

fd::ErrorOr<std::optional<UserRow>> findUserById(Database& db, std::int64_t id)
{
    return findUser(db, "WHERE id = ?", [&](SqlStatement& s) { s.bind(1, id); });
}

fd::Value loginUserRecord(const UserRow& u, std::string_view password)
{
    fd::ArrayBuilder roles;
    for (const RoleRow& role : u.roles)
        roles.add(roleRecord(role));
    fd::ArrayBuilder organizations;
    for (const OrganizationRow& o : u.organizations)
        organizations.add(loginOrganizationRecord(o));
    return fd::Value::dictionary({{"U_LoginName", u.loginName},
                                  {"U_RelationName", u.relationName},
                                  {"Roles", roles.build()},
                                  {"U_Avatar", u.avatar},
                                  {"U_Ext3", u.ext3},
                                  {"U_IsDelete", u.isDelete},
                                  {"Organizations", organizations.build()},
                                  {"DateModified", u.modifiedOn},
                                  {"U_Status", u.status},
                                  {"CreateOn", u.createdOn},
                                  {"U_Email", u.email},
                                  {"U_IsActivated", u.isActivated},
                                  {"U_Password", password},
                                  {"UserID", u.id},
                                  {"U_MobileNo", u.mobileNo},
                                  {"U_EID", u.eid},
                                  {"U_Type", u.type},
                                  {"U_EName", u.eName},
                                  {"U_CName", u.cName},
                                  {"U_NickName", u.nickName},
                                  {"KT_Name", u.schoolName},
                                  {"Class_Name", u.className}});
}

} // namespace tov::devserver
