// Schema and seed of the demo database.
#include "devserver/DemoData.h"

#include "devserver/ApiError.h"
#include "devserver/PasswordHash.h"
#include "devserver/ServerTime.h"

namespace tov::devserver {

namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE organizations (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER NOT NULL,         -- 0 for a school
    school_id INTEGER NOT NULL,
    type INTEGER NOT NULL,              -- 1 school, 2 class
    child_type INTEGER NOT NULL,        -- the type of its children, 0 for none
    depth INTEGER NOT NULL,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    show_order INTEGER NOT NULL,
    is_show INTEGER NOT NULL,
    is_delete INTEGER NOT NULL,
    created_on TEXT NOT NULL,
    modified_on TEXT NOT NULL);
CREATE TABLE roles (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    login_name TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    c_name TEXT NOT NULL,
    e_name TEXT NOT NULL,
    nick_name TEXT NOT NULL,
    relation_name TEXT NOT NULL,
    avatar TEXT NOT NULL,
    email TEXT NOT NULL,
    mobile_no TEXT NOT NULL,
    ext3 TEXT NOT NULL,
    status INTEGER NOT NULL,
    type INTEGER NOT NULL,
    eid INTEGER NOT NULL,
    is_activated INTEGER NOT NULL,
    is_delete INTEGER NOT NULL,
    created_on TEXT NOT NULL,
    modified_on TEXT NOT NULL);
CREATE TABLE user_roles (
    user_id INTEGER NOT NULL REFERENCES users(id),
    role_id INTEGER NOT NULL REFERENCES roles(id),
    PRIMARY KEY (user_id, role_id));
CREATE TABLE user_organizations (
    user_id INTEGER NOT NULL REFERENCES users(id),
    organization_id INTEGER NOT NULL REFERENCES organizations(id),
    PRIMARY KEY (user_id, organization_id));
CREATE TABLE student_cards (
    card_no TEXT PRIMARY KEY,
    student_name TEXT NOT NULL,
    class_id INTEGER NOT NULL REFERENCES organizations(id),
    parent_user_id INTEGER REFERENCES users(id));   -- NULL while no parent has bound it
CREATE TABLE unread_items (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    type INTEGER NOT NULL,              -- 1 announcement .. 7 space
    created_on TEXT NOT NULL);          -- "yyyy-MM-dd HH:mm:ss", local time
)sql";

constexpr std::string_view kSeededOn = "2015-09-01 08:00:00";

struct DemoOrganization {
    std::int64_t id;
    std::int64_t parentId;
    int type;
    int childType;
    int depth;
    std::string_view code;
    std::string_view name;
    std::string_view description;
};

constexpr std::int64_t kSchoolId = 1;

constexpr DemoOrganization kOrganizations[] = {
    {kSchoolId, 0, 1, 2, 0, "YG", "阳光实验幼儿园", "阳光实验幼儿园"},
    {11, kSchoolId, 2, 0, 1, "YG-D1", "大一班", "大班"},
    {12, kSchoolId, 2, 0, 1, "YG-Z1", "中一班", "中班"},
    {13, kSchoolId, 2, 0, 1, "YG-X1", "小一班", "小班"},
};

struct DemoRole {
    int id;
    std::string_view name;
    std::string_view description;
};

constexpr DemoRole kRoles[] = {
    {kRolePrincipal, "园长", "全园管理"},
    {kRoleGradeLeader, "年级组长", "年级管理"},
    {kRoleHeadTeacher, "班主任", "班级管理"},
    {kRoleTeacher, "教师", "任课教师"},
    {kRoleStudent, "学生", "在读学生"},
    {kRoleVisitor, "访客", "未认证用户"},
    {kRoleParent, "家长", "学生亲属"},
};

