// The user area: login, users by id and login name, registration, card
// binding, profile edits, the avatar, push binding and feedback.
#include "devserver/ApiError.h"
#include "devserver/ApiMethods.h"
#include "devserver/FileStore.h"
#include "devserver/PasswordHash.h"
#include "devserver/Pictures.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"
#include "foundation/Text.h"

#include <algorithm>

namespace tov::devserver {

namespace {

constexpr std::uint32_t kMaxNameLength = 20;
constexpr std::uint32_t kMaxPasswordLength = 32;
constexpr std::uint32_t kMaxFeedbackLength = 2000;
constexpr std::uint32_t kMaxPushIdLength = 128;
constexpr std::uint32_t kMaxCardLength = 32;

// The replies that carry one user, with the record name each gives it.
struct UserReply {
    UserShape shape;
    std::string_view objName;
};

constexpr UserReply kUserReplies[] = {
    {UserShape::Login, "UserLoginResponseObj"},
    {UserShape::ById, "UserGetResponseObj"},
    {UserShape::ByLoginName, "GetUseByLoginNameResponseObj"},
    {UserShape::Registered, "UserCommonRegisterResponseObj"},
};

// `password` is what "U_Password" carries: the one the caller has just proved to know, else "".
Reply userReply(const MethodContext& context, const UserRow& user, UserShape shape, std::string_view password = "")
{
    const UserReply* reply = std::find_if(std::begin(kUserReplies), std::end(kUserReplies),
                                          [&](const UserReply& r) { return r.shape == shape; });
    return objectReply(context.call.method(), reply->objName, userRecord(user, shape, {password, context.baseUrl}));
}

bool isMobileNumber(std::string_view text)
{
    return text.size() == 11 && text[0] == '1' && std::string_view("34578").find(text[1]) != std::string_view::npos &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fd::ErrorOr<std::string> typedMobileNumber(const ApiCall& call, std::string_view name)
{
    const std::string* value = call.param(name);
    if (!value || !isMobileNumber(*value))
        return refusal("请输入正确的手机号码");
    return *value;
}

// Refused when the number is anyone's login name or mobile number already.
fd::ErrorOr<void> checkNumberIsFree(Database& db, std::string_view number, std::string_view message)
{
    std::int64_t taken = TOV_TRY(
        db.integer("SELECT COUNT(*) FROM users WHERE login_name = ? OR mobile_no = ?", number, number));
    if (taken > 0)
        return refusal(message);
    return {};
}

fd::ErrorOr<std::int64_t> firstSchoolId(Database& db)
{
    return db.integer("SELECT id FROM organizations WHERE type = ? AND is_delete = 0 ORDER BY id LIMIT 1",
                      int{kOrganizationSchool});
}

// A user who registers here: a login name that is also the mobile number, one role, maybe a class.
struct Registration {
    std::string loginName;
    std::string password;
    std::string name;
    std::string relationName;
    RoleCode role;
    std::int64_t schoolId;
    std::int64_t classId; // 0: none
};

fd::ErrorOr<std::int64_t> createUser(Database& db, const Registration& r, fd::Date now)
{
    const std::string on = serverTimeText(now);
    const int roles[] = {r.role};
    const std::int64_t organizations[] = {r.classId};
    return insertUser(db, {.loginName = r.loginName,
                           .password = r.password,
                           .cName = r.name,
                           .eName = "",
                           .nickName = r.name,
                           .relationName = r.relationName,
                           .email = "",
                           .type = kUserParent,
                           .schoolId = r.schoolId,
                           .createdOn = on,
                           .roles = roles,
                           .organizations = organizations});
}

struct Card {
    std::string cardNo;
    std::int64_t classId = 0;
    std::int64_t schoolId = 0;
};

// The unbound card of that number whose student has that name.
fd::ErrorOr<Card> freeCard(Database& db, std::string_view cardNo, std::string_view studentName)
{
    std::optional<Query> row = TOV_TRY(db.row(
        "SELECT c.student_name, c.class_id, o.school_id, c.parent_user_id IS NOT NULL FROM student_cards c"
        " JOIN organizations o ON o.id = c.class_id WHERE c.card_no = ?",
        cardNo));
    if (!row)
        return refusal("考勤卡号不存在");
    struct CardRow {
        std::string studentName;
        std::int64_t classId;
        std::int64_t schoolId;
        bool bound;
    };
    Columns c(*row);
    const CardRow card{c.text(), c.integer(), c.integer(), c.flag()};
    if (card.studentName != studentName)
        return refusal("学生姓名与考勤卡不符");
    if (card.bound)
        return refusal("该考勤卡已被绑定");
    return Card{std::string(cardNo), card.classId, card.schoolId};
}

fd::ErrorOr<void> bindCard(Database& db, const Card& card, std::int64_t userId)
{
    return db.run("UPDATE student_cards SET parent_user_id = ? WHERE card_no = ?", userId, card.cardNo);
}

struct CardFields {
    std::string studentName;
    std::string cardNo;
    std::string relationName;
};

fd::ErrorOr<CardFields> typedCardFields(const ApiCall& call, std::string_view relationParameter)
{
    std::string studentName = TOV_TRY(requireTypedText(call, "studentName", kMaxNameLength, "请输入学生/教师姓名"));
    std::string cardNo = TOV_TRY(requireTypedText(call, "cardNumber", kMaxCardLength, "请输入考勤卡号"));
    std::string relation = TOV_TRY(
        requireTypedText(call, relationParameter, kMaxNameLength, "请输入爸爸/妈妈等家长关系"));
    return CardFields{std::move(studentName), std::move(cardNo), std::move(relation)};
}

// Runs one change of a user's own columns, with the modification time.
fd::ErrorOr<Reply> updateUser(const MethodContext& context, Sql assignment, std::string_view value)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    TOV_TRY(
        context.db.run("UPDATE users SET " + assignment + " = ?, modified_on = ? WHERE id = ?", value,
                       serverTimeText(context.now), user.id));
    return doneReply(context);
}

// A profile text the user types, stored as it is in one column.
struct ProfileTextEdit {
    std::string_view parameter;
    std::string_view blankMessage;
    Sql column;
};

constexpr ProfileTextEdit kNickNameEdit{"nickName", "请输入昵称", "nick_name"};
constexpr ProfileTextEdit kRelationNameEdit{"relationName", "请输入家长关系", "relation_name"};

fd::ErrorOr<Reply> editProfileText(const MethodContext& context, const ProfileTextEdit& edit)
{
    std::string text = TOV_TRY(requireTypedText(context.call, edit.parameter, kMaxNameLength, edit.blankMessage));
    return updateUser(context, edit.column, text);
}

} // namespace

fd::ErrorOr<Reply> userLogin(const MethodContext& context)
{
    std::string loginName = TOV_TRY(requireText(context.call, "loginName"));
    std::string password = TOV_TRY(requireText(context.call, "pwd"));
    std::optional<UserRow> user = TOV_TRY(findUserByLoginName(context.db, loginName));
    // One answer for an unknown name and a wrong password, so names cannot be probed.
    if (!user || (user)->isDelete || !verifyPassword(password, (user)->passwordHash))
        return refusal("用户名或密码错误");
    return userReply(context, *user, UserShape::Login, password);
}

fd::ErrorOr<Reply> userGet(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userID"));
    return userReply(context, user, UserShape::ById);
}

fd::ErrorOr<Reply> userGetUseByLoginName(const MethodContext& context)
{
    std::string loginName = TOV_TRY(requireText(context.call, "loginName"));
    std::optional<UserRow> user = TOV_TRY(findUserByLoginName(context.db, loginName));
    if (!user || (user)->isDelete)
        return apiError(ApiErrorCode::BadRequest, "用户不存在");
    return userReply(context, *user, UserShape::ByLoginName);
}

fd::ErrorOr<Reply> userCommonRegister(const MethodContext& context)
{
    std::string name = TOV_TRY(requireTypedText(context.call, "nikeName", kMaxNameLength, "请输入用户名"));
    std::string number = TOV_TRY(typedMobileNumber(context.call, "phoneNumber"));
    std::string password = TOV_TRY(requireTypedText(context.call, "password", kMaxPasswordLength, "请输入密码"));
    std::int64_t schoolId = TOV_TRY(firstSchoolId(context.db));
    fd::ErrorOr<std::int64_t> userId = 0;
    TOV_TRY(context.db.transaction([&]() -> fd::ErrorOr<void> {
        if (fd::ErrorOr<void> free = checkNumberIsFree(context.db, number, "该手机号已注册"); !free)
            return free;
        userId = createUser(context.db, {number, password, name, "", kRoleVisitor, schoolId, 0}, context.now);
        return withoutValue(userId);
    }));
    fd::ErrorOr<std::optional<UserRow>> user = findUserById(context.db, *userId);
    if (!user || !*user)
        return user ? apiError(ApiErrorCode::Internal, "registered user missing") : user.error();
    return userReply(context, **user, UserShape::Registered, password);
}

fd::ErrorOr<Reply> userStudentCardRegister(const MethodContext& context)
{
    std::string name = TOV_TRY(requireTypedText(context.call, "nikeName", kMaxNameLength, "请输入您的姓名或昵称"));
    CardFields card = TOV_TRY(typedCardFields(context.call, "relationName"));
    std::string number = TOV_TRY(typedMobileNumber(context.call, "phoneNumber"));
    std::string password = TOV_TRY(requireTypedText(context.call, "password", kMaxPasswordLength, "请输入密码"));
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        Card free = TOV_TRY(freeCard(context.db, card.cardNo, card.studentName));
        if (fd::ErrorOr<void> numberFree = checkNumberIsFree(context.db, number, "该手机号已注册"); !numberFree)
            return numberFree;
        std::int64_t userId = TOV_TRY(createUser(
            context.db, {number, password, name, card.relationName, kRoleParent, free.schoolId, free.classId},
            context.now));
        return bindCard(context.db, free, userId);
    });
}

