// Reading users and writing their records.
#include "devserver/UserRecords.h"

#include <algorithm>
#include <functional>

namespace tov::devserver {

namespace {

constexpr Sql kUserColumns =
    "SELECT id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email, mobile_no,"
    " ext3, status, type, eid, is_activated, is_delete, created_on, modified_on,"
    " (SELECT name FROM organizations school WHERE school.id = users.eid) FROM users ";

UserRow userFrom(const Query& s)
{
    Columns c(s);
    UserRow u;
    u.id = c.integer();
    u.loginName = c.text();
    u.passwordHash = c.text();
    u.cName = c.text();
    u.eName = c.text();
    u.nickName = c.text();
    u.relationName = c.text();
    u.avatar = c.text();
    u.email = c.text();
    u.mobileNo = c.text();
    u.ext3 = c.text();
    u.status = c.integer();
    u.type = c.integer();
    u.eid = c.integer();
    u.isActivated = c.integer() != 0;
    u.isDelete = c.integer() != 0;
    u.createdOn = c.text();
    u.modifiedOn = c.text();
    u.schoolName = c.text();
    return u;
}

fd::ErrorOr<void> loadRoles(Database& db, UserRow& user)
{
    Query s = TOV_TRY(db.query("SELECT r.id, r.created_on, r.name, r.description FROM user_roles ur"
                                           " JOIN roles r ON r.id = ur.role_id WHERE ur.user_id = ? ORDER BY r.id",
                                           user.id));
    return s.forEachRow([&](const Query& r) {
        Columns c(r);
        user.roles.push_back({c.integer(), c.text(), c.text(), c.text()});
    });
}

fd::ErrorOr<void> loadOrganizations(Database& db, UserRow& user)
{
    Query s = TOV_TRY(db.query(
        "SELECT " + kOrganizationColumns +
            " FROM user_organizations uo JOIN organizations o ON o.id = uo.organization_id"
            " WHERE uo.user_id = ? AND o.is_delete = 0 ORDER BY o.show_order, o.id",
        user.id));
    return s.forEachRow([&](const Query& r) {
        OrganizationRow o = organizationFrom(r, 0);
        if (user.className.empty() && o.type == kOrganizationClass)
            user.className = o.name;
        user.organizations.push_back(std::move(o));
    });
}

template <class Key>
fd::ErrorOr<std::optional<UserRow>> findUser(Database& db, Sql where, const Key& key)
{
    std::optional<Query> row = TOV_TRY(db.row(kUserColumns + where, key));
    if (!row)
        return std::optional<UserRow>();
    UserRow user = userFrom(*row);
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

struct FieldSource {
    const UserRow& user;
    const UserRecordText& text;
    OrganizationShape organizations;
};

using FieldReader = std::function<fd::Value(const FieldSource&)>;

// Every user key the replies know, and where its value comes from.
const std::pair<std::string_view, FieldReader>& userField(std::string_view key)
{
    static const std::vector<std::pair<std::string_view, FieldReader>> fields = {
        {"U_LoginName", [](const FieldSource& s) { return fd::Value(s.user.loginName); }},
        {"U_RelationName", [](const FieldSource& s) { return fd::Value(s.user.relationName); }},
        {"Roles",
         [](const FieldSource& s) {
             fd::ArrayBuilder roles;
             for (const RoleRow& role : s.user.roles)
                 roles.add(roleRecord(role));
             return roles.build();
         }},
        {"U_Avatar",
         [](const FieldSource& s) {
             return fd::Value(s.user.avatar.starts_with('/') ? s.text.baseUrl + s.user.avatar : s.user.avatar);
         }},
        {"U_Ext3", [](const FieldSource& s) { return fd::Value(s.user.ext3); }},
        {"U_IsDelete", [](const FieldSource& s) { return fd::Value(s.user.isDelete); }},
        {"Organizations",
         [](const FieldSource& s) {
             fd::ArrayBuilder organizations;
             for (const OrganizationRow& o : s.user.organizations)
                 organizations.add(organizationRecord(o, s.organizations));
             return organizations.build();
         }},
        {"DateModified", [](const FieldSource& s) { return fd::Value(s.user.modifiedOn); }},
        {"U_Status", [](const FieldSource& s) { return fd::Value(s.user.status); }},
        {"CreateOn", [](const FieldSource& s) { return fd::Value(s.user.createdOn); }},
        {"U_Email", [](const FieldSource& s) { return fd::Value(s.user.email); }},
        {"U_IsActivated", [](const FieldSource& s) { return fd::Value(s.user.isActivated); }},
        {"U_Password", [](const FieldSource& s) { return fd::Value(s.text.password); }},
        {"UserID", [](const FieldSource& s) { return fd::Value(s.user.id); }},
        {"U_MobileNo", [](const FieldSource& s) { return fd::Value(s.user.mobileNo); }},
        {"U_EID", [](const FieldSource& s) { return fd::Value(s.user.eid); }},
        {"U_Type", [](const FieldSource& s) { return fd::Value(s.user.type); }},
        {"U_EName", [](const FieldSource& s) { return fd::Value(s.user.eName); }},
        {"U_CName", [](const FieldSource& s) { return fd::Value(s.user.cName); }},
        {"U_NickName", [](const FieldSource& s) { return fd::Value(s.user.nickName); }},
        {"KT_Name", [](const FieldSource& s) { return fd::Value(s.user.schoolName); }},
        {"Class_Name", [](const FieldSource& s) { return fd::Value(s.user.className); }},
    };
    return *std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
}

struct ShapeKeys {
    UserShape shape;
    OrganizationShape organizations;
    std::vector<std::string_view> keys;
};

const ShapeKeys& shapeKeys(UserShape shape)
{
    using O = OrganizationShape;
    static const std::vector<ShapeKeys> shapes = {
        {UserShape::Login, O::WithoutSchoolId,
         {"U_LoginName", "U_RelationName", "Roles", "U_Avatar", "U_Ext3", "U_IsDelete", "Organizations", "DateModified",
          "U_Status", "CreateOn", "U_Email", "U_IsActivated", "U_Password", "UserID", "U_MobileNo", "U_EID", "U_Type",
          "U_EName", "U_CName", "U_NickName", "KT_Name", "Class_Name"}},
        {UserShape::ByLoginName, O::WithoutSchoolId,
         {"U_LoginName", "U_RelationName", "Roles", "U_Avatar", "U_Ext3", "U_IsDelete", "Organizations", "DateModified",
          "U_Status", "CreateOn", "U_Email", "U_IsActivated", "U_Password", "UserID", "U_MobileNo", "U_EID", "U_Type",
          "U_EName", "U_CName", "U_NickName"}},
        {UserShape::ById, O::Whole,
         {"U_LoginName", "Roles", "U_Avatar", "U_IsDelete", "Organizations", "DateModified", "U_Status", "CreateOn",
          "U_Email", "U_IsActivated", "U_Password", "UserID", "U_MobileNo", "U_Type", "U_EName", "U_CName"}},
        {UserShape::Registered, O::Whole,
         {"U_LoginName", "Roles", "U_Avatar", "U_IsDelete", "DateModified", "U_Status", "CreateOn", "U_IsActivated",
          "U_Password", "UserID", "U_MobileNo", "U_Type", "U_CName", "U_NickName"}},
        {UserShape::OrganizationMember, O::Whole,
         {"U_LoginName", "U_RelationName", "Roles", "U_Avatar", "U_Ext3", "U_IsDelete", "DateModified", "U_Status",
          "CreateOn", "U_Email", "U_IsActivated", "U_Password", "UserID", "U_MobileNo", "U_Type", "U_EName",
          "U_CName"}},
        {UserShape::GroupMember, O::Whole,
         {"U_LoginName", "Roles", "U_Avatar", "U_IsDelete", "DateModified", "U_Status", "CreateOn", "U_Email",
          "U_IsActivated", "U_Password", "UserID", "U_MobileNo", "U_Type", "U_EName", "U_CName"}},
        {UserShape::ArticleAuthor, O::Whole,
         {"U_IsActivated", "U_EName", "UserID", "U_NickName", "U_LoginName", "U_RelationName", "U_Ext3", "U_Type",
          "DateModified", "U_Status", "CreateOn", "U_Avatar", "U_EID", "U_Email", "U_Password", "U_CName",
          "U_IsDelete", "U_MobileNo"}},
        {UserShape::CommentWriter, O::Whole,
         {"U_IsActivated", "U_EName", "UserID", "U_NickName", "U_LoginName", "U_RelationName", "U_Ext3", "U_Type",
          "DateModified", "U_Status", "CreateOn", "U_Avatar", "U_EID", "U_Email", "U_CName", "U_IsDelete",
          "U_MobileNo"}},
        {UserShape::Contact, O::Whole,
         {"U_IsActivated", "U_EName", "UserID", "U_LoginName", "U_RelationName", "U_Ext3", "U_Type", "DateModified",
          "U_Status", "CreateOn", "U_Avatar", "U_Email", "U_Password", "U_CName", "U_IsDelete", "U_MobileNo"}},
        {UserShape::Person, O::Whole,
         {"U_IsActivated", "U_EName", "UserID", "U_LoginName", "U_Type", "DateModified", "U_Status", "CreateOn",
          "U_Avatar", "U_EID", "U_Email", "U_Password", "U_CName", "U_IsDelete", "U_MobileNo"}},
        {UserShape::NewFriend, O::Whole,
         {"U_IsActivated", "U_EName", "UserID", "U_NickName", "U_LoginName", "U_RelationName", "U_Type",
          "DateModified", "U_Status", "CreateOn", "U_Avatar", "U_Email", "U_Password", "U_CName", "U_IsDelete",
          "U_MobileNo"}},
    };
    return *std::find_if(shapes.begin(), shapes.end(), [&](const ShapeKeys& s) { return s.shape == shape; });
}

} // namespace

bool UserRow::hasRole(std::int64_t roleId) const
{
    return std::any_of(roles.begin(), roles.end(), [&](const RoleRow& role) { return role.id == roleId; });
}

bool UserRow::canTeach() const
{
    return std::any_of(roles.begin(), roles.end(), [](const RoleRow& role) { return role.id < kRoleStudent; });
}

fd::ErrorOr<std::optional<UserRow>> findUserByLoginName(Database& db, std::string_view loginName)
{
    return findUser(db, "WHERE login_name = ?", loginName);
}

fd::ErrorOr<std::optional<UserRow>> findUserById(Database& db, std::int64_t id)
{
    return findUser(db, "WHERE id = ?", id);
}

fd::Value userRecord(const UserRow& user, UserShape shape, const UserRecordText& text)
{
    const ShapeKeys& keys = shapeKeys(shape);
    FieldSource source{user, text, keys.organizations};
    fd::DictionaryBuilder record;
    for (std::string_view key : keys.keys)
        record.set(key, userField(key).second(source));
    return record.build();
}

fd::ErrorOr<fd::Value> userRecords(Database& db, std::span<const std::int64_t> ids, UserShape shape,
                                   const UserRecordText& text)
{
    fd::ArrayBuilder records;
    for (std::int64_t id : ids) {
        std::optional<UserRow> user = TOV_TRY(findUserById(db, id));
        if (user && !(user)->isDelete)
            records.add(userRecord(*user, shape, text));
    }
    return records.build();
}

} // namespace tov::devserver