constexpr DemoUser kUsers[] = {
    {1001, "13800000001", "123456", "王丽华", "wanglihua", "阳光园长", "", kUserTeacher, {kRolePrincipal, 0}, {kSchoolId, 0}},
    {1002, "13800000002", "123456", "李静", "lijing", "李老师", "", kUserTeacher, {kRoleHeadTeacher, 0}, {11, 0}},
    {1003, "13800000003", "123456", "张伟", "zhangwei", "张老师", "", kUserTeacher, {kRoleTeacher, 0}, {11, 12}},
    {1004, "13800000004", "123456", "赵敏", "zhaomin", "赵老师", "", kUserTeacher, {kRoleGradeLeader, kRoleHeadTeacher}, {12, 0}},
    {2001, "13900000001", "123456", "刘强", "liuqiang", "小明爸爸", "爸爸", kUserParent, {kRoleParent, 0}, {11, 0}},
    {2002, "13900000002", "123456", "陈芳", "chenfang", "思思妈妈", "妈妈", kUserParent, {kRoleParent, 0}, {11, 0}},
    {2003, "13900000003", "123456", "杨洋", "yangyang", "乐乐爸爸", "爸爸", kUserParent, {kRoleParent, 0}, {12, 0}},
    {2004, "13900000004", "123456", "黄丽", "huangli", "小宝妈妈", "妈妈", kUserParent, {kRoleParent, 0}, {13, 0}},
};

struct DemoCard {
    std::string_view cardNo;
    std::string_view studentName;
    std::int64_t classId;
    std::int64_t parentUserId; // 0: not bound yet
};

constexpr DemoCard kCards[] = {
    {"2015000101", "刘小明", 11, 2001},
    {"2015000102", "陈思思", 11, 2002},
    {"2015000103", "吴天天", 11, 0},
    {"2015000201", "杨乐乐", 12, 2003},
    {"2015000301", "黄小宝", 13, 2004},
    {"2015000302", "周可可", 13, 0},
};

// Unread items per user: (type, how many).
struct DemoUnread {
    std::int64_t userId;
    int type;
    int count;
};

constexpr DemoUnread kUnread[] = {
    {1001, 1, 1}, {1001, 6, 1}, {1001, 7, 2},
    {1002, 1, 2}, {1002, 7, 1},
    {2001, 1, 2}, {2001, 2, 1}, {2001, 4, 1}, {2001, 7, 1},
    {2002, 1, 1}, {2002, 3, 1}, {2002, 5, 1},
    {2003, 2, 2},
};

fd::ErrorOr<int> schemaVersion(Database& db)
{
    fd::ErrorOr<SqlStatement> statement = db.prepare("PRAGMA user_version");
    if (!statement)
        return statement.error();
    fd::ErrorOr<bool> row = statement->step();
    if (!row)
        return row.error();
    return *row ? static_cast<int>(statement->integer(0)) : 0;
}

// Runs `sql` once per element, binding what `bindRow` binds.
template <class Row, class Bind>
fd::ErrorOr<void> insertAll(Database& db, std::string_view sql, std::span<const Row> rows, Bind bindRow)
{
    fd::ErrorOr<SqlStatement> statement = db.prepare(sql);
    if (!statement)
        return statement.error();
    for (const Row& row : rows) {
        statement->reset();
        fd::ErrorOr<void> bound = bindRow(*statement, row);
        if (!bound)
            return bound;
        fd::ErrorOr<void> done = statement->run();
        if (!done)
            return done;
    }
    return {};
}

fd::ErrorOr<void> seedOrganizations(Database& db)
{
    return insertAll<DemoOrganization>(
        db,
        "INSERT INTO organizations (id, parent_id, school_id, type, child_type, depth, code, name, description,"
        " show_order, is_show, is_delete, created_on, modified_on) VALUES (?,?,?,?,?,?,?,?,?,?,1,0,?,?)",
        kOrganizations, [](SqlStatement& s, const DemoOrganization& o) -> fd::ErrorOr<void> {
            s.bind(1, o.id).bind(2, o.parentId).bind(3, kSchoolId).bind(4, std::int64_t{o.type});
            s.bind(5, std::int64_t{o.childType}).bind(6, std::int64_t{o.depth}).bind(7, o.code).bind(8, o.name);
            s.bind(9, o.description).bind(10, o.id).bind(11, kSeededOn).bind(12, kSeededOn);
            return {};
        });
}

fd::ErrorOr<void> seedRoles(Database& db)
{
    return insertAll<DemoRole>(db, "INSERT INTO roles (id, name, description, created_on) VALUES (?,?,?,?)", kRoles,
                               [](SqlStatement& s, const DemoRole& r) -> fd::ErrorOr<void> {
                                   s.bind(1, std::int64_t{r.id}).bind(2, r.name).bind(3, r.description);
                                   s.bind(4, kSeededOn);
                                   return {};
                               });
}

