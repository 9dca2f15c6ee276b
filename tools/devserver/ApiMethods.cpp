// Method table, parameter readers and plain replies.
#include "devserver/ApiMethods.h"

#include "devserver/ApiError.h"
#include "devserver/ServerTime.h"
#include "devserver/UserRecords.h"
#include "foundation/Text.h"

#include <utility>

namespace tov::devserver {

namespace {

// Finds the handler for a method name and gives the handlers their common tools for reading
// parameters, paging lists and building plain replies. The readers build on each other:
// requireUser uses requireId, which uses requireNumber, which uses requireText, and the first
// failure travels up unchanged. Failures are of two kinds, BadRequest for a malformed call and
// Refused for a message meant for the user. Handlers that change data can pass the change to
// doneAfter, which replies only once the transaction has succeeded.
constexpr std::int64_t kMaxPageNo = 1000000;

// Names are matched exactly, letter case included, so an odd spelling such as "FeedBack.Sumbit" is
// part of the interface and callers using it would break if it changed.
constexpr std::pair<std::string_view, MethodHandler> kMethods[] = {
    {"User.Login", userLogin},
    {"User.Get", userGet},
    {"User.GetUseByLoginName", userGetUseByLoginName},
    {"User.CommonRegister", userCommonRegister},
    {"User.StudentCardRegister", userStudentCardRegister},
    {"User.RegisterUserBindStudentCard", userRegisterUserBindStudentCard},
    {"User.ChangePassword", userChangePassword},
    {"User.ChangeNickName", userChangeNickName},
    {"User.ChangeRelationName", userChangeRelationName},
    {"User.EditPohoneNumber", userEditPohoneNumber},
    {"User.UploadAvatar", userUploadAvatar},
    {"User.BindUserPushInfo2", userBindUserPushInfo2},
    {"User.GetUserSubscribe", userGetUserSubscribe},
    {"FeedBack.Sumbit", feedBackSumbit},
    {"Friend.ContactFirendSerarch", friendContactFirendSerarch},
    {"Friend.FirendSerarch", friendFirendSerarch},
    {"Friend.FriendList", friendFriendList},
    {"Friend.GetUserRelation", friendGetUserRelation},
    {"Friend.FriendAdd", friendFriendAdd},
    {"Friend.InviteFreind", friendInviteFreind},
    {"TempFriend.List", tempFriendList},
    {"OrganizationApi.OrganizationList", organizationList},
    {"OrganizationApi.OrganizationUserList", organizationUserList},
    {"OrganizationApi.UserGroupList", organizationUserGroupList},
    {"OrganizationApi.GroupUserList", organizationGroupUserList},
    {"OrganizationApi.CreateGroup", organizationCreateGroup},
    {"OrganizationApi.DelGroup", organizationDelGroup},
    {"ConfigApi.GetSchoolConf", configGetSchoolConf},
    {"Post.List", postList},
    {"Post.Serarch", postSerarch},
    {"Post.GetDeletePost", postGetDeletePost},
    {"Post.Publish", postPublish},
    {"Post.BoolTypeItem", postBoolTypeItem},
    {"Post.OptionTypeItem", postOptionTypeItem},
    {"Post.BoolTypeFeedBack", postBoolTypeFeedBack},
    {"Post.ChooseTypeFeedBack", postChooseTypeFeedBack},
    {"Post.TextTypeFeedBack", postTextTypeFeedBack},
    {"Post.BoolTypeResult", postBoolTypeResult},
    {"Post.HomeBoolTypeResult", postHomeBoolTypeResult},
    {"Post.ChooseTypeResult", postChooseTypeResult},
    {"Post.HomeChooseTypeResult", postHomeChooseTypeResult},
    {"Post.TextTypeResult", postTextTypeResult},
    {"Post.HomeTextTypeResult", postHomeTextTypeResult},
    {"PushMessage.GetUserPushInfo", pushMessageGetUserPushInfo},
    {"PushMessage.GetUserPushCount", pushMessageGetUserPushCount},
    {"Homework.List", homeworkList},
    {"Homework.Add", homeworkAdd},
    {"HealthCareInfo.List", healthCareInfoList},
    {"HealthCareInfo.Add", healthCareInfoAdd},
    {"SchoolAlbum.List", schoolAlbumList},
    {"SchoolAlbum.Add", schoolAlbumAdd},
    {"Space.List", spaceList},
    {"Space.FriendPostList", spaceFriendPostList},
    {"Space.Get", spaceGet},
    {"Space.Send", spaceSend},
    {"Space.Del", spaceDel},
    {"Space.Zan", spaceZan},
    {"Space.CommentList", spaceCommentList},
    {"Space.CommentAdd", spaceCommentAdd},
    {"ChatAttachmentsApi.UpdateImageFile", chatAttachmentsUpdateImageFile},
    {"ChatAttachmentsApi.UpdateSoundFile", chatAttachmentsUpdateSoundFile},
    {"UnreadMessageApi.List", unreadMessageApiList},
};

} // namespace

std::string MethodContext::fileUrl(std::string_view stored) const
{
    if (stored.starts_with('/'))
        return baseUrl + std::string(stored);
    return std::string(stored);
}

MethodHandler findMethod(std::string_view name)
{
    // The first match wins, so a second entry with the same name would never be reached.
    for (const auto& [method, handler] : kMethods) {
        if (method == name)
            return handler;
    }
    return nullptr;
}

std::vector<std::string_view> methodNames()
{
    std::vector<std::string_view> names;
    // The views point at string literals in the table, so they stay valid after the vector is
    // gone.
    for (const auto& entry : kMethods)
        names.push_back(entry.first);
    return names;
}

fd::Error refusal(std::string_view message)
{
    return apiError(ApiErrorCode::Refused, message);
}

fd::Error badParameter(std::string_view name)
{
    return apiError(ApiErrorCode::BadRequest, "参数格式错误：" + std::string(name));
}

fd::Error missingParameter(std::string_view name)
{
    return apiError(ApiErrorCode::BadRequest, "缺少参数：" + std::string(name));
}

fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name)
{
    const std::string* value = call.param(name);
    // An absent parameter and an empty one give the same error.
    if (!value || value->empty())
        return missingParameter(name);
    return *value;
}