fd::ErrorOr<Reply> userRegisterUserBindStudentCard(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    CardFields card = TOV_TRY(typedCardFields(context.call, "relationName"));
    return doneAfter(context, [&]() -> fd::ErrorOr<void> {
        Card free = TOV_TRY(freeCard(context.db, card.cardNo, card.studentName));
        if (free.schoolId != user.eid)
            return refusal("考勤卡不属于您的学校");
        TOV_TRY(bindCard(context.db, free, user.id));
        // A bound card makes a visitor a parent of the card's class.
        TOV_TRY(context.db.run("DELETE FROM user_roles WHERE user_id = ? AND role_id = ?", user.id, int{kRoleVisitor}));
        TOV_TRY(context.db.run("INSERT OR IGNORE INTO user_roles (user_id, role_id) VALUES (?,?)", user.id,
                               int{kRoleParent}));
        TOV_TRY(context.db.run("INSERT OR IGNORE INTO user_organizations (user_id, organization_id) VALUES (?,?)",
                               user.id, free.classId));
        return context.db.run("UPDATE users SET relation_name = ?, modified_on = ? WHERE id = ?", card.relationName,
                              serverTimeText(context.now), user.id);
    });
}

fd::ErrorOr<Reply> userChangePassword(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string oldPassword = TOV_TRY(requireTypedText(context.call, "oldPassword", kMaxPasswordLength, "请输入旧密码"));
    std::string newPassword = TOV_TRY(requireTypedText(context.call, "newPassword", kMaxPasswordLength, "请输入新密码"));
    if (!verifyPassword(oldPassword, user.passwordHash))
        return refusal("原密码错误");
    std::string hash = TOV_TRY(newPasswordHash(newPassword));
    return updateUser(context, "password_hash", hash);
}