fd::ErrorOr<void> seedUsers(Database& db)
{
    fd::ErrorOr<void> users = insertAll<DemoUser>(
        db,
        "INSERT INTO users (id, login_name, password_hash, c_name, e_name, nick_name, relation_name, avatar, email,"
        " mobile_no, ext3, status, type, eid, is_activated, is_delete, created_on, modified_on)"
        " VALUES (?,?,?,?,?,?,?,'',?,?,'',1,?,?,1,0,?,?)",
        kUsers, [](SqlStatement& s, const DemoUser& u) -> fd::ErrorOr<void> {
            std::string hash = hashPassword(u.password);
            if (hash.empty())
                return apiError(ApiErrorCode::Internal, "no random bytes for a password salt");
            s.bind(1, u.id).bind(2, u.loginName).bind(3, hash).bind(4, u.cName).bind(5, u.eName);
            s.bind(6, u.nickName).bind(7, u.relationName).bind(8, std::string(u.eName) + "@example.com");
            s.bind(9, u.loginName).bind(10, std::int64_t{u.type}).bind(11, kSchoolId);
            s.bind(12, kSeededOn).bind(13, kSeededOn);
            return {};
        });
    if (!users)
        return users;
    fd::ErrorOr<SqlStatement> role = db.prepare("INSERT INTO user_roles (user_id, role_id) VALUES (?,?)");
    fd::ErrorOr<SqlStatement> organization =
        db.prepare("INSERT INTO user_organizations (user_id, organization_id) VALUES (?,?)");
    if (!role)
        return role.error();
    if (!organization)
        return organization.error();
    for (const DemoUser& u : kUsers) {
        for (int roleId : u.roles) {
            if (roleId == 0)
                break;
            role->reset();
            if (fd::ErrorOr<void> done = role->bind(1, u.id).bind(2, std::int64_t{roleId}).run(); !done)
                return done;
        }
        for (std::int64_t organizationId : u.organizations) {
            if (organizationId == 0)
                break;
            organization->reset();
            if (fd::ErrorOr<void> done = organization->bind(1, u.id).bind(2, organizationId).run(); !done)
                return done;
        }
    }
    return {};
}

fd::ErrorOr<void> seedCards(Database& db)
{
    return insertAll<DemoCard>(
        db, "INSERT INTO student_cards (card_no, student_name, class_id, parent_user_id) VALUES (?,?,?,NULLIF(?,0))",
        kCards, [](SqlStatement& s, const DemoCard& c) -> fd::ErrorOr<void> {
            s.bind(1, c.cardNo).bind(2, c.studentName).bind(3, c.classId).bind(4, c.parentUserId);
            return {};
        });
}

fd::ErrorOr<void> seedUnread(Database& db, fd::Date now)
{
    fd::ErrorOr<SqlStatement> statement =
        db.prepare("INSERT INTO unread_items (user_id, type, created_on) VALUES (?,?,?)");
    if (!statement)
        return statement.error();
    for (const DemoUnread& u : kUnread) {
        for (int i = 0; i < u.count; ++i) {
            statement->reset();
            std::string when = serverTimeText(now.addingSeconds(-1 - i));
            if (fd::ErrorOr<void> done = statement->bind(1, u.userId).bind(2, std::int64_t{u.type}).bind(3, when).run();
                !done)
                return done;
        }
    }
    return {};
}

fd::ErrorOr<void> seed(Database& db, fd::Date now)
{
    for (auto step : {seedOrganizations, seedRoles, seedUsers, seedCards}) {
        if (fd::ErrorOr<void> done = step(db); !done)
            return done;
    }
    return seedUnread(db, now);
}

} // namespace

std::span<const DemoUser> demoUsers()
{
    return kUsers;
}

fd::ErrorOr<void> prepareDemoDatabase(Database& db, fd::Date now)
{
    fd::ErrorOr<int> version = schemaVersion(db);
    if (!version)
        return version.error();
    if (*version == kDemoSchemaVersion)
        return {};
    if (*version != 0)
        return apiError(ApiErrorCode::Internal, "the database was made by another version of the server; remove it");
    if (fd::ErrorOr<void> begun = db.exec("BEGIN IMMEDIATE"); !begun)
        return begun;
    fd::ErrorOr<void> done = db.exec(kSchema);
    if (done)
        done = seed(db, now);
    if (done)
        done = db.exec("PRAGMA user_version = " + std::to_string(kDemoSchemaVersion) + "; COMMIT;");
    if (!done)
        (void)db.exec("ROLLBACK");
    return done;
}

} // namespace tov::devserver