fd::ErrorOr<std::string> requirePresentText(const ApiCall& call, std::string_view name, std::uint32_t maxLength)
{
    const std::string* value = call.param(name);
    if (!value)
        return missingParameter(name);
    // Counted in UTF-16 units, so a character outside the Basic Multilingual Plane, such as most
    // emoji, counts as two.
    if (fd::text::utf16Length(*value) > maxLength)
        return apiError(ApiErrorCode::BadRequest, "参数过长：" + std::string(name));
    return *value;
}

fd::ErrorOr<std::string> requireText(const ApiCall& call, std::string_view name, std::uint32_t maxLength)
{
    fd::ErrorOr<std::string> text = requirePresentText(call, name, maxLength);
    // The reader above lets an empty text through, so it is caught here and reported as missing.
    if (text && text->empty())
        return missingParameter(name);
    return text;
}

fd::ErrorOr<std::string> requireTypedText(const ApiCall& call, std::string_view name, std::uint32_t maxLength,
                                          std::string_view blankMessage)
{
    const std::string* value = call.param(name);
    if (!value)
        return missingParameter(name);
    // Blank and overlong input are Refused, since the user can correct them, while an absent
    // parameter is a BadRequest. The blank test comes first, so a long run of spaces gets
    // blankMessage. The value is returned untrimmed.
    if (fd::text::trim(*value, fd::text::CharacterSet::WhitespaceAndNewlines).empty())
        return refusal(blankMessage);
    if (fd::text::utf16Length(*value) > maxLength)
        return refusal("输入内容过长");
    return *value;
}

fd::ErrorOr<std::int64_t> requireNumber(const ApiCall& call, std::string_view name, std::int64_t low,
                                        std::int64_t high)
{
    // An empty value is reported here as missing; only a non-empty one can be reported as
    // malformed.
    std::string text = TOV_TRY(requireText(call, name));
    std::optional<std::int64_t> number = parseDecimal(text, low, high);
    if (!number)
        return badParameter(name);
    return *number;
}

fd::ErrorOr<fd::Date> requireDay(const ApiCall& call, std::string_view name)
{
    std::string text = TOV_TRY(requireText(call, name));
    std::optional<fd::Date> day = parseServerDay(text);
    if (!day)
        return badParameter(name);
    return *day;
}

fd::ErrorOr<std::int64_t> requireId(const ApiCall& call, std::string_view name)
{
    // Starting at 1 rules out zero and negative ids before a handler queries with them.
    return requireNumber(call, name, 1, INT64_MAX);
}

fd::ErrorOr<UserRow> requireUser(const MethodContext& context, std::string_view name)
{
    std::int64_t id = TOV_TRY(requireId(context.call, name));
    std::optional<UserRow> user = TOV_TRY(findUserById(context.db, id));
    // An unknown id and a deleted user give the same error, so the caller cannot tell them apart.
    if (!user || (user)->isDelete)
        return apiError(ApiErrorCode::BadRequest, "用户不存在");
    return std::move(*user);
}

ListPage PageRequest::of(std::int64_t total) const
{
    // With 25 items and a page size of 10, page 2 has a next page (20 < 25) and page 3 has none
    // (30). With exactly 20 items page 2 is the last, since 20 < 20 is false.
    return {.pageSize = pageSize, .pageIndex = pageNo, .totalSize = total, .isNext = pageNo * pageSize < total};
}

fd::ErrorOr<PageRequest> requirePage(const ApiCall& call)
{
    // The two upper limits keep pageNo * pageSize at or below 1000000 * 1000 = 1,000,000,000, so
    // offset() and of() cannot overflow for a request read here.
    std::int64_t pageNo = TOV_TRY(requireNumber(call, "pageNo", 1, kMaxPageNo));
    std::int64_t pageSize = TOV_TRY(requireNumber(call, "pageSize", 1, kMaxPageSize));
    return PageRequest{pageNo, pageSize};
}

ListPage wholeList(std::int64_t count)
{
    // The page size equals the count, so everything fits on page 1; an empty list gives a page
    // size of 0.
    return {.pageSize = count, .pageIndex = 1, .totalSize = count, .isNext = false};
}

Reply doneReply(const MethodContext& context)
{
    return objectReply(context.call.method(), "BaseObjResponse", fd::Value::null());
}

fd::ErrorOr<Reply> doneAfter(const MethodContext& context, const std::function<fd::ErrorOr<void>()>& change)
{
    // If the transaction fails, its error becomes the result and no success reply is built.
    if (fd::ErrorOr<void> done = context.db.transaction(change); !done)
        return done.error();
    return doneReply(context);
}

} // namespace tov::devserver