fd::ErrorOr<Reply> userChangeNickName(const MethodContext& context)
{
    return editProfileText(context, kNickNameEdit);
}

fd::ErrorOr<Reply> userChangeRelationName(const MethodContext& context)
{
    return editProfileText(context, kRelationNameEdit);
}

fd::ErrorOr<Reply> userEditPohoneNumber(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string password = TOV_TRY(requireTypedText(context.call, "password", kMaxPasswordLength, "请输入密码"));
    std::string number = TOV_TRY(typedMobileNumber(context.call, "phoneNumber"));
    if (!verifyPassword(password, user.passwordHash))
        return refusal("密码错误");
    // The login name stays: it also names the user's chat account.
    if (number != user.mobileNo) {
        if (fd::ErrorOr<void> free = checkNumberIsFree(context.db, number, "该手机号已被使用"); !free)
            return free.error();
    }
    return updateUser(context, "mobile_no", number);
}

fd::ErrorOr<Reply> userUploadAvatar(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    const FormPart* image = nullptr;
    for (const FormPart& part : context.call.parts) {
        if (!part.filename)
            continue;
        if (part.name != "image" || image)
            return apiError(ApiErrorCode::BadRequest, "未知的文件参数：" + part.name);
        image = &part;
    }
    if (!image)
        return missingParameter("image");
    std::optional<PictureInfo> info = inspectPicture(image->data);
    if (!info)
        return apiError(ApiErrorCode::BadRequest, "不是图片：image");
    if (!context.files)
        return refusal("服务器未开启文件上传");
    std::string stem = TOV_TRY(FileStore::newStem());
    TOV_TRY(savePictureFiles(*context.files, "avatar", stem, image->data, *info));
    // The space tab opens the picture with "_large" turned into "_<UserID>".
    std::string extension = "." + std::string(info->extension);
    TOV_TRY(
        context.files->save("avatar", stem + "_" + std::to_string(user.id) + extension, image->data));
    std::string avatar = std::string(kFilesPath) + "avatar/" + stem + "_large" + extension;
    TOV_TRY(context.db.run("UPDATE users SET avatar = ?, modified_on = ? WHERE id = ?", avatar,
                                              serverTimeText(context.now), user.id));
    user.avatar = avatar;
    return userReply(context, user, UserShape::Login);
}

