// Schema and seed of the demo database.
#include "devserver/DemoData.h"

#include "devserver/Announcements.h"
#include "devserver/ApiError.h"
#include "devserver/FileStore.h"
#include "devserver/Friendships.h"
#include "devserver/Organizations.h"
#include "devserver/Pictures.h"
#include "devserver/SchoolNotices.h"
#include "devserver/ServerTime.h"
#include "devserver/SpaceArticles.h"
#include "devserver/UnreadItems.h"

#include <vector>

namespace tov::devserver {

namespace {

// Builds a demo school in an empty database and writes the picture files that its rows point to.
// prepareDemoDatabase reads the stored schema version and, for a new database, creates the tables,
// runs the seed steps and stamps the version in one transaction. The steps walk the constant
// arrays below in a fixed order, because later rows refer to organizations and users inserted
// earlier. Organizations, roles and users carry one fixed creation stamp, while the activity after
// them is dated back from the start time passed in. Picture rows hold only addresses;
// writeDemoPictures stores the files in a separate call.
constexpr Sql kSchema = R"sql(
CREATE TABLE organizations (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER NOT NULL,         -- 0 for a school and a group
    school_id INTEGER NOT NULL,
    type INTEGER NOT NULL,              -- 1 school, 2 class, 3 chat group
    child_type INTEGER NOT NULL,        -- the type of its children, 0 for none
    depth INTEGER NOT NULL,
    code TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    show_order INTEGER NOT NULL,
    is_show INTEGER NOT NULL,
    is_delete INTEGER NOT NULL,
    owner_user_id INTEGER NOT NULL DEFAULT 0,   -- who made a group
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
    avatar TEXT NOT NULL,               -- a stored file's address or ""
    email TEXT NOT NULL,
    mobile_no TEXT NOT NULL,
    ext3 TEXT NOT NULL,
    status INTEGER NOT NULL,
    type INTEGER NOT NULL,              -- 1 teacher, 2 parent, 3 student
    eid INTEGER NOT NULL,               -- the school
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
CREATE TABLE group_members (
    group_id INTEGER NOT NULL REFERENCES organizations(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    PRIMARY KEY (group_id, user_id));
CREATE TABLE student_cards (
    card_no TEXT PRIMARY KEY,
    student_name TEXT NOT NULL,
    class_id INTEGER NOT NULL REFERENCES organizations(id),
    parent_user_id INTEGER REFERENCES users(id));   -- NULL while no parent has bound it
CREATE TABLE school_configs (
    id INTEGER PRIMARY KEY,
    school_id INTEGER NOT NULL UNIQUE REFERENCES organizations(id),
    show_my_class INTEGER NOT NULL,
    show_space INTEGER NOT NULL,
    can_publish INTEGER NOT NULL,
    can_parent_chat INTEGER NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE push_bindings (
    user_id INTEGER PRIMARY KEY REFERENCES users(id),
    push_user_id TEXT NOT NULL,
    channel_id TEXT NOT NULL,
    device_type TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE feedbacks (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    content TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE friendships (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    friend_user_id INTEGER NOT NULL REFERENCES users(id),
    is_family_member INTEGER NOT NULL,
    created_on TEXT NOT NULL,
    UNIQUE (user_id, friend_user_id));
CREATE TABLE friend_requests (
    id INTEGER PRIMARY KEY,
    from_user_id INTEGER NOT NULL REFERENCES users(id),
    to_user_id INTEGER NOT NULL REFERENCES users(id),
    created_on TEXT NOT NULL,
    UNIQUE (from_user_id, to_user_id));
CREATE TABLE posts (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    post_type INTEGER NOT NULL,
    feedback_type INTEGER NOT NULL,     -- 1 none, 2 agreement, 3 vote, 4 text
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    face_url TEXT NOT NULL,
    send_desc TEXT NOT NULL,
    to_organ_ids TEXT NOT NULL,
    organization_id INTEGER NOT NULL,   -- the author's organization at publishing
    is_deleted INTEGER NOT NULL,
    deleted_on TEXT NOT NULL,
    created_on TEXT NOT NULL,
    modified_on TEXT NOT NULL);
CREATE TABLE post_recipients (
    post_id INTEGER NOT NULL REFERENCES posts(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    PRIMARY KEY (post_id, user_id));
CREATE TABLE post_options (
    id INTEGER PRIMARY KEY,
    post_id INTEGER NOT NULL REFERENCES posts(id),
    kind INTEGER NOT NULL,              -- 2 agreement, 3 vote
    content TEXT NOT NULL,
    sort INTEGER NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE post_answers (
    id INTEGER PRIMARY KEY,
    post_id INTEGER NOT NULL REFERENCES posts(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    content TEXT NOT NULL,              -- an option id, or the text
    created_on TEXT NOT NULL,
    UNIQUE (post_id, user_id));
CREATE TABLE notices (
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,              -- 1 homework, 2 healthcare, 3 album
    user_id INTEGER NOT NULL REFERENCES users(id),
    school_id INTEGER NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    send_desc TEXT NOT NULL,
    to_organ_ids TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE notice_recipients (
    notice_id INTEGER NOT NULL REFERENCES notices(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    PRIMARY KEY (notice_id, user_id));
CREATE TABLE articles (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    content TEXT NOT NULL,
    like_count INTEGER NOT NULL,
    comment_count INTEGER NOT NULL,
    is_deleted INTEGER NOT NULL,
    created_on TEXT NOT NULL,
    modified_on TEXT NOT NULL);
CREATE TABLE article_likes (
    article_id INTEGER NOT NULL REFERENCES articles(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    created_on TEXT NOT NULL,
    PRIMARY KEY (article_id, user_id));
CREATE TABLE article_comments (
    id INTEGER PRIMARY KEY,
    article_id INTEGER NOT NULL REFERENCES articles(id),
    from_user_id INTEGER NOT NULL REFERENCES users(id),
    to_user_id INTEGER NOT NULL REFERENCES users(id),
    content TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE pictures (
    id INTEGER PRIMARY KEY,
    owner_kind INTEGER NOT NULL,        -- 1 notice, 2 article
    owner_id INTEGER NOT NULL,
    user_id INTEGER NOT NULL REFERENCES users(id),
    file_name TEXT NOT NULL,            -- the small picture's address
    file_size INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    attachment_name TEXT NOT NULL,
    file_type TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE INDEX pictures_by_owner ON pictures (owner_kind, owner_id);
CREATE TABLE attendance_records (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    school_id INTEGER NOT NULL,
    card_no TEXT NOT NULL,
    push_message TEXT NOT NULL,
    org_message TEXT NOT NULL,
    happened_on TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE chat_attachments (
    id INTEGER PRIMARY KEY,
    type_id INTEGER NOT NULL,           -- 1 picture, 2 voice
    sender TEXT NOT NULL,
    receiver TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_size INTEGER NOT NULL,
    attachment_name TEXT NOT NULL,
    file_type TEXT NOT NULL,
    audio_record_time TEXT NOT NULL,
    created_on TEXT NOT NULL);
CREATE TABLE unread_items (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    type INTEGER NOT NULL,              -- 1 announcement .. 7 space
    created_on TEXT NOT NULL);          -- "yyyy-MM-dd HH:mm:ss.SSS", local time
CREATE INDEX unread_by_user ON unread_items (user_id, created_on);
)sql";

// Stamp for organizations, roles, users and the school's configuration. It does not move with the
// start time, unlike the stamps of posts, notices and swipes.
constexpr std::string_view kSeededOn = "2015-09-01 08:00:00";
// The single school of the demo. Its row comes first in kOrganizations, and the same id is passed
// along for each user, group and attendance record.
constexpr std::int64_t kSchoolId = 1;
// Seconds in a day, 86400. The 64-bit type makes products such as -p.daysAgo * kDay come out in 64
// bits as well.
constexpr std::int64_t kDay = 24 * 3600;

// The part of an organizations row that differs between entries. seedOrganizations supplies the
// rest: the school id, the flags, the stamps, and a show_order equal to the id, which sorts the
// classes as 11, 12, 13.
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

// The ids are fixed because users, cards, posts and notices below name a class by number.
// parent_id has no foreign key, which is why the school's 0 is accepted although no organization
// has that id.
constexpr DemoOrganization kOrganizations[] = {
    {kSchoolId, 0, kOrganizationSchool, kOrganizationClass, 0, "YG", "阳光实验幼儿园", "阳光实验幼儿园"},
    {11, kSchoolId, kOrganizationClass, 0, 1, "YG-D1", "大一班", "大班"},
    {12, kSchoolId, kOrganizationClass, 0, 1, "YG-Z1", "中一班", "中班"},
    {13, kSchoolId, kOrganizationClass, 0, 1, "YG-X1", "小一班", "小班"},
};

struct DemoRole {
    int id;
    std::string_view name;
    std::string_view description;
};

// user_roles references roles(id) and the connection enforces foreign keys, so a role given to a
// user in kUsers needs an entry here.
constexpr DemoRole kRoles[] = {
    {kRolePrincipal, "园长", "全园管理"},
    {kRoleGradeLeader, "年级组长", "年级管理"},
    {kRoleHeadTeacher, "班主任", "班级管理"},
    {kRoleTeacher, "教师", "任课教师"},
    {kRoleStudent, "学生", "在读学生"},
    {kRoleVisitor, "访客", "未认证用户"},
    {kRoleParent, "家长", "学生亲属"},
};

// Ids go by type: 1001 to 1005 are teachers, 2001 to 2004 parents, 3001 and 3002 students. The
// last two fields are role and organization slots, where 0 marks an unused one: 1003 belongs to
// classes 11 and 12, while 1004 has two roles but one class. Login names must differ, since the
// column is UNIQUE.
constexpr DemoUser kUsers[] = {
    {1001, "13800000001", "123456", "王丽华", "wanglihua", "阳光园长", "", kUserTeacher, {kRolePrincipal, 0}, {kSchoolId, 0}},
    {1002, "13800000002", "123456", "李静", "lijing", "李老师", "", kUserTeacher, {kRoleHeadTeacher, 0}, {11, 0}},
    {1003, "13800000003", "123456", "张伟", "zhangwei", "张老师", "", kUserTeacher, {kRoleTeacher, 0}, {11, 12}},
    {1004, "13800000004", "123456", "赵敏", "zhaomin", "赵老师", "", kUserTeacher, {kRoleGradeLeader, kRoleHeadTeacher}, {12, 0}},
    {1005, "13800000005", "123456", "孙悦", "sunyue", "孙老师", "", kUserTeacher, {kRoleHeadTeacher, 0}, {13, 0}},
    {2001, "13900000001", "123456", "刘强", "liuqiang", "小明爸爸", "爸爸", kUserParent, {kRoleParent, 0}, {11, 0}},
    {2002, "13900000002", "123456", "陈芳", "chenfang", "思思妈妈", "妈妈", kUserParent, {kRoleParent, 0}, {11, 0}},
    {2003, "13900000003", "123456", "杨洋", "yangyang", "乐乐爸爸", "爸爸", kUserParent, {kRoleParent, 0}, {12, 0}},
    {2004, "13900000004", "123456", "黄丽", "huangli", "小宝妈妈", "妈妈", kUserParent, {kRoleParent, 0}, {13, 0}},
    {3001, "13700000001", "123456", "杨乐乐", "yanglele", "乐乐", "", kUserStudent, {kRoleStudent, 0}, {12, 0}},
    // Answers what the head teacher of class 11 sends.
    {3002, "13700000002", "123456", "刘小明", "liuxiaoming", "小明", "", kUserStudent, {kRoleStudent, 0}, {11, 0}},
};

// A student's card. It holds the student by name only, with no link to a student's row in users;
// the link that exists goes to the parent.
struct DemoCard {
    std::string_view cardNo;
    std::string_view studentName;
    std::int64_t classId;
    std::int64_t parentUserId; // 0: not bound yet
};

// Two cards, 2015000103 and 2015000302, have no parent yet. They must not appear in kSwipes,
// because seedAttendance fails on a card without one.
constexpr DemoCard kCards[] = {
    {"2015000101", "刘小明", 11, 2001},
    {"2015000102", "陈思思", 11, 2002},
    {"2015000103", "吴天天", 11, 0},
    {"2015000201", "杨乐乐", 12, 2003},
    {"2015000301", "黄小宝", 13, 2004},
    {"2015000302", "周可可", 13, 0},
};

struct DemoFriendship {
    std::int64_t userId;
    std::int64_t otherId;
    FamilyMember family;
};

// A pair of users stands here once, in one direction. The only family tie joins parent 2003 and
// student 3001.
constexpr DemoFriendship kFriendships[] = {
    {1001, 1002, FamilyMember::No}, {1002, 1003, FamilyMember::No}, {1002, 2001, FamilyMember::No},
    {1002, 2002, FamilyMember::No}, {2001, 2002, FamilyMember::No}, {1004, 2003, FamilyMember::No},
    {1005, 2004, FamilyMember::No}, {2003, 3001, FamilyMember::Yes},
};

// Pending friend requests: (from, to).
constexpr std::pair<std::int64_t, std::int64_t> kFriendRequests[] = {{2004, 2001}, {1003, 2002}};

struct DemoGroup {
    std::int64_t ownerId;
    std::string_view name;
    std::array<std::int64_t, 4> members; // 0 ends the list
};

// The owner, 1002, is listed among the members as well.
constexpr DemoGroup kGroups[] = {
    {1002, "大一班家长群", {1002, 2001, 2002, 1003}},
};

// Targets: one organization (0 for none) or a special target.
struct DemoTargets {
    // Must be the id of an entry in kOrganizations, or 0, which leaves the organization list of
    // the targets empty.
    std::int64_t organizationId;
    SpecialTarget special;
};

// One user's answer to a post. A positive option wins: seedPosts then stores that option's id and
// ignores the text. The text counts only when option is 0.
struct DemoAnswer {
    std::int64_t userId;
    // The option's position from 1 for agreements and votes, else the text.
    int option;
    std::string_view text;
};

// A post together with what happens to it afterwards. Array slots that an entry leaves out are
// value-initialized to an empty text or a user id of 0, which is what the seeding loops test for.
struct DemoPost {
    std::int64_t authorId;
    FeedBackType feedBack;
    std::string_view title;
    std::string_view content;
    DemoTargets targets;
    // Used by agreements and votes. Empty slots are skipped, and the position of an option here is
    // what DemoAnswer::option refers to.
    std::array<std::string_view, 3> options;
    std::array<DemoAnswer, 2> answers; // userId 0 ends the list
    // Answers are stamped one hour after the post, so a post with answers needs at least 1 here;
    // with 0 they would lie after the start time.
    int daysAgo;
    // The post is published and answered like the others first, then withdrawn as the last step.
    bool withdrawn;
    // The stem of the demo picture it shows, or none.
    std::string_view picture = {};
};

// Answers pick options by position: in the vote on the autumn trip, {2003, 2} chooses the second
// place and {3001, 1} the first. The users who answer belong to the class the post is sent to, and
// post_answers takes one answer per user and post.
const DemoPost kPosts[] = {
    {1001, FeedBackType::None, "开学典礼通知", "<p>9月1日上午9点在操场举行开学典礼，请各位家长准时送孩子入园。</p>",
     {0, SpecialTarget::All}, {}, {}, 6, false, "demo-9"},
    {1002, FeedBackType::Agreement, "亲子运动会报名", "<p>本周六上午举行<b>亲子运动会</b>，是否参加？</p>",
     {11, SpecialTarget::None}, {"参加", "不参加"}, {{{2001, 1, ""}, {2002, 2, ""}}}, 5, false},
    {1004, FeedBackType::Vote, "秋游地点投票", "<p>请投票选择本学期秋游地点。</p>", {12, SpecialTarget::None},
     {"植物园", "动物园", "科技馆"}, {{{2003, 2, ""}, {3001, 1, ""}}}, 4, false},
    {1002, FeedBackType::Text, "家长意见征集", "<p>欢迎对班级活动提出意见和建议。</p>", {11, SpecialTarget::None}, {},
     {{{2002, 0, "希望增加户外活动时间"}}}, 3, false},
    {1001, FeedBackType::None, "教师例会通知", "<p>周五下午4点召开全体教师例会。</p>",
     {0, SpecialTarget::AllTeachers}, {}, {}, 2, false},
    {1002, FeedBackType::None, "临时通知", "<p>明天停课一天。</p>", {11, SpecialTarget::None}, {}, {}, 2, true},
    // Unanswered ones of each answering kind for class 12, whose student may answer.
    {1004, FeedBackType::Agreement, "家长会通知", "<p>本周五下午召开家长会，能否参加？</p>", {12, SpecialTarget::None},
     {"能参加", "不能参加"}, {}, 1, false},
    {1004, FeedBackType::Vote, "亲子活动投票", "<p>请选择下月的亲子活动。</p>", {12, SpecialTarget::None},
     {"手工", "绘画", "种植"}, {}, 1, false},
    {1004, FeedBackType::Text, "午餐意见征集", "<p>欢迎对幼儿园午餐提出建议。</p>", {12, SpecialTarget::None}, {}, {}, 1,
     false},
};

// A notice to publish. The author must be in kUsers, because seedNoticesAndArticles loads the full
// user row first and stops when there is none.
struct DemoNotice {
    std::int64_t authorId;
    NoticeKind kind;
    std::string_view content;
    DemoTargets targets;
    // The turn carries over from one notice to the next and on into the articles, so changing a
    // count here shifts the pictures of the entries that follow.
    int pictures; // how many demo pictures, taken in turn
    int daysAgo;
};

constexpr DemoNotice kNotices[] = {
    {1002, NoticeKind::Homework, "今天学习了儿歌《小星星》，请家长和孩子一起复习。", {11, SpecialTarget::None}, 2, 3},
    {1004, NoticeKind::Homework, "请准备三片不同形状的树叶，明天手工课使用。", {12, SpecialTarget::None}, 0, 2},
    {1001, NoticeKind::Healthcare, "近期流感高发，请注意孩子保暖，勤洗手。", {0, SpecialTarget::All}, 0, 4},
    {1005, NoticeKind::Healthcare, "本周五进行体检，请给孩子穿宽松的衣服。", {13, SpecialTarget::None}, 0, 1},
    {1002, NoticeKind::Album, "大一班户外活动剪影", {11, SpecialTarget::None}, 3, 2},
    {1001, NoticeKind::Album, "校园秋色", {0, SpecialTarget::All}, 1, 1},
};

struct DemoComment {
    std::int64_t userId;
    std::string_view text;
};

// An article with its likes and comments. These are stamped 10 and 20 minutes after it, so daysAgo
// has to be at least 1 for them to lie before the start time.
struct DemoArticle {
    std::int64_t authorId;
    std::string_view content;
    int pictures;
    std::array<std::int64_t, 2> likes; // 0 ends the list
    std::array<DemoComment, 2> comments; // userId 0 ends the list
    int daysAgo;
};

constexpr DemoArticle kArticles[] = {
    {2001, "周末带孩子去公园放风筝，玩得很开心！", 1, {2002, 1002}, {{{2002, "好羡慕！"}, {1002, "小明真棒"}}}, 3},
    {1002, "今天孩子们第一次自己整理书包，表现很棒。", 0, {2001, 0}, {{{2001, "老师辛苦了"}}}, 2},
    {2002, "思思学会了骑自行车。", 2, {}, {}, 1},
    {1004, "秋游的准备工作开始啦。", 1, {2003, 0}, {}, 1},
};

// Card swipes: the card's parent hears of each, `hoursAgo` before the start.
struct DemoSwipe {
    // Must match a card in kCards that has a parent.
    std::string_view cardNo;
    // Values below 12 mean a swipe of today and are kept on today's date; larger ones are plainly
    // subtracted from the start time.
    int hoursAgo;
    bool arrival;
};

// With a start at 10:00, the first card arrives at 08:00 today, left at 17:00 yesterday and had
// arrived at 08:00 yesterday, from 2, 17 and 26 hours ago.
constexpr DemoSwipe kSwipes[] = {
    {"2015000101", 2, true},  {"2015000101", 17, false}, {"2015000101", 26, true},
    {"2015000102", 2, true},  {"2015000201", 3, true},   {"2015000201", 27, false},
    {"2015000301", 2, true},
};

// Unread items per user: (type, how many).
struct DemoUnread {
    std::int64_t userId;
    // Cast to UnreadType without a check, so it has to be one of that enum's values; the schema
    // gives their range as 1 to 7.
    int type;
    int count;
};

// Each entry yields count rows, not one row with a number: user 2001 ends up with 2 + 1 + 1 + 1 =
// 5 unread items.
constexpr DemoUnread kUnread[] = {
    {1001, 1, 1}, {1001, 6, 1}, {1001, 7, 2},
    {1002, 1, 2}, {1002, 7, 1},
    {2001, 1, 2}, {2001, 2, 1}, {2001, 4, 1}, {2001, 7, 1},
    {2002, 1, 1}, {2002, 3, 1}, {2002, 5, 1},
    {2003, 2, 2},
};

// user_version is an integer that SQLite keeps in the database header for the application's use.
// It is 0 in a newly created database, which is how prepareDemoDatabase recognizes one that still
// has to be filled.
fd::ErrorOr<int> schemaVersion(Database& db)
{
    std::int64_t version = TOV_TRY(db.integer("PRAGMA user_version"));
    return static_cast<int>(version);
}

// Runs before the other steps, because users, cards and groups depend on the organizations and
// roles written here.
fd::ErrorOr<void> seedOrganizations(Database& db)
{
    for (const DemoOrganization& o : kOrganizations) {
        // o.id is bound twice, as the id and as show_order. owner_user_id is not named, so it
        // takes its default of 0.
        TOV_TRY(db.run("INSERT INTO organizations (id, parent_id, school_id, type, child_type, depth, code, name,"
                       " description, show_order, is_show, is_delete, created_on, modified_on)"
                       " VALUES (?,?,?,?,?,?,?,?,?,?,1,0,?,?)",
                       o.id, o.parentId, kSchoolId, o.type, o.childType, o.depth, o.code, o.name, o.description, o.id,
                       kSeededOn, kSeededOn));
    }
    for (const DemoRole& r : kRoles) {
        TOV_TRY(db.run("INSERT INTO roles (id, name, description, created_on) VALUES (?,?,?,?)", r.id, r.name,
                       r.description, kSeededOn));
    }
    // Comes after the loop because school_id references the school's row. The id is left out, and
    // SQLite assigns one to an INTEGER PRIMARY KEY.
    return db.run("INSERT INTO school_configs (school_id, show_my_class, show_space, can_publish, can_parent_chat,"
                  " created_on) VALUES (?,1,1,1,1,?)",
                  kSchoolId, kSeededOn);
}

// Inserts the users before the cards, since parent_user_id references users(id).
fd::ErrorOr<void> seedUsers(Database& db)
{
    for (const DemoUser& u : kUsers) {
        // The domain is one reserved for examples, so no real mailbox is named.
        const std::string email = std::string(u.eName) + "@example.com";
        // The braces fill the new user's fields by position, so a change in the order of those
        // fields has to be repeated here. Roles and organizations are passed on whole, with their
        // 0 slots.
        TOV_TRY(insertUser(db, {u.id, u.loginName, u.password, u.cName, u.eName, u.nickName, u.relationName, email,
                                u.type, kSchoolId, kSeededOn, u.roles, u.organizations}));
    }
    for (const DemoCard& c : kCards) {
        // NULLIF turns the 0 of an unbound card into NULL. A stored 0 would violate the foreign
        // key, as no user has that id, while NULL is exempt from it.
        TOV_TRY(db.run("INSERT INTO student_cards (card_no, student_name, class_id, parent_user_id)"
                       " VALUES (?,?,?,NULLIF(?,0))",
                       c.cardNo, c.studentName, c.classId, c.parentUserId));
    }
    return {};
}

// Sets up friendships, pending requests and chat groups through the server's own functions rather
// than with direct inserts. The users and the school must exist already.
fd::ErrorOr<void> seedContacts(Database& db, fd::Date now)
{
    // Friendships and groups are a week old, 604800 seconds before the start. That makes them
    // older than the posts, the oldest of which is six days old. The requests below are dated one
    // day back.
    fd::Date when = now.addingSeconds(-7 * kDay);
    for (const DemoFriendship& f : kFriendships)
        TOV_TRY(makeFriends(db, f.userId, f.otherId, f.family, when));
    for (auto [from, to] : kFriendRequests)
        TOV_TRY(inviteFriend(db, from, to, now.addingSeconds(-kDay)));
    for (const DemoGroup& g : kGroups) {
        // Copies the used slots, because createGroup should not be given the 0 that stands for an
        // empty one. This loop skips zeros, where the loops over answers, likes and comments stop
        // at the first.
        std::vector<std::int64_t> members;
        for (std::int64_t member : g.members) {
            if (member != 0)
                members.push_back(member);
        }
        TOV_TRY(createGroup(db, g.ownerId, kSchoolId, g.name, members, when));
    }
    return {};
}

// Turns the short form used in the tables into the targets that publishPost and publishNotice
// take. For {11, None} the list holds just 11; for {0, All} it stays empty and the special target
// alone says who is meant. Options are not set here; seedPosts adds them.
SendTargets targetsOf(const DemoTargets& t)
{
    SendTargets targets;
    targets.special = t.special;
    if (t.organizationId != 0)
        targets.organizationIds.push_back(t.organizationId);
    return targets;
}

// Loads the full row of an author, which publishing posts and notices needs in place of the id. A
// missing user becomes an error, not an empty result, because it means that the constant tables
// disagree; the error ends the seeding.
fd::ErrorOr<UserRow> demoUser(Database& db, std::int64_t id)
{
    std::optional<UserRow> user = TOV_TRY(findUserById(db, id));
    if (!user)
        return apiError(ApiErrorCode::Internal, "demo user missing: " + std::to_string(id));
    return std::move(*user);
}

// Publishes each post, then adds its answers, then withdraws it if asked. The order matters: an
// answer needs the post's id and, for agreements and votes, the ids of its options, which exist
// only after publishing.
fd::ErrorOr<void> seedPosts(Database& db, fd::Date now)
{
    for (const DemoPost& p : kPosts) {
        UserRow author = TOV_TRY(demoUser(db, p.authorId));
        // For the stem demo-9 this gives kFilesPath followed by demo/demo-9_small.png. Only the
        // address is stored here, and the folder must stay the one writeDemoPictures saves to.
        const std::string face =
            p.picture.empty() ? "" : std::string(kFilesPath) + "demo/" + std::string(p.picture) + "_small.png";
        PostDraft draft{1, p.feedBack, std::string(p.title), std::string(p.content), face, targetsOf(p.targets)};
        // Grows only for slots in use, so the numbers start at 1 and have no gaps: a post with two
        // options gets 1 and 2.
        int sort = 1;
        for (std::string_view option : p.options) {
            if (!option.empty())
                draft.targets.options.push_back({std::string(option), sort++});
        }
        fd::Date when = now.addingSeconds(-p.daysAgo * kDay);
        std::int64_t postId = TOV_TRY(publishPost(db, author, draft, when));
        for (const DemoAnswer& a : p.answers) {
            // The first empty slot ends the list, so answers must be filled in from the front.
            if (a.userId == 0)
                break;
            std::string result(a.text);
            if (a.option > 0) {
                // Positions count from 1 and OFFSET from 0, so option 2 is read with OFFSET 1.
                // Ordering by id matches the list above as long as the options are inserted in
                // that order. Keep positions within the list: integer gives 0 and no error when
                // there is no row, and the answer would then be the text 0.
                std::int64_t optionId = TOV_TRY(db.integer(
                    "SELECT id FROM post_options WHERE post_id = ? ORDER BY id LIMIT 1 OFFSET ?", postId, a.option - 1));
                result = std::to_string(optionId);
            }
            // One hour after the post, so that an answer never comes before what it answers.
            TOV_TRY(answerPost(db, postId, a.userId, p.feedBack, result, when.addingSeconds(3600)));
        }
        // Withdrawn just now, so that the deletion is today's.
        if (p.withdrawn)
            TOV_TRY(withdrawPost(db, postId, now.addingSeconds(-60)));
    }
    return {};
}

// Records the next `count` demo pictures for an owner.
fd::ErrorOr<void> recordDemoPictures(Database& db, PictureOwner owner, std::int64_t ownerId, std::int64_t userId,
                                     int count, std::size_t& next, fd::Date when)
{
    std::span<const DemoPicture> pictures = demoPictures();
    for (int i = 0; i < count; ++i) {
        // next belongs to the caller and keeps growing across calls, and the remainder wraps it
        // around: with four pictures, a counter of 5 takes index 1. There must be at least one
        // demo picture, or the remainder would divide by zero.
        const DemoPicture& picture = pictures[next++ % pictures.size()];
        // Width and height are read from the picture's bytes, so they need not be kept by hand
        // beside the data.
        std::optional<PictureInfo> info = inspectPicture(picture.bytes);
        if (!info)
            return apiError(ApiErrorCode::Internal, "bad demo picture");
        std::string address = std::string(kFilesPath) + "demo/" + std::string(picture.stem) + "_small.png";
        // The size, width and height are those of the embedded picture, while the address names
        // the small one. The fields are filled by position.
        StoredPicture stored{0,           ownerId,           userId, address, static_cast<std::int64_t>(picture.bytes.size()),
                             info->width, info->height, std::string(picture.stem) + ".png", "png", serverTimeText(when)};
        TOV_TRY(recordPicture(db, owner, stored));
    }
    return {};
}

// Publishes the notices and then the articles. Pictures are recorded right after their owner,
// because their rows need the id that publishing returns.
fd::ErrorOr<void> seedNoticesAndArticles(Database& db, fd::Date now)
{
    // Shared by both loops. The notices use 2 + 3 + 1 = 6 pictures and the articles 1 + 2 + 1 = 4,
    // so the counter ends at 10.
    std::size_t nextPicture = 0;
    for (const DemoNotice& n : kNotices) {
        UserRow author = TOV_TRY(demoUser(db, n.authorId));
        fd::Date when = now.addingSeconds(-n.daysAgo * kDay);
        std::int64_t noticeId = TOV_TRY(
            publishNotice(db, author, {n.kind, "", std::string(n.content), targetsOf(n.targets)}, when));
        TOV_TRY(recordDemoPictures(db, PictureOwner::Notice, noticeId, n.authorId, n.pictures, nextPicture, when));
    }
    for (const DemoArticle& a : kArticles) {
        fd::Date when = now.addingSeconds(-a.daysAgo * kDay);
        std::int64_t articleId = TOV_TRY(publishArticle(db, a.authorId, a.content, when));
        TOV_TRY(recordDemoPictures(db, PictureOwner::Article, articleId, a.authorId, a.pictures, nextPicture, when));
        for (std::int64_t liker : a.likes) {
            // The first 0 ends the likes, as a user id of 0 does for the comments below.
            if (liker == 0)
                break;
            TOV_TRY(likeArticle(db, articleId, liker, when.addingSeconds(600)));
        }
        for (const DemoComment& c : a.comments) {
            if (c.userId == 0)
                break;
            // Twenty minutes after the article, ten after its likes. Comments on the same article
            // share this time, so their order cannot be told from the stamp.
            TOV_TRY(commentOnArticle(db, articleId, c.userId, c.text, when.addingSeconds(1200)));
        }
    }
    return {};
}

// Writes one attendance record for each swipe, by direct insert. The record belongs to the parent
// bound to the card, not to the student, whose name appears only in the message texts.
fd::ErrorOr<void> seedAttendance(Database& db, fd::Date now)
{
    for (const DemoSwipe& s : kSwipes) {
        const DemoCard* card = nullptr;
        for (const DemoCard& c : kCards) {
            if (c.cardNo == s.cardNo)
                card = &c;
        }
        // user_id is NOT NULL and references users(id), so a swipe without a parent could not be
        // stored. Checking first gives an error that names the cause in place of a constraint
        // failure.
        if (!card || card->parentUserId == 0)
            return apiError(ApiErrorCode::Internal, "demo swipe without a parent");
        fd::Date when = now.addingSeconds(-s.hoursAgo * 3600);
        // This morning's swipes stay today's when the server starts in the
        // small hours: halfway between midnight and the start.
        if (s.hoursAgo < 12) {
            // Only swipes less than 12 hours old are tested, here those of 2 and 3 hours; 17, 26
            // and 27 may fall on earlier days. If the day text cannot be parsed, the time stays as
            // computed.
            const std::optional<fd::Date> midnight = parseServerDay(serverDayText(now));
            // With a start at 01:00, a swipe 2 hours earlier would fall at 23:00 yesterday. It is
            // moved to midnight plus half of 3600 seconds, 00:30 today.
            if (midnight && when.secondsSince1970 < midnight->secondsSince1970)
                when = midnight->addingSeconds((now.secondsSince1970 - midnight->secondsSince1970) / 2);
        }
        std::string at = serverTimeText(when);
        std::string what = s.arrival ? "入园" : "离园";
        std::string message = std::string(card->studentName) + what;
        // For a time laid out like kSeededOn, 16 characters reach up to the minutes, so 08:00:00
        // is shown as 08:00. The school's name is typed out here and has to be changed together
        // with the one in kOrganizations.
        std::string orgMessage = "【阳光实验幼儿园】" + std::string(card->studentName) + "已于" + at.substr(0, 16) + what + "。";
        TOV_TRY(db.run("INSERT INTO attendance_records (user_id, school_id, card_no, push_message, org_message,"
                       " happened_on, created_on) VALUES (?,?,?,?,?,?,?)",
                       card->parentUserId, kSchoolId, card->cardNo, message, orgMessage, at, at));
    }
    return {};
}

fd::ErrorOr<void> seedUnread(Database& db, fd::Date now)
{
    for (const DemoUnread& u : kUnread) {
        // addUnread takes a list of users, so the single id is wrapped in an array of one.
        std::int64_t users[] = {u.userId};
        // The items of one entry get different times, all before the start: a count of 2 gives one
        // second and two seconds earlier.
        for (int i = 0; i < u.count; ++i)
            TOV_TRY(addUnread(db, users, static_cast<UnreadType>(u.type), now.addingSeconds(-1 - i)));
    }
    return {};
}

// Runs the steps in the order their foreign keys require and stops at the first failure. It undoes
// nothing itself; the rows written so far go away with the caller's transaction.
fd::ErrorOr<void> seed(Database& db, fd::Date now)
{
    // The functions in one braced list must share a signature, so the steps that take only the
    // database run in this loop and those that also need the start time in the next. Organizations
    // have to precede users.
    for (auto step : {seedOrganizations, seedUsers})
        TOV_TRY(step(db));
    // Contacts, posts and the rest refer to users, so this loop must come second.
    for (auto step : {seedContacts, seedPosts, seedNoticesAndArticles, seedAttendance, seedUnread})
        TOV_TRY(step(db, now));
    return {};
}

} // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const DemoUser> demoUsers()
{
    return kUsers;
}

// Has three outcomes. A database of the current version is left as it is, with whatever was
// changed in it since; version 0 is built from nothing; another version is refused, since there is
// no upgrade path here.
fd::ErrorOr<void> prepareDemoDatabase(Database& db, fd::Date now)
{
    int version = TOV_TRY(schemaVersion(db));
    if (version == kDemoSchemaVersion)
        return {};
    if (version != 0)
        return apiError(ApiErrorCode::Internal, "the database was made by another version of the server; remove it");
    // Tables, rows and version number are committed together. If a step fails, SQLite rolls back
    // the tables as well and user_version stays 0, so the next start begins again with an empty
    // database.
    return db.transaction([&]() -> fd::ErrorOr<void> {
        // The CREATE statements have no IF NOT EXISTS, so a database that has version 0 but
        // already contains one of these tables makes this fail.
        if (fd::ErrorOr<void> made = db.exec(kSchema); !made)
            return made;
        // SQLite does not nest BEGIN, so the functions that the seeding calls must not open a
        // transaction of their own on this connection.
        if (fd::ErrorOr<void> seeded = seed(db, now); !seeded)
            return seeded;
        static_assert(kDemoSchemaVersion == 2, "the version written below");
        return db.exec("PRAGMA user_version = 2");
    });
}

// Saves the embedded pictures under the folder names used in the seeded addresses. It needs no
// database and can run whether or not the rows were just created. A failure ends it at once and
// leaves the files saved before in place.
fd::ErrorOr<void> writeDemoPictures(const FileStore& store)
{
    auto write = [&](std::string_view folder, const DemoPicture& picture) -> fd::ErrorOr<void> {
        // savePictureFiles wants the picture's properties along with its bytes, so a picture that
        // cannot be read is reported before anything is saved for it.
        std::optional<PictureInfo> info = inspectPicture(picture.bytes);
        if (!info)
            return apiError(ApiErrorCode::Internal, "bad demo picture");
        if (fd::ErrorOr<std::string> saved = savePictureFiles(store, folder, picture.stem, picture.bytes, *info); !saved)
            return saved.error();
        return {};
    };
    for (const DemoPicture& picture : demoPictures())
        TOV_TRY(write("demo", picture));
    // The default head picture goes into a folder of its own, apart from the pictures that posts,
    // notices and articles show.
    return write("avatar", defaultHeadPicture());
}

} // namespace tov::devserver
