// Reading users and writing their records.
#include "devserver/UserRecords.h"

#include "devserver/ApiError.h"
#include "devserver/PasswordHash.h"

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

// The two orders in which replies write a user's keys: the login order (all
// 22) and the contact order of the friend and space areas.
constexpr std::string_view kLoginOrder[] = {"U_LoginName", "U_RelationName", "Roles",        "U_Avatar", "U_Ext3",
                                            "U_IsDelete",  "Organizations",  "DateModified", "U_Status", "CreateOn",
                                            "U_Email",     "U_IsActivated",  "U_Password",   "UserID",   "U_MobileNo",
                                            "U_EID",       "U_Type",         "U_EName",      "U_CName",  "U_NickName",
                                            "KT_Name",     "Class_Name"};
constexpr std::string_view kContactOrder[] = {
    "U_IsActivated", "U_EName", "UserID",       "U_NickName", "U_LoginName", "U_RelationName",
    "U_Ext3",        "U_Type",  "DateModified", "U_Status",   "CreateOn",    "U_Avatar",
    "U_EID",         "U_Email", "U_Password",   "U_CName",    "U_IsDelete",  "U_MobileNo"};

// Each reply's user: one of the orders without the keys it lacks.
struct ShapeKeys {
    UserShape shape;
    OrganizationShape organizations;
    std::span<const std::string_view> order;
    std::vector<std::string_view> lacks;
};

const ShapeKeys& shapeKeys(UserShape shape)
{
    using O = OrganizationShape;
    // clang-format off
    static const std::vector<ShapeKeys> shapes = {
        {UserShape::Login, O::WithoutSchoolId, kLoginOrder, {}},
        {UserShape::ByLoginName, O::WithoutSchoolId, kLoginOrder, {"KT_Name", "Class_Name"}},
        {UserShape::ById, O::Whole, kLoginOrder,
         {"U_RelationName", "U_Ext3", "U_EID", "U_NickName", "KT_Name", "Class_Name"}},
        {UserShape::Registered, O::Whole, kLoginOrder,
         {"U_RelationName", "U_Ext3", "Organizations", "U_Email", "U_EID", "U_EName", "KT_Name", "Class_Name"}},
        {UserShape::OrganizationMember, O::Whole, kLoginOrder,
         {"Organizations", "U_EID", "U_NickName", "KT_Name", "Class_Name"}},
        {UserShape::GroupMember, O::Whole, kLoginOrder,
         {"U_RelationName", "U_Ext3", "Organizations", "U_EID", "U_NickName", "KT_Name", "Class_Name"}},
        {UserShape::ArticleAuthor, O::Whole, kContactOrder, {}},
        {UserShape::CommentWriter, O::Whole, kContactOrder, {"U_Password"}},
        {UserShape::Contact, O::Whole, kContactOrder, {"U_EID", "U_NickName"}},
        {UserShape::Person, O::Whole, kContactOrder, {"U_RelationName", "U_Ext3", "U_NickName"}},
        {UserShape::NewFriend, O::Whole, kContactOrder, {"U_Ext3", "U_EID"}},
    };
    // clang-format on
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

fd::ErrorOr<std::string> newPasswordHash(std::string_view password)
{
    std::string hash = hashPassword(password);
    if (hash.empty())
        return apiError(ApiErrorCode::Internal, "no random bytes for a password salt");
    return hash;
}

fd::ErrorOr<std::int64_t> insertUser(Database& db, const NewUser& u)
{
    std::string hash = TOV_TRY(newPasswordHash(u.password));
    TOV_TRY(db.run("INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar,"
                   " email, mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on, modified_on)"
                   " VALUES (NULLIF(?,0),?,?,?,?,?,?,'',?,?,'',1,?,?,1,0,?,?)",
                   u.id, u.loginName, hash, u.cName, u.eName, u.nickName, u.relationName, u.email, u.loginName,
                   int{u.type}, u.schoolId, u.createdOn, u.createdOn));
    std::int64_t userId = db.lastInsertRowId();
    for (int roleId : u.roles) {
        if (roleId != 0)
            TOV_TRY(db.run("INSERT INTO user_roles (user_id, role_id) VALUES (?,?)", userId, roleId));
    }
    for (std::int64_t organizationId : u.organizations) {
        if (organizationId != 0)
            TOV_TRY(db.run("INSERT INTO user_organizations (user_id, organization_id) VALUES (?,?)", userId,
                           organizationId));
    }
    return userId;
}

fd::Value userRecord(const UserRow& user, UserShape shape, const UserRecordText& text)
{
    const ShapeKeys& keys = shapeKeys(shape);
    FieldSource source{user, text, keys.organizations};
    fd::DictionaryBuilder record;
    for (std::string_view key : keys.order) {
        if (std::find(keys.lacks.begin(), keys.lacks.end(), key) == keys.lacks.end())
            record.set(key, userField(key).second(source));
    }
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