fd::ErrorOr<Reply> userBindUserPushInfo2(const MethodContext& context)
{
    std::string operation = TOV_TRY(requireText(context.call, "operateType"));
    if (operation != "bind" && operation != "unbind")
        return badParameter("operateType");
    UserRow user = TOV_TRY(requireUser(context, "userid"));
    std::string pushUserId = TOV_TRY(requireText(context.call, "pushUserid", kMaxPushIdLength));
    std::string channelId = TOV_TRY(requireText(context.call, "channelID", kMaxPushIdLength));
    std::string deviceType = TOV_TRY(requireText(context.call, "deviceType", 8));
    TOV_TRY(
        operation == "bind"
            ? context.db.run("INSERT OR REPLACE INTO push_bindings (user_id, push_user_id, channel_id, device_type,"
                             " created_on) VALUES (?,?,?,?,?)",
                             user.id, pushUserId, channelId, deviceType, serverTimeText(context.now))
            : context.db.run("DELETE FROM push_bindings WHERE user_id = ? AND channel_id = ?", user.id, channelId));
    return doneReply(context);
}

fd::ErrorOr<Reply> userGetUserSubscribe(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::optional<Query> row = TOV_TRY(context.db.row(
        "SELECT channel_id, push_user_id, created_on, device_type FROM push_bindings WHERE user_id = ?", user.id));
    // No binding: every field empty.
    struct SubscribeRow {
        std::string channelId;
        std::string pushUserId;
        std::string createdOn;
        std::string deviceType;
    };
    SubscribeRow binding;
    if (row) {
        Columns c(*row);
        binding = SubscribeRow{c.text(), c.text(), c.text(), c.text()};
    }
    fd::Value obj = fd::Value::dictionary({{"UserID", user.id},
                                           {"TopicID", binding.channelId},
                                           {"MessageID", binding.pushUserId},
                                           {"CreateOn", binding.createdOn},
                                           {"Type", binding.deviceType}});
    return objectReply(context.call.method(), "GetUserSubscribeResponseObj", std::move(obj));
}

fd::ErrorOr<Reply> feedBackSumbit(const MethodContext& context)
{
    UserRow user = TOV_TRY(requireUser(context, "userId"));
    std::string content = TOV_TRY(requireTypedText(context.call, "content", kMaxFeedbackLength, "请输入反馈内容"));
    TOV_TRY(context.db.run("INSERT INTO feedbacks (user_id, content, created_on) VALUES (?,?,?)",
                                              user.id, content, serverTimeText(context.now)));
    return doneReply(context);
}

} // namespace tov::devserver
